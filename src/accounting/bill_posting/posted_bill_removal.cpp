#include "accounting/bill_posting/posted_bill_removal.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/bill_posting/database_failures.hpp"
#include "accounting/bill_posting/document_conflicts.hpp"
#include "accounting/bill_posting/ledger_accounts.hpp"
#include "accounting/bill_posting/posted_header_update.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// What the earlier posting of one bill wrote, found before anything goes.
struct EarlierPostingRows {
  std::vector<std::int64_t> header_keys;
  std::vector<std::int64_t> receivable_keys;
  std::vector<std::int64_t> payment_keys;
  std::vector<std::int64_t> cash_book_keys;
  std::vector<std::int64_t> gltransids;
  std::vector<std::string> payment_numbers;
};

// "1,2,3"; "NULL" for no key, so that "IN (NULL)" matches nothing.
std::string removal_key_list(const std::vector<std::int64_t>& keys) {
  if (keys.empty()) return "NULL";
  return fmt::format("{}", fmt::join(keys, ","));
}

std::string removal_text_list(const std::vector<std::string>& texts) {
  if (texts.empty()) return "NULL";
  std::vector<std::string> quoted;
  quoted.reserve(texts.size());
  for (const std::string& text : texts) quoted.push_back(sql_quote(text));
  return fmt::format("{}", fmt::join(quoted, ","));
}

Result<std::vector<Row>> removal_rows(Transaction& transaction, const std::string& sql) {
  auto rows = transaction.connection().query(sql);
  if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
  return rows;
}

std::int64_t removal_integer(const Row& row, std::size_t index) {
  if (row.size() <= index) return 0;
  if (const std::int64_t* value = row[index].value.integer()) return *value;
  if (const double* value = row[index].value.floating()) return static_cast<std::int64_t>(*value);
  return 0;
}

double removal_number(const Row& row, std::size_t index) {
  if (row.size() <= index) return 0;
  if (const double* value = row[index].value.floating()) return *value;
  if (const std::int64_t* value = row[index].value.integer()) return static_cast<double>(*value);
  return 0;
}

// A statement on a table or column an older layout may lack.
Result<void> removal_execute_tolerant(Transaction& transaction, const std::string& sql) {
  auto done = transaction.connection().execute(sql);
  if (done || missing_table_or_column(done.error())) return {};
  return fail(fmt::format("{} | SQL: {}", done.error().message, sql));
}

bool sl_pt_has_column(const ColumnCache& columns, std::string_view column) {
  const auto table = columns.find("SL_PT");
  return table != columns.end() && table->second.columns.contains(std::string(column));
}

bool sl_pt_has_voucher_columns(const ColumnCache& columns) {
  return sl_pt_has_column(columns, "USEDBYDOCNO") && sl_pt_has_column(columns, "USEDBYDOCTYPE") &&
         sl_pt_has_column(columns, "VOUCHERVALUE");
}

// The point rows the posting wrote: the earned row under the bill number and
// the redeemed row under "{bill}-Redempt", never a voucher.
std::string point_rows_condition(const ColumnCache& columns, std::string_view bill_no,
                                 const BillDocumentSet& documents) {
  std::string condition =
      fmt::format("DOCNO IN ({},{}) AND FROMDOCTYPE={}", sql_quote(bill_no),
                  sql_quote(fmt::format("{}-Redempt", bill_no)), sql_quote(documents.document_type));
  // The posting writes its point rows with no voucher value (0); a voucher
  // always has one.
  if (sl_pt_has_column(columns, "VOUCHERVALUE")) condition += " AND COALESCE(VOUCHERVALUE,0)=0";
  return condition;
}

// The keys of the bill's headers of this kind, found by their unique
// document number.
Result<std::vector<std::int64_t>> header_keys_of(Transaction& transaction, std::string_view bill_no,
                                                 const BillDocumentSet& documents) {
  auto headers = removal_rows(transaction, fmt::format("SELECT CAST(DOCKEY AS BIGINT) FROM {} WHERE DOCNO={}",
                                                       documents.header_table, sql_quote(bill_no)));
  if (!headers) return std::unexpected(headers.error());
  std::vector<std::int64_t> keys;
  for (const Row& row : *headers) keys.push_back(removal_integer(row, 0));
  return keys;
}

