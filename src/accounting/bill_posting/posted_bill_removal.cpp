/*
 * Takes an earlier posting back inside the caller's transaction, either by voiding it, where
 * header and receivables stay marked as cancelled, or by deleting its documents. Both ways work
 * from the money rows read beforehand: they reverse the customer's outstanding amount and the
 * stock balances, then remove the rows behind them by key. No step here commits or rolls back, so
 * after a failure the statements already run are still in the transaction and the caller has to
 * roll it back. The rest is a guard for bills that must stay as they are and a check that a new
 * posting's numbers are unused.
 */
#include "accounting/bill_posting/posted_bill_removal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/bill_posting/database_failures.hpp"
#include "accounting/bill_posting/document_conflicts.hpp"
#include "accounting/bill_posting/earlier_money_rows.hpp"
#include "accounting/bill_posting/posted_header_update.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/removal_reads.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "accounting/bill_posting/take_back_hooks.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// A statement on a table or column an older layout may lack.
Result<void> removal_execute_tolerant(Transaction& transaction, const std::string& sql) {
  auto done = transaction.connection().execute(sql);
  // A missing table or column counts as success, since a layout without it holds nothing to change
  // there. Other errors gain the SQL text but keep their kind, so a caller can still tell them
  // apart.
  if (done || missing_table_or_column(done.error())) return {};
  return std::unexpected(Error(fmt::format("{} | SQL: {}", done.error().message, sql), done.error().kind));
}

bool sl_pt_has_column(const ColumnCache& columns, std::string_view column) {
  const auto table = columns.find("SL_PT");
  return table != columns.end() && table->second.columns.contains(std::string(column));
}

// vouchers_release names these three columns in one statement, so a layout lacking one of them
// skips the release instead of failing the removal.
bool sl_pt_has_voucher_columns(const ColumnCache& columns) {
  return sl_pt_has_column(columns, "USEDBYDOCNO") && sl_pt_has_column(columns, "USEDBYDOCTYPE") &&
         sl_pt_has_column(columns, "VOUCHERVALUE");
}

// The point rows the posting wrote: the earned row under the bill number and
// the redeemed row under "{bill}-Redempt", never a voucher.
std::string point_rows_condition(const ColumnCache& columns, std::string_view bill_no,
                                 const BillDocumentSet& documents) {
  // For bill CS100 this matches CS100 and CS100-Redempt, the two numbers bill_point_rows_write
  // gives its rows. FROMDOCTYPE keeps out rows that another kind of document left under the same
  // number.
  std::string condition = fmt::format("DOCNO IN ({},{}) AND FROMDOCTYPE={}", sql_quote(bill_no),
                                      sql_quote(fmt::format("{}-Redempt", bill_no)),
                                      sql_quote(documents.document_type));
  // The posting writes its point rows with no voucher value (0); a voucher
  // always has one.
  if (sl_pt_has_column(columns, "VOUCHERVALUE")) condition += " AND COALESCE(VOUCHERVALUE,0)=0";
  return condition;
}

// A cash sale raised the customer's outstanding amount by what its payments
// left open; that part is taken back, from the receivable and its
// knock-offs as they were before anything changed. Cancelled receivables
// added nothing.
Result<void> outstanding_take_back(Transaction& transaction, const EarlierPosting& earlier,
                                   const EarlierMoneyRows& money) {
  const BillDocumentSet& documents = *earlier.documents;
  if (documents.document_type != "CS") return {};
  for (const EarlierReceivable& receivable : earlier.receivables) {
    if (receivable.cancelled) continue;
    // Summed in whole cents, so that many small knock-offs add up exactly.
    std::int64_t settled = 0;
    for (const EarlierKnockOff& k : money.knock_offs) {
      // Type and key together name the target: document tables number their keys separately, so
      // the key alone could belong to another document.
      if (k.to_type == documents.receivable_document_type && k.to_key == receivable.key)
        settled += money_cents(k.amount);
    }
    // A receivable of 100.00 with 60.00 knocked off leaves 4000 cents, and the outstanding amount
    // goes down by 40.00. If more was settled than owed, the figure is negative and the update
    // raises the outstanding amount instead.
    const std::int64_t open = money_cents(receivable.amount) - settled;
    if (open == 0) continue;
    const std::string sql = fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+{} WHERE CODE={}",
                                        ardenoacc_sql_literal(AccValue::Float(-cents_money(open))),
                                        sql_quote(receivable.code));
    if (auto done = ardenoacc_execute_conn(transaction, sql); !done) return done;
  }
  return {};
}

