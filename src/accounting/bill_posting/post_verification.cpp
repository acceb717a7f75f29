/*
 * Counts a bill's rows by document number and compares them with what a posting leaves behind.
 * post_verification finds the header, counts the receivables with their lines and then the sales
 * lines, and builds its answer once the counts agree; the other two public functions are plain
 * counts by number. The queries run in the caller's transaction, so they see rows it has written
 * but not yet committed.
 */
#include "accounting/bill_posting/post_verification.hpp"

#include <fmt/format.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/statement_runners.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// The number is looked up in the header and the lines follow by DOCKEY, so lines of several
// headers under one number are counted together.
Result<std::int64_t> detail_count(Transaction& transaction, std::string_view detail_table,
                                  std::string_view header_table, std::string_view bill_no) {
  return ardenoacc_query_conn(transaction,
                              fmt::format("SELECT COUNT(*) FROM {} D JOIN {} H ON H.DOCKEY=D.DOCKEY WHERE H.DOCNO={}",
                                          detail_table, header_table, sql_quote(bill_no)));
}

// A short row or a value that is no integer counts as 0 instead of failing the read.
std::int64_t count_of(const Row& row, std::size_t index) {
  if (row.size() <= index) return 0;
  if (const std::int64_t* value = row[index].value.integer()) return *value;
  return 0;
}

// The receivables under the number and their detail lines, counted in one
// read of the receivable table: it has no index on the number. Once a
// void's header (`voided_header`, else 0) is cancelled, the cancelled ones:
// the void cancels the bill's and leaves another's live receivable under
// the number where it stands.
Result<std::pair<std::int64_t, std::int64_t>> receivable_counts(Transaction& transaction,
                                                                const BillDocumentSet& documents,
                                                                std::string_view bill_no, std::int64_t voided_header) {
  // For a void, this drops live receivables once the voided header reads as cancelled: one
  // cancelled and one live under the number then count as 1. While the header is still live, NOT
  // EXISTS holds and both count, giving 2.
  const std::string voided =
      voided_header == 0 ? std::string()
                         : fmt::format(" AND (H.CANCELLED=TRUE OR NOT EXISTS (SELECT 1 FROM {} S WHERE S.DOCKEY={} "
                                       "AND S.CANCELLED=TRUE))",
                                       documents.header_table, voided_header);
  // The join repeats a receivable for each of its lines, hence DISTINCT: one receivable with three
  // lines gives 1 and 3. Without lines the LEFT JOIN still yields the receivable, and COUNT skips
  // the NULL line key, giving 1 and 0.
  const std::string sql = fmt::format(
      "SELECT COUNT(DISTINCT H.DOCKEY), COUNT(D.DOCKEY) FROM {} H LEFT JOIN {} D ON D.DOCKEY=H.DOCKEY WHERE "
      "H.DOCNO={}{}",
      documents.receivable_table, documents.receivable_detail_table, sql_quote(bill_no), voided);
  auto row = transaction.connection().query_one(sql);
  if (!row) return std::unexpected(Error(fmt::format("{} | SQL: {}", row.error().message, sql), row.error().kind));
  if (!row->has_value()) return std::pair<std::int64_t, std::int64_t>{0, 0};
  return std::pair{count_of(**row, 0), count_of(**row, 1)};
}

}  // namespace

Result<std::int64_t> document_count_by_docno(Transaction& transaction, std::string_view table,
                                             std::string_view bill_no) {
  return ardenoacc_query_conn(transaction,
                              fmt::format("SELECT COUNT(*) FROM {} WHERE DOCNO={}", table, sql_quote(bill_no)));
}

Result<bool> document_counts_query(Transaction& transaction, std::string_view bill_no) {
  const std::string literal = sql_quote(bill_no);
  std::vector<std::string> counts;
  for (std::string_view table : {"SL_CS", "AR_IV", "SL_CN", "AR_CN"}) {
    counts.push_back(fmt::format("(SELECT COUNT(*) FROM {} WHERE DOCNO={})", table, literal));
  }
  // RDB$DATABASE is Firebird's one-row system table, so the counts of the four tables come back as
  // one sum from a single query.
  auto total = ardenoacc_query_conn(transaction, fmt::format("SELECT {} FROM RDB$DATABASE", fmt::join(counts, "+")));
  if (!total) return std::unexpected(total.error());
  return *total > 0;
}

Result<Json> post_verification(Transaction& transaction, const BillDocumentSet& documents,
                               const BillPostingRequest& request, const AccountingDbSettings& settings,
                               bool lines_as_standing) {
  const std::string& bill_no = request.billNo;

  auto header_key = ardenoacc_query_conn(transaction, fmt::format("SELECT FIRST 1 DOCKEY FROM {} WHERE DOCNO={}",
                                                                  documents.header_table, sql_quote(bill_no)));
  if (!header_key) return std::unexpected(header_key.error());
  // A key of 0 is taken as no header under the number; the counts below are pointless without one.
  if (*header_key == 0) {
    return fail(fmt::format("Post verification failed: {} cannot find DOCNO {}", documents.header_table, bill_no),
                ErrorKind::check_failed);
  }
  auto receivable = receivable_counts(transaction, documents, bill_no, request.sl_cs.cancelled ? *header_key : 0);
  if (!receivable) return std::unexpected(receivable.error());
  const auto [receivables, receivable_details] = *receivable;
  auto sales_details = detail_count(transaction, documents.detail_table, documents.header_table, bill_no);
  if (!sales_details) return std::unexpected(sales_details.error());
  // Voucher, rounding and discount lines of the request count like the others. With
  // `lines_as_standing` the sales count is compared with itself, so the real test is the
  // receivable: 3 sales lines need 3 receivable lines.
  const std::int64_t n = lines_as_standing ? *sales_details : static_cast<std::int64_t>(request.sl_csdtl.size());

  if (receivable_details != n || receivables != 1 || *sales_details != n) {
    // The text can state header=1 as a fixed value because a missing header has already returned
    // above.
    return fail(
        fmt::format("Post verification failed for {}: {} header=1, {} header={}, {} details={}/{}, {} details={}/{}",
                    bill_no, documents.header_table, documents.receivable_table, receivables, documents.detail_table,
                    *sales_details, n, documents.receivable_detail_table, receivable_details, n),
        ErrorKind::check_failed);
  }
  Json answer = Json::object();
  answer["status"] = "Posted";
  answer["docNo"] = bill_no;
  answer["table"] = documents.header_table;
  answer["dockey"] = *header_key;
  answer["verified"] = true;
  answer["slDetailCount"] = *sales_details;
  answer["arDetailCount"] = receivable_details;
  answer["database"] = settings.database;
  return answer;
}

}  // namespace vontrel::accounting::bill_posting