// The stock movements the headers wrote.
std::string stock_movements_condition(const std::vector<std::int64_t>& header_keys, const BillDocumentSet& documents) {
  return fmt::format("DOCKEY IN ({}) AND DOCTYPE={}", removal_key_list(header_keys),
                     sql_quote(documents.document_type));
}

Result<EarlierPostingRows> earlier_posting_rows(Transaction& transaction, std::string_view bill_no,
                                                const BillDocumentSet& documents) {
  EarlierPostingRows found;
  const std::string number = sql_quote(bill_no);
  auto headers = header_keys_of(transaction, bill_no, documents);
  if (!headers) return std::unexpected(headers.error());
  found.header_keys = std::move(*headers);

  auto receivables = removal_rows(
      transaction, fmt::format("SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT) FROM {} WHERE DOCNO={}",
                               documents.receivable_table, number));
  if (!receivables) return std::unexpected(receivables.error());
  for (const Row& row : *receivables) {
    found.receivable_keys.push_back(removal_integer(row, 0));
    if (const std::int64_t id = removal_integer(row, 1); id != 0) found.gltransids.push_back(id);
  }
  if (found.receivable_keys.empty()) return found;

  // The bill's payments are the documents under its cash book numbers that
  // settle its own receivable.
  auto payments = removal_rows(
      transaction,
      fmt::format("SELECT CAST(P.DOCKEY AS BIGINT), CAST(P.GLTRANSID AS BIGINT), P.DOCNO FROM {0} P WHERE (P.DOCNO={1} "
                  "OR P.DOCNO STARTING WITH {2}) AND P.DOCKEY IN (SELECT K.FROMDOCKEY FROM AR_KNOCKOFF K WHERE "
                  "K.FROMDOCTYPE={3} AND K.TODOCTYPE={4} AND K.TODOCKEY IN ({5}))",
                  documents.payment_table, number, sql_quote(fmt::format("{}-", bill_no)),
                  sql_quote(documents.payment_document_type), sql_quote(documents.receivable_document_type),
                  removal_key_list(found.receivable_keys)));
  if (!payments) return std::unexpected(payments.error());
  std::vector<std::int64_t> payment_gltransids;
  for (const Row& row : *payments) {
    found.payment_keys.push_back(removal_integer(row, 0));
    if (const std::int64_t id = removal_integer(row, 1); id != 0) {
      payment_gltransids.push_back(id);
      found.gltransids.push_back(id);
    }
    found.payment_numbers.push_back(row.size() > 2 ? column_trimmed_text(row[2].value) : std::string());
  }
  if (found.payment_keys.empty()) return found;

  auto cash_books = removal_rows(
      transaction, fmt::format("SELECT CAST(DOCKEY AS BIGINT) FROM GL_CB WHERE DOCNO IN ({}) AND GLTRANSID IN ({}) "
                               "AND FROMDOCTYPE={}",
                               removal_text_list(found.payment_numbers), removal_key_list(payment_gltransids),
                               sql_quote(documents.payment_document_type)));
  if (!cash_books) return std::unexpected(cash_books.error());
  for (const Row& row : *cash_books) found.cash_book_keys.push_back(removal_integer(row, 0));
  return found;
}