// A statement a batch of keys (in_list_batches.hpp); none for no keys.
Result<void> removal_execute_batched(Transaction& transaction, const std::vector<std::int64_t>& keys,
                                     const std::function<std::string(const std::string& list)>& sql) {
  // The first failing batch ends the loop; the batches before it have already run.
  for (const std::string& list : in_list_batches(keys)) {
    if (auto done = removal_execute_tolerant(transaction, sql(list)); !done) return done;
  }
  return {};
}

// The balances the movements moved go back by the same quantities, item by
// item (the items were locked in order before), and the movements go by
// their own keys.
Result<void> stock_movements_take_back(Transaction& transaction, const EarlierPosting& earlier) {
  // Serial numbers are looked for under the headers found and the recorded ones; a key in both
  // lists is taken once.
  std::vector<std::int64_t> serial_headers = earlier.header_keys;
  for (const std::int64_t key : earlier.recorded_header_keys) {
    if (std::find(serial_headers.begin(), serial_headers.end(), key) == serial_headers.end())
      serial_headers.push_back(key);
  }
  if (serial_headers.empty() && earlier.movements.empty()) return {};
  // Netted per item first, so an item on several lines gets one update. Movements of -3 and -2
  // give -5 and the balance goes up by 5; movements of 2 and -2 give 0 and need no update. The map
  // also makes the updates run in item code order.
  std::map<std::string, double> moved;
  for (const EarlierMovement& movement : earlier.movements) moved[movement.itemcode] += movement.quantity;
  for (const auto& [code, quantity] : moved) {
    if (quantity == 0) continue;
    if (auto done = removal_execute_tolerant(
            transaction, fmt::format("UPDATE ST_ITEM SET BALSQTY=COALESCE(BALSQTY,0)+{} WHERE CODE={}",
                                     ardenoacc_sql_literal(AccValue::Float(-quantity)), sql_quote(code)));
        !done) {
      return done;
    }
  }
  // Every document table draws its keys from its own generator: the type
  // tells this bill's serial numbers from another document's under one key.
  const std::string type = sql_quote(earlier.documents->document_type);
  if (auto done = removal_execute_batched(transaction, serial_headers,
                                          [&](const std::string& list) {
                                            return fmt::format(
                                                "DELETE FROM ST_TR_SN WHERE DOCKEY IN ({}) AND DOCTYPE={}", list, type);
                                          });
      !done) {
    return done;
  }
  // The rows are deleted by the numbers of the same movements the balances were reversed from, so
  // the balances and the remaining rows stay in step.
  std::vector<std::int64_t> keys;
  for (const EarlierMovement& movement : earlier.movements) keys.push_back(movement.transno);
  return removal_execute_batched(transaction, keys, [](const std::string& list) {
    return fmt::format("DELETE FROM ST_TR WHERE TRANSNO IN ({})", list);
  });
}

