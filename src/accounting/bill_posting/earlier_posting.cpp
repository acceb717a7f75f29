/*
 * Reads from the accounting database what an earlier posting left under a bill's number. The
 * headers come first, because the customer code of the first one decides which receivables are the
 * posting's and which belong to another customer. The stock movements are a separate, later read
 * that starts from the header keys gathered here. Nothing is written, and a failed read ends the
 * call with its error.
 */
#include "accounting/bill_posting/earlier_posting.hpp"

#include <fmt/format.h>

#include "accounting/access/in_list_batches.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/database_failures.hpp"
#include "accounting/bill_posting/removal_reads.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::bill_posting {

Result<EarlierPosting> earlier_posting_read(Transaction& transaction, std::string_view bill_no,
                                            const BillDocumentSet& documents, std::string_view bill_customer) {
  EarlierPosting earlier;
  // Only the address is kept, and earlier_movements_read follows it later, so the caller's
  // document set must outlive the returned posting.
  earlier.documents = &documents;
  const std::string number = sql_quote(bill_no);
  auto headers = removal_rows(transaction,
                              fmt::format("SELECT CAST(DOCKEY AS BIGINT), CODE, CANCELLED, CAST(COALESCE(DOCAMT,0) "
                                          "AS DOUBLE PRECISION) FROM {} WHERE DOCNO={}",
                                          documents.header_table, number));
  if (!headers) return std::unexpected(headers.error());
  // Stands only while no header is found, since the first header row overwrites it. If it is empty
  // too, a receivable that has a customer code counts as foreign.
  earlier.header_code = std::string(bill_customer);
  for (const Row& row : *headers) {
    // The first row gives the customer, the cancelled flag and the amount; a further header under
    // the same number adds just its key.
    if (earlier.header_keys.empty()) {
      earlier.header_code = removal_text(row, 1);
      earlier.header_cancelled = removal_flag(row, 2);
      earlier.header_amount = removal_number(row, 3);
    }
    earlier.header_keys.push_back(removal_integer(row, 0));
  }
  // Cancelled receivables are read as well and carry their flag, so the caller has to look at it.
  auto receivables = removal_rows(
      transaction, fmt::format("SELECT CAST(DOCKEY AS BIGINT), CAST(GLTRANSID AS BIGINT), CANCELLED, CODE, "
                               "CAST(COALESCE(DOCAMT,0) AS DOUBLE PRECISION) FROM {} WHERE DOCNO={}",
                               documents.receivable_table, number));
  if (!receivables) return std::unexpected(receivables.error());
  for (const Row& row : *receivables) {
    EarlierReceivable receivable{removal_integer(row, 0), std::string(bill_no), removal_integer(row, 1),
                                 removal_flag(row, 2),    removal_text(row, 3), removal_number(row, 4)};
    // The accounting product keeps codes as typed; the posting compares
    // them as the number check does.
    const bool own = shared::eq_ignore_ascii_case(receivable.code, earlier.header_code);
    (own ? earlier.receivables : earlier.foreign_receivables).push_back(std::move(receivable));
  }
  return earlier;
}

Result<std::vector<EarlierMovement>> earlier_movements_read(Transaction& transaction, const EarlierPosting& earlier) {
  std::vector<EarlierMovement> movements;
  if (earlier.header_keys.empty()) return movements;
  // No key the posting holds reaches ST_TR's rows: one read of the
  // headers' movements, and everything after goes by their own keys.
  const std::string type = sql_quote(earlier.documents->document_type);
  // Each list of keys gets its own query, and the rows of all of them end up in one result.
  for (const std::string& list : in_list_batches(earlier.header_keys)) {
    const std::string sql = fmt::format(
        "SELECT CAST(TRANSNO AS BIGINT), ITEMCODE, CAST(COALESCE(QTY,0) AS DOUBLE PRECISION) FROM ST_TR WHERE DOCKEY "
        "IN ({}) AND DOCTYPE={}",
        list, type);
    auto rows = transaction.connection().query(sql);
    if (!rows) {
      // A layout without the table or a column has no movements to take back, so this is a normal
      // result and not an error.
      if (missing_table_or_column(rows.error())) return movements;
      // The error kind is passed on with the new text, so that a caller can still tell one sort of
      // failure from another.
      return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
    }
    for (const Row& row : *rows) {
      movements.push_back({removal_integer(row, 0), removal_text(row, 1), removal_number(row, 2),
                           std::string(earlier.documents->document_type)});
    }
  }
  return movements;
}

}  // namespace vontrel::accounting::bill_posting