// A cash sale raised the customer's outstanding amount by what its payments
// left open; that part is taken back, read from the receivable and its
// knock-offs before they change. Cancelled receivables added nothing.
Result<void> outstanding_take_back(Transaction& transaction, std::string_view bill_no,
                                   const BillDocumentSet& documents) {
  if (documents.document_type != "CS") return {};
  auto rows = removal_rows(
      transaction,
      fmt::format("SELECT V.CODE, CAST(COALESCE(V.DOCAMT,0) AS DOUBLE PRECISION), CAST((SELECT COALESCE(SUM(K.KOAMT),0) "
                  "FROM AR_KNOCKOFF K WHERE K.TODOCTYPE={1} AND K.TODOCKEY=V.DOCKEY) AS DOUBLE PRECISION) FROM {0} V "
                  "WHERE V.DOCNO={2} AND COALESCE(V.CANCELLED,FALSE)=FALSE",
                  documents.receivable_table, sql_quote(documents.receivable_document_type), sql_quote(bill_no)));
  if (!rows) return std::unexpected(rows.error());
  for (const Row& row : *rows) {
    const std::string code = row.empty() ? std::string() : column_trimmed_text(row[0].value);
    const double open = money_round(removal_number(row, 1) - removal_number(row, 2));
    if (std::fabs(open) <= 0.004) continue;
    const std::string sql = fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+{} WHERE CODE={}",
                                        ardenoacc_sql_literal(AccValue::Float(-open)), sql_quote(code));
    if (auto done = ardenoacc_execute_conn(transaction, sql); !done) return done;
  }
  return {};
}

// The stock movements of the bill's headers go, and the balances they moved
// move back by the same quantities.
Result<void> stock_movements_take_back(Transaction& transaction, const EarlierPostingRows& rows,
                                       const BillDocumentSet& documents) {
  if (rows.header_keys.empty()) return {};
  const std::string condition = stock_movements_condition(rows.header_keys, documents);
  const std::string sql = fmt::format(
      "SELECT ITEMCODE, CAST(SUM(COALESCE(QTY,0)) AS DOUBLE PRECISION) FROM ST_TR WHERE {} GROUP BY ITEMCODE",
      condition);
  auto moved = transaction.connection().query(sql);
  if (!moved) {
    if (missing_table_or_column(moved.error())) return {};
    return fail(fmt::format("{} | SQL: {}", moved.error().message, sql));
  }
  for (const Row& row : *moved) {
    const double quantity = removal_number(row, 1);
    if (quantity == 0) continue;
    const std::string code = row.empty() ? std::string() : column_trimmed_text(row[0].value);
    if (auto done = removal_execute_tolerant(
            transaction, fmt::format("UPDATE ST_ITEM SET BALSQTY=COALESCE(BALSQTY,0)+{} WHERE CODE={}",
                                     ardenoacc_sql_literal(AccValue::Float(-quantity)), sql_quote(code)));
        !done) {
      return done;
    }
  }
  // Every document table draws its keys from its own generator: the type
  // tells this bill's serial numbers from another document's under one key.
  if (auto done = removal_execute_tolerant(transaction, fmt::format("DELETE FROM ST_TR_SN WHERE {}", condition));
      !done) {
    return done;
  }
  return removal_execute_tolerant(transaction, fmt::format("DELETE FROM ST_TR WHERE {}", condition));
}

// The payments, their knock-offs and cash books, and the ledger rows.
Result<void> money_rows_delete(Transaction& transaction, const EarlierPostingRows& rows, std::string_view bill_no,
                               const BillDocumentSet& documents) {
  const std::vector<std::string> statements = {
      fmt::format("DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE={} AND FROMDOCKEY IN ({})",
                  sql_quote(documents.payment_document_type), removal_key_list(rows.payment_keys)),
      fmt::format("DELETE FROM GL_CBDTL WHERE DOCKEY IN ({})", removal_key_list(rows.cash_book_keys)),
      fmt::format("DELETE FROM GL_CB WHERE DOCKEY IN ({})", removal_key_list(rows.cash_book_keys)),
      fmt::format("DELETE FROM {} WHERE DOCKEY IN ({})", documents.payment_table, removal_key_list(rows.payment_keys)),
  };
  for (const std::string& sql : statements) {
    if (auto done = removal_execute_tolerant(transaction, sql); !done) return done;
  }
  return ardenoacc_execute_conn(
      transaction, fmt::format("DELETE FROM GL_TRANS WHERE GLTRANSID IN ({}) AND (REF1={} OR REF1 STARTING WITH {})",
                               removal_key_list(rows.gltransids), sql_quote(bill_no),
                               sql_quote(fmt::format("{}-", bill_no))));
}