// The knock-offs between the posting's documents, its payments and cash
// books, and the lines of its ledger pairs, all by their keys: the closure
// was checked whole before (earlier_money_rows.hpp), so every line of a
// pair is the posting's.
Result<void> money_rows_delete(Transaction& transaction, const EarlierMoneyRows& rows,
                               const BillDocumentSet& documents) {
  std::vector<std::int64_t> knock_off_keys;
  for (const EarlierKnockOff& k : rows.knock_offs) knock_off_keys.push_back(k.key);
  // Run from top to bottom: cash book lines go before the cash books that own them. The cash book
  // keys serve both statements.
  const std::pair<const std::vector<std::int64_t>*, std::string> statements[] = {
      {&knock_off_keys, "DELETE FROM AR_KNOCKOFF WHERE DOCKEY IN ({})"},
      {&rows.cash_book_keys, "DELETE FROM GL_CBDTL WHERE DOCKEY IN ({})"},
      {&rows.cash_book_keys, "DELETE FROM GL_CB WHERE DOCKEY IN ({})"},
      {&rows.payment_keys, fmt::format("DELETE FROM {} WHERE DOCKEY IN ({{}})", documents.payment_table)},
  };
  for (const auto& [keys, form] : statements) {
    // The form is chosen at run time, so fmt cannot check it while compiling. Each form has to
    // keep exactly one {} for the list.
    if (auto done = removal_execute_batched(
            transaction, *keys, [&](const std::string& list) { return fmt::format(fmt::runtime(form), list); });
        !done) {
      return done;
    }
  }
  // The lines the closure judged, while they are still in the bill's
  // groups.
  if (rows.gltransids.empty()) return {};
  const std::string groups = fmt::format("{}", fmt::join(rows.gltransids, ","));
  for (const std::string& list : in_list_batches(rows.ledger_line_keys)) {
    if (auto done = ardenoacc_execute_conn(
            transaction, fmt::format("DELETE FROM GL_TRANS WHERE DOCKEY IN ({}) AND GLTRANSID IN ({})", list, groups));
        !done) {
      return done;
    }
  }
  return {};
}

// Undoes the marking of bill_vouchers_redeem, after which its update accepts the voucher again for
// another bill. The 'CS' here has to stay the same as the one written there, or the voucher would
// remain taken.
Result<void> vouchers_release(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no) {
  if (!sl_pt_has_voucher_columns(columns)) return {};
  return ardenoacc_execute_conn(
      transaction, fmt::format("UPDATE SL_PT SET USEDBYDOCNO=NULL, USEDBYDOCTYPE=NULL WHERE USEDBYDOCNO={} AND "
                               "USEDBYDOCTYPE='CS' AND VOUCHERVALUE IS NOT NULL",
                               sql_quote(bill_no)));
}

// The header keeps its row, marked cancelled, and loses the payment fields
// this layout has.
Result<void> voided_header_update(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                  const BillDocumentSet& documents) {
  // The same pair of values that posted_cash_sale_void gives the receivables, so that header and
  // receivable agree after a void.
  HeaderAssignments header_assignments = {{"CANCELLED", AccValue::Bool(true)}, {"STATUS", AccValue::Int(-10)}};
  if (documents.document_type == "CS") {
    // The void deletes the payment itself in money_rows_delete, so a header that kept these fields
    // would still describe a payment that is gone.
    const HeaderAssignments payment_fields = {
        {"P_DOCNO", AccValue::Text("")},          {"P_CHEQUENUMBER", AccValue::Text("")},
        {"P_PAYMENTPROJECT", AccValue::Text("")}, {"P_AMOUNT", AccValue::Int(0)},
        {"P_PAIDAMOUNT", AccValue::Int(0)},       {"P_PAYMENTMETHOD", AccValue::Text("")},
        {"P_BANKCHARGE", AccValue::Null()},
    };
    header_assignments.insert(header_assignments.end(), payment_fields.begin(), payment_fields.end());
  }
  return posted_document_update(transaction, columns, documents.header_table, bill_no, header_assignments);
}

}  // namespace

// Meant to run before the first change, as posted_cash_sale_void does. It makes two tests: the
// e-invoice status on the header and, for cash sales, a ledger line that has been reconciled with
// the bank.
Result<void> einvoice_submitted_guard(Transaction& transaction, const ColumnCache& columns,
                                      std::string_view header_table, std::string_view bill_no) {
  const auto table = columns.find(shared::ascii_upper(header_table));
  // An unknown header table is refused, because its e-invoice status could not be judged; a known
  // table without the status column passes.
  if (table == columns.end()) return fail(fmt::format("Missing column cache for {}", header_table));
  const std::string status_column = einvoice_column_alias(table->second.columns, "IRBM_STATUS");
  // A layout without either status column has no e-invoice to protect.
  if (table->second.columns.contains(status_column)) {
    const std::string sql = fmt::format("SELECT FIRST 1 {} FROM {} WHERE DOCNO={}", status_column, header_table,
                                        sql_quote(bill_no));
    auto status = ardenoacc_query_conn(transaction, sql);
    if (!status) return std::unexpected(status.error());
    // Status 1 and 2 block the change; other values go on to the reconciliation test.
    if (*status == 1 || *status == 2) return fail("Can't Void/Delete Submitted E-Invoice");
  }
  if (!shared::eq_ignore_ascii_case(header_table, "SL_CS")) return {};
  // A layout without the reconciliation date holds no reconciliation: the
  // query would only fail.
  const auto ledger = columns.find("GL_TRANS");
  if (ledger == columns.end() || !ledger->second.columns.contains("RECONDATE")) return {};
  // The prefix match also reaches references that extend the number, such as CS100-1 for bill
  // CS100. One such row is enough to refuse, hence FIRST 1.
  const std::string sql = fmt::format(
      "SELECT FIRST 1 REF1 FROM GL_TRANS WHERE REF1 STARTING WITH {} AND FROMDOCTYPE='OR' AND TABLETYPE='M' AND "
      "RECONDATE IS NOT NULL",
      sql_quote(bill_no));
  auto reconciled = transaction.connection().query_one(sql);
  if (!reconciled)
    return std::unexpected(
        Error(fmt::format("{} | SQL: {}", reconciled.error().message, sql), reconciled.error().kind));
  if (reconciled->has_value()) {
    return fail(fmt::format("This Doc: {} is done Bank Reconciliation. Cannot void/repost.", bill_no));
  }
  return {};
}

// Judges first and changes afterwards, so that a refused void has written nothing of its own. The
// lines of the sale and of its receivable are kept, and post_verification can still count them
// after the void. `record` may be null: the checks against it are then skipped and an error of the
// closure is returned as it came. `earlier` has to describe the posting as it stands now, since
// keys, amounts and quantities are taken from it.
Result<void> posted_cash_sale_void(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                   const EarlierPosting& earlier, const RecordJudgement* record) {
  const BillDocumentSet& documents = *earlier.documents;
  if (auto guarded = einvoice_submitted_guard(transaction, columns, documents.header_table, bill_no); !guarded) {
    return guarded;
  }
  // A receivable under the number that the record does not name is no
  // document of the bill's: judged before the closure, which would judge
  // it as the bill's own.
  if (record != nullptr) {
    if (auto judged = unrecorded_receivables_check(bill_no, *record, earlier); !judged) return judged;
  }
  ClosureRefusal refusal;
  // Read once, ahead of the first change: the later steps work from this copy, so deleting the
  // knock-offs cannot disturb the amounts worked out from them.
  auto money = earlier_money_rows_read(transaction, columns, bill_no, earlier, &refusal);
  if (!money) {
    if (record == nullptr) return std::unexpected(money.error());
    // With a record at hand, the closure's error is reported together with what the record says;
    // `refusal` carries the details for that.
    return std::unexpected(record_refusal_beside(bill_no, *record, money.error(), refusal));
  }
  if (record != nullptr) {
    if (auto judged = unrecorded_take_back_check(transaction, columns, bill_no, *record, earlier, *money); !judged) {
      return judged;
    }
    // A recorded payment or cash book the closure no longer reaches would
    // stay live beside the voided bill.
    if (auto refused = record_refusal_after_closure(bill_no, *record, closure_taken({&*money}))) {
      return fail(*refused);
    }
  }
  // The last point before this function's own writes: the judgements are done and the balances,
  // rows and header are still untouched.
  take_back_hook_call(TakeBackPoint::before_removal, bill_no);
  if (auto done = outstanding_take_back(transaction, earlier, *money); !done) return done;
  if (auto done = stock_movements_take_back(transaction, earlier); !done) return done;
  if (auto done = money_rows_delete(transaction, *money, documents); !done) return done;
  if (auto done = voided_header_update(transaction, columns, bill_no, documents); !done) return done;
  // Chosen by key and not by number, so another document's receivable under the same number keeps
  // its state.
  for (const std::string& list : in_list_batches(money->receivable_keys)) {
    if (auto done = ardenoacc_execute_conn(transaction, fmt::format("UPDATE {} SET CANCELLED=TRUE,STATUS=-10 WHERE "
                                                                    "DOCKEY IN ({})",
                                                                    documents.receivable_table, list));
        !done) {
      return done;
    }
  }
  // The point rows stay in the table as cancelled ones, whereas posted_documents_delete removes
  // them.
  if (columns.contains("SL_PT")) {
    if (auto done = ardenoacc_execute_conn(transaction, fmt::format("UPDATE SL_PT SET CANCELLED=TRUE WHERE {}",
                                                                    point_rows_condition(columns, bill_no, documents)));
        !done) {
      return done;
    }
  }
  return vouchers_release(transaction, columns, bill_no);
}