Result<void> vouchers_release(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no) {
  if (!sl_pt_has_voucher_columns(columns)) return {};
  return ardenoacc_execute_conn(
      transaction, fmt::format("UPDATE SL_PT SET USEDBYDOCNO=NULL, USEDBYDOCTYPE=NULL WHERE USEDBYDOCNO={} AND "
                               "USEDBYDOCTYPE='CS' AND VOUCHERVALUE IS NOT NULL",
                               sql_quote(bill_no)));
}

}  // namespace

Result<std::vector<std::string>> earlier_posting_item_codes(Transaction& transaction, std::string_view bill_no,
                                                            const BillDocumentSet& documents) {
  auto headers = header_keys_of(transaction, bill_no, documents);
  if (!headers) return std::unexpected(headers.error());
  std::vector<std::string> codes;
  if (headers->empty()) return codes;
  const std::string sql = fmt::format("SELECT DISTINCT ITEMCODE FROM ST_TR WHERE {}",
                                      stock_movements_condition(*headers, documents));
  auto moved = transaction.connection().query(sql);
  if (!moved) {
    if (missing_table_or_column(moved.error())) return codes;
    return fail(fmt::format("{} | SQL: {}", moved.error().message, sql));
  }
  for (const Row& row : *moved) {
    if (!row.empty() && !row.front().value.is_null()) codes.push_back(column_trimmed_text(row.front().value));
  }
  return codes;
}

Result<void> einvoice_submitted_guard(Transaction& transaction, const ColumnCache& columns,
                                      std::string_view header_table, std::string_view bill_no) {
  const auto table = columns.find(shared::ascii_upper(header_table));
  if (table == columns.end()) return fail(fmt::format("Missing column cache for {}", header_table));
  const std::string status_column = einvoice_column_alias(table->second.columns, "IRBM_STATUS");
  // A layout without either status column has no e-invoice to protect.
  if (table->second.columns.contains(status_column)) {
    const std::string sql = fmt::format("SELECT FIRST 1 {} FROM {} WHERE DOCNO={}", status_column, header_table,
                                        sql_quote(bill_no));
    auto status = ardenoacc_query_conn(transaction, sql);
    if (!status) return std::unexpected(status.error());
    if (*status == 1 || *status == 2) return fail("Can't Void/Delete Submitted E-Invoice");
  }
  if (!shared::eq_ignore_ascii_case(header_table, "SL_CS")) return {};
  const std::string sql = fmt::format(
      "SELECT FIRST 1 REF1 FROM GL_TRANS WHERE REF1 STARTING WITH {} AND FROMDOCTYPE='OR' AND TABLETYPE='M' AND "
      "RECONDATE IS NOT NULL",
      sql_quote(bill_no));
  auto reconciled = transaction.connection().query_one(sql);
  if (!reconciled) return fail(fmt::format("{} | SQL: {}", reconciled.error().message, sql));
  if (reconciled->has_value()) {
    return fail(fmt::format("This Doc: {} is done Bank Reconciliation. Cannot void/repost.", bill_no));
  }
  return {};
}

Result<void> posted_cash_sale_void(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                   const BillDocumentSet& documents) {
  if (auto guarded = einvoice_submitted_guard(transaction, columns, documents.header_table, bill_no); !guarded) {
    return guarded;
  }
  auto rows = earlier_posting_rows(transaction, bill_no, documents);
  if (!rows) return std::unexpected(rows.error());
  if (auto done = outstanding_take_back(transaction, bill_no, documents); !done) return done;
  if (auto done = stock_movements_take_back(transaction, *rows, documents); !done) return done;
  if (auto done = money_rows_delete(transaction, *rows, bill_no, documents); !done) return done;

  // Only the payment columns this layout has are cleared.
  HeaderAssignments header_assignments = {{"CANCELLED", AccValue::Bool(true)}, {"STATUS", AccValue::Int(-10)}};
  if (documents.document_type == "CS") {
    const HeaderAssignments payment_fields = {
        {"P_DOCNO", AccValue::Text("")},          {"P_CHEQUENUMBER", AccValue::Text("")},
        {"P_PAYMENTPROJECT", AccValue::Text("")}, {"P_AMOUNT", AccValue::Int(0)},
        {"P_PAIDAMOUNT", AccValue::Int(0)},       {"P_PAYMENTMETHOD", AccValue::Text("")},
        {"P_BANKCHARGE", AccValue::Null()},
    };
    header_assignments.insert(header_assignments.end(), payment_fields.begin(), payment_fields.end());
  }
  if (auto done = posted_document_update(transaction, columns, documents.header_table, bill_no, header_assignments);
      !done) {
    return done;
  }
  if (auto done = ardenoacc_execute_conn(transaction, fmt::format("UPDATE {} SET CANCELLED=TRUE,STATUS=-10 WHERE DOCNO={}",
                                                                  documents.receivable_table, sql_quote(bill_no)));
      !done) {
    return done;
  }
  if (columns.contains("SL_PT")) {
    if (auto done = ardenoacc_execute_conn(
            transaction, fmt::format("UPDATE SL_PT SET CANCELLED=TRUE WHERE {}",
                                     point_rows_condition(columns, bill_no, documents)));
        !done) {
      return done;
    }
  }
  return vouchers_release(transaction, columns, bill_no);
}

Result<void> posted_documents_delete(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                     const BillDocumentSet& documents) {
  if (auto done = vouchers_release(transaction, columns, bill_no); !done) return done;
  auto rows = earlier_posting_rows(transaction, bill_no, documents);
  if (!rows) return std::unexpected(rows.error());
  if (auto done = outstanding_take_back(transaction, bill_no, documents); !done) return done;
  if (auto done = stock_movements_take_back(transaction, *rows, documents); !done) return done;

  const std::string number = sql_quote(bill_no);
  const std::vector<std::string> statements = {
      fmt::format("DELETE FROM {} WHERE DOCKEY IN ({})", documents.detail_table, removal_key_list(rows->header_keys)),
      fmt::format("DELETE FROM {} WHERE DOCNO={}", documents.header_table, number),
      fmt::format("DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE={} AND TODOCKEY IN ({})",
                  sql_quote(documents.receivable_document_type), removal_key_list(rows->receivable_keys)),
  };
  for (const std::string& sql : statements) {
    if (auto done = removal_execute_tolerant(transaction, sql); !done) return done;
  }
  if (auto done = money_rows_delete(transaction, *rows, bill_no, documents); !done) return done;
  const std::vector<std::string> receivable_statements = {
      fmt::format("DELETE FROM {} WHERE DOCKEY IN ({})", documents.receivable_detail_table,
                  removal_key_list(rows->receivable_keys)),
      fmt::format("DELETE FROM {} WHERE DOCNO={}", documents.receivable_table, number),
  };
  for (const std::string& sql : receivable_statements) {
    if (auto done = removal_execute_tolerant(transaction, sql); !done) return done;
  }
  if (!columns.contains("SL_PT")) return {};
  return removal_execute_tolerant(
      transaction, fmt::format("DELETE FROM SL_PT WHERE {}", point_rows_condition(columns, bill_no, documents)));
}

Result<void> bill_numbers_unused_check(Transaction& transaction, const BillPostingRequest& request,
                                       const BillDocumentSet& documents) {
  auto count = ardenoacc_query_conn(
      transaction, fmt::format("SELECT COUNT(*) FROM {} WHERE DOCNO IN ({})", documents.payment_table,
                               removal_text_list(bill_numbers_written(request))));
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return {};
  return fail(fmt::format(
      "Document number conflict: {} is already used by other {} rows in Ardeno Account. A new document number is "
      "required.",
      request.billNo, documents.payment_table));
}

}  // namespace vontrel::accounting::bill_posting