// For a caller that has not read the money rows yet: they are read before anything is deleted and
// handed to the overload below. Neither overload calls einvoice_submitted_guard, so a caller that
// needs that judgement has to make it first.
Result<void> posted_documents_delete(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                     const EarlierPosting& earlier) {
  auto money = earlier_money_rows_read(transaction, columns, bill_no, earlier);
  if (!money) return std::unexpected(money.error());
  return posted_documents_delete(transaction, columns, bill_no, earlier, *money);
}

// Removes the posting with its lines, money rows, receivables and points, and frees its vouchers.
// `money` has to be read before any of these rows change, because the amount still open and the
// keys to delete come from it.
Result<void> posted_documents_delete(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                     const EarlierPosting& earlier, const EarlierMoneyRows& money) {
  const BillDocumentSet& documents = *earlier.documents;
  if (auto done = vouchers_release(transaction, columns, bill_no); !done) return done;
  if (auto done = outstanding_take_back(transaction, earlier, money); !done) return done;
  if (auto done = stock_movements_take_back(transaction, earlier); !done) return done;
  // Lines go before their headers, which they refer to by DOCKEY; the receivable tables further
  // down keep the same order.
  const std::pair<const std::vector<std::int64_t>*, std::string_view> statements[] = {
      {&earlier.header_keys, documents.detail_table},
      {&earlier.header_keys, documents.header_table},
  };
  for (const auto& [keys, table] : statements) {
    if (auto done = removal_execute_batched(
            transaction, *keys,
            [&](const std::string& list) { return fmt::format("DELETE FROM {} WHERE DOCKEY IN ({})", table, list); });
        !done) {
      return done;
    }
  }
  if (auto done = money_rows_delete(transaction, money, documents); !done) return done;
  for (std::string_view table : {documents.receivable_detail_table, documents.receivable_table}) {
    if (auto done = removal_execute_batched(
            transaction, money.receivable_keys,
            [&](const std::string& list) { return fmt::format("DELETE FROM {} WHERE DOCKEY IN ({})", table, list); });
        !done) {
      return done;
    }
  }
  if (!columns.contains("SL_PT")) return {};
  // The point rows are found by number and document type, not through the header, so they can
  // still be reached once the header is gone.
  return removal_execute_tolerant(
      transaction, fmt::format("DELETE FROM SL_PT WHERE {}", point_rows_condition(columns, bill_no, documents)));
}

// Refuses a posting when a number it would write already stands in the payment table. Rows count
// whoever wrote them, so in a repost the payments of the earlier posting have to be removed first.
Result<void> bill_numbers_unused_check(Transaction& transaction, const BillPostingRequest& request,
                                       const BillDocumentSet& documents) {
  for (const std::string& list : in_list_text_batches(bill_numbers_written(request))) {
    auto count = ardenoacc_query_conn(
        transaction, fmt::format("SELECT COUNT(*) FROM {} WHERE DOCNO IN ({})", documents.payment_table, list));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) continue;
    // The message names the bill's own number, even when the number in use is another one from the
    // list.
    return fail(fmt::format(
        "Document number conflict: {} is already used by other {} rows in Ardeno Account. A new document number is "
        "required.",
        request.billNo, documents.payment_table));
  }
  return {};
}

}  // namespace vontrel::accounting::bill_posting
