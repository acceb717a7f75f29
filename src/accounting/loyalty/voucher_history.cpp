/*
 * Answers with the vouchers behind one batch id or, without an id, with the list of issued
 * entries. An attempt connects, makes the voucher tables ready and then chooses its path by the
 * prefix of the id and the presence of "limit". A page comes from a single UNION ALL statement
 * that filters, sorts and cuts in the database, whereas the whole list is put together in memory
 * from separate statements. Both list forms first ask whether VOUCHER_HD exists and leave header
 * batches out if it does not.
 */
#include "accounting/loyalty/voucher_history.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/loyalty/loyalty_tables.hpp"
#include "records/row_ordering.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr std::uint64_t history_offset_limit = 2147483546;  // offset + 101 stays a 32-bit ROWS bound
// Counted in characters after trimming, not in bytes.
constexpr std::size_t history_filter_limit = 200;

// Ends in a blank because the callers' FROM clause is appended directly. It serves single
// vouchers, plain batches and header batches, so their rows have the same keys.
constexpr std::string_view voucher_columns =
    "SELECT DOCKEY AS VOUCHER_ID, CAST(DOCNO AS VARCHAR(20)) AS VOUCHER_NO, CAST(DOCDATE AS VARCHAR(10)) AS "
    "VALID_FROM, "
    "CAST(EXPIREDATE AS VARCHAR(10)) AS EXPIRE_DATE, CAST(REMARK1 AS VARCHAR(200)) AS NAME, CAST(REMARK2 AS "
    "VARCHAR(200)) AS CREATED_BY, CAST(REMARK3 AS VARCHAR(200)) AS VOUCHER_KIND, CAST(DESCRIPTION AS VARCHAR(200)) AS "
    "DESCRIPTION, CAST(CODE AS VARCHAR(10)) AS MEMBER_CODE, CAST(COMPANYNAME AS VARCHAR(100)) AS MEMBER_NAME, "
    "VOUCHERVALUE AS VOUCHER_VALUE, VALUETYPE AS VALUE_TYPE, MINAMOUNT AS MIN_BILL_AMOUNT, USEDBYOWNERONLY AS "
    "OWNER_ONLY, CAST(USEDBYDOCNO AS VARCHAR(20)) AS USED_BY_DOC_NO, CAST(USEDBYDOCTYPE AS VARCHAR(2)) AS "
    "USED_BY_DOC_TYPE, CANCELLED AS CANCELLED ";

// The key goes in unquoted, so it has to pass history_digits first. DESCRIPTION is read twice, as
// the batch's NAME and under its own name.
constexpr std::string_view header_row_sql =
    "SELECT CAST(STARTNO AS VARCHAR(20)) AS VOUCHER_NO, CAST(DOCDATE AS VARCHAR(10)) AS VALID_FROM, CAST(EXPIREDATE AS "
    "VARCHAR(10)) AS EXPIRE_DATE, CAST(DESCRIPTION AS VARCHAR(200)) AS NAME, CAST(RECORDBY AS VARCHAR(200)) AS "
    "CREATED_BY, VOUCHERTYPE AS VOUCHER_KIND, CAST(DESCRIPTION AS VARCHAR(200)) AS DESCRIPTION, CAST(CODE AS "
    "VARCHAR(10)) AS MEMBER_CODE, CAST(COMPANYNAME AS VARCHAR(100)) AS MEMBER_NAME, VOUCHERVALUE AS VOUCHER_VALUE, "
    "VALUETYPE AS VALUE_TYPE, MINAMOUNT AS MIN_BILL_AMOUNT, USEDBYOWNERONLY AS OWNER_ONLY, REDEMPTPOINT AS "
    "REDEEM_POINTS FROM VOUCHER_HD WHERE DOCKEY={}";

// Single vouchers: outside both batch kinds and outside the free QR vouchers.
constexpr std::string_view single_vouchers_sql =
    "SELECT CAST('PT-' || CAST(DOCKEY AS VARCHAR(20)) AS VARCHAR(24)) AS BATCH_ID, CAST(DOCNO AS VARCHAR(20)) AS "
    "FIRST_NO, CAST(COALESCE(NULLIF(TRIM(REMARK1), ''), DESCRIPTION) AS VARCHAR(200)) AS NAME, CAST(REMARK2 AS "
    "VARCHAR(200)) AS CREATED_BY, CAST(DOCDATE AS VARCHAR(10)) AS CREATED_AT, CAST(DOCDATE AS VARCHAR(10)) AS "
    "VALID_FROM, CAST(EXPIREDATE AS VARCHAR(10)) AS EXPIRE_DATE, 1 AS QUANTITY FROM SL_PT WHERE "
    "(COALESCE(TRIM(FROMDOCTYPE), '') NOT IN ('VC','GN') OR FROMDOCNO IS NULL) AND NOT (DOCNO STARTING WITH 'FQR-' AND "
    "DESCRIPTION='Free QR Voucher') AND EXPIREDATE IS NOT NULL AND (VOUCHERVALUE IS NOT NULL OR VALUETYPE IS NOT NULL)";

// The entry statements list the same eight columns in the same order, as UNION ALL matches them by
// position; a new column has to go into all of them. The prefix before the key is what later sends
// a request for this entry to the header path. DOCDATE fills both CREATED_AT and VALID_FROM.
constexpr std::string_view header_batches_sql =
    "SELECT CAST('HD-' || CAST(DOCKEY AS VARCHAR(20)) AS VARCHAR(24)) AS BATCH_ID, CAST(STARTNO AS VARCHAR(20)) AS "
    "FIRST_NO, CAST(DESCRIPTION AS VARCHAR(200)) AS NAME, CAST(RECORDBY AS VARCHAR(200)) AS CREATED_BY, CAST(DOCDATE "
    "AS VARCHAR(10)) AS CREATED_AT, CAST(DOCDATE AS VARCHAR(10)) AS VALID_FROM, CAST(EXPIREDATE AS VARCHAR(10)) AS "
    "EXPIRE_DATE, QUANTITY AS QUANTITY FROM VOUCHER_HD";

// {} is the width of BATCH_ID: 20 in the whole list, 24 in a page.
constexpr std::string_view plain_batches_sql =
    "SELECT CAST(FROMDOCNO AS VARCHAR({})) AS BATCH_ID, CAST(MIN(DOCNO) AS VARCHAR(20)) AS FIRST_NO, CAST(MAX(REMARK1) "
    "AS VARCHAR(200)) AS NAME, CAST(MAX(REMARK2) AS VARCHAR(200)) AS CREATED_BY, CAST(MIN(DOCDATE) AS VARCHAR(10)) AS "
    "CREATED_AT, CAST(MIN(DOCDATE) AS VARCHAR(10)) AS VALID_FROM, CAST(MAX(EXPIREDATE) AS VARCHAR(10)) AS EXPIRE_DATE, "
    "COUNT(*) AS QUANTITY FROM SL_PT WHERE FROMDOCTYPE='VC' AND FROMDOCNO IS NOT NULL GROUP BY FROMDOCNO";

// Without a filter: the newest plain batches by first date and id are
// picked before their vouchers are grouped, so a page groups only those.
constexpr std::string_view newest_plain_batches_sql =
    "SELECT CAST(v.FROMDOCNO AS VARCHAR(24)) AS BATCH_ID, CAST(MIN(v.DOCNO) AS VARCHAR(20)) AS FIRST_NO, "
    "CAST(MAX(v.REMARK1) AS VARCHAR(200)) AS NAME, CAST(MAX(v.REMARK2) AS VARCHAR(200)) AS CREATED_BY, "
    "CAST(MIN(v.DOCDATE) AS VARCHAR(10)) AS CREATED_AT, CAST(MIN(v.DOCDATE) AS VARCHAR(10)) AS VALID_FROM, "
    "CAST(MAX(v.EXPIREDATE) AS VARCHAR(10)) AS EXPIRE_DATE, COUNT(*) AS QUANTITY FROM SL_PT v INNER JOIN (SELECT "
    "b.FROMDOCNO FROM (SELECT DISTINCT FROMDOCNO, DOCDATE FROM SL_PT WHERE FROMDOCTYPE='VC' AND FROMDOCNO IS NOT NULL) "
    "b "
    "GROUP BY b.FROMDOCNO ORDER BY CAST(MIN(b.DOCDATE) AS VARCHAR(10)) DESC, CAST(b.FROMDOCNO AS VARCHAR(24)) DESC "
    "ROWS 1 TO {}) candidates ON candidates.FROMDOCNO=v.FROMDOCNO WHERE v.FROMDOCTYPE='VC' GROUP BY v.FROMDOCNO";

// Accepts ASCII digits alone, with no sign or blank, because the text is placed in SQL without
// quotes. Empty text fails, which is how a bare "PT-" or "HD-" is refused.
bool history_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Json rows_reply(JsonRows rows) {
  Json reply = Json::object();
  reply["status"] = 0;
  reply["rows"] = std::move(rows);
  return reply;
}

// An absent table is an answer of false, while failing to read the columns is an error that ends
// the attempt.
Result<bool> header_table_present(Connection& connection) {
  auto cache = ardenoacc_table_columns(connection, {"VOUCHER_HD"});
  if (!cache) return std::unexpected(cache.error());
  return cache->contains("VOUCHER_HD");
}

// The clause is taken as it is, so callers must have quoted or digit-checked the values in it. No
// matching voucher gives an empty list, not a failure.
Result<Json> vouchers_of(Connection& connection, std::string_view from_clause) {
  auto rows = ardenoacc_query_rows(connection, fmt::format("{}{}", voucher_columns, from_clause));
  if (!rows) return std::unexpected(rows.error());
  return rows_reply(std::move(*rows));
}

// Needs two steps because the vouchers refer to their header by its start number, not by its key:
// "HD-5" reads the header with DOCKEY 5, and that header's STARTNO then selects the GN rows. A
// missing header is a failure, unlike an unknown plain batch, which answers with no rows.
Result<Json> header_batch_vouchers(Connection& connection, std::string_view digits) {
  auto headers = ardenoacc_query_rows(connection, fmt::format(fmt::runtime(header_row_sql), digits));
  if (!headers) return std::unexpected(headers.error());
  if (headers->empty()) return fail("Voucher batch no longer exists in Ardeno Account");
  const std::string start_no = shared::json_text(headers->front(), "VOUCHER_NO");
  auto reply = vouchers_of(
      connection,
      fmt::format("FROM SL_PT WHERE FROMDOCTYPE='GN' AND FROMDOCNO={} AND VOUCHERVALUE IS NOT NULL ORDER BY "
                  "DOCKEY",
                  sql_quote(start_no)));
  if (!reply) return reply;
  (*reply)["header"] = std::move(headers->front());
  return reply;
}

// Relies on the caller having found "limit" in the body, since at() throws for a missing key.
Result<Json> history_page(Connection& connection, const Json& body) {
  const Json& limit = body.at("limit");
  // The type is tested before the value, so 100.0, "100" and null are refused although they look
  // like the page size.
  if (!limit.is_number_integer() || limit.get<std::int64_t>() != static_cast<std::int64_t>(voucher_history_page_size)) {
    return fail("Invalid voucher history page size");
  }
  std::uint64_t offset = 0;
  if (auto found = body.find("offset"); found != body.end()) {
    // An unsigned value too large for a signed 64-bit integer turns negative in this conversion
    // and is refused here too; smaller ones beyond the limit are left to voucher_history_query.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 0) return fail("Invalid voucher history offset");
    offset = found->get<std::uint64_t>();
  }
  const std::string filter = shared::json_field_text(body, "filter");
  auto present = header_table_present(connection);
  if (!present) return std::unexpected(present.error());
  auto sql = voucher_history_query(*present, offset, filter);
  if (!sql) return std::unexpected(sql.error());
  auto rows = ardenoacc_query_rows(connection, *sql);
  if (!rows) return std::unexpected(rows.error());
  // The query asks for up to 101 rows. The 101st proves that a further page exists and is dropped
  // before the reply; exactly 100 rows mean this is the last page. The size has to be read before
  // the rows are moved.
  const bool more = rows->size() > voucher_history_page_size;
  if (more) rows->resize(voucher_history_page_size);
  Json reply = rows_reply(std::move(*rows));
  reply["hasMore"] = more;
  return reply;
}

// Appends plain batches, then single vouchers, then header batches, the first two sorted by
// descending key within their own group.
Result<Json> history_whole(Connection& connection) {
  auto plain = ardenoacc_query_rows(
      connection, fmt::format("{} ORDER BY MAX(DOCKEY) DESC", fmt::format(fmt::runtime(plain_batches_sql), 20)));
  if (!plain) return std::unexpected(plain.error());
  JsonRows rows = std::move(*plain);
  auto singles = ardenoacc_query_rows(connection, fmt::format("{} ORDER BY DOCKEY DESC", single_vouchers_sql));
  if (!singles) return std::unexpected(singles.error());
  rows.insert(rows.end(), singles->begin(), singles->end());
  auto present = header_table_present(connection);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    auto headers = ardenoacc_query_rows(connection, fmt::format("{} ORDER BY DOCKEY DESC", header_batches_sql));
    if (!headers) return std::unexpected(headers.error());
    rows.insert(rows.end(), headers->begin(), headers->end());
    // The merge by date happens when header batches may have been added; without the table the
    // list keeps the appended order.
    records::sort_rows_by_created_at(rows);
  }
  return rows_reply(std::move(rows));
}

// The tables are made ready before the id is looked at, so even a malformed id costs a connection
// and the set-up.
Result<Json> history_attempt(const AccountingDbSettings& settings, const std::string& batch_id, const Json& body) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  if (auto ready = voucher_tables_ensure(*connection); !ready) return std::unexpected(ready.error());
  const std::string_view id = batch_id;
  if (id.starts_with("PT-")) {
    if (!history_digits(id.substr(3))) return fail("Invalid voucher ID");
    // Repeats the expiry and value conditions of the list, so the key of a plain point row answers
    // with no rows instead of showing it as a voucher.
    return vouchers_of(*connection,
                       fmt::format("FROM SL_PT WHERE DOCKEY={} AND EXPIREDATE IS NOT NULL AND (VOUCHERVALUE IS NOT "
                                   "NULL OR VALUETYPE IS NOT NULL)",
                                   id.substr(3)));
  }
  if (id.starts_with("HD-")) {
    if (!history_digits(id.substr(3))) return fail("Invalid voucher batch ID");
    return header_batch_vouchers(*connection, id.substr(3));
  }
  if (!id.empty()) {
    // Counted in bytes; 20 is also the width the whole list casts FROMDOCNO to when it hands out
    // these ids.
    if (id.size() > 20) return fail("Invalid voucher batch ID");
    return vouchers_of(
        *connection, fmt::format("FROM SL_PT WHERE FROMDOCTYPE='VC' AND FROMDOCNO={} ORDER BY DOCKEY", sql_quote(id)));
  }
  // The mere presence of "limit" asks for a page: a null limit is refused there and does not fall
  // back to the whole list.
  if (body.is_object() && body.contains("limit")) return history_page(*connection, body);
  return history_whole(*connection);
}

// Cuts one kind of entry down to its newest matches. An entry among the first `last` of the union
// is also among the first `last` of its own part, so nothing a page needs is lost. The filter
// stands inside, before ROWS; applied after the cut, it would miss older matches. A non-empty
// filter clause brings its own leading blank.
std::string history_part_wrapped(std::string_view part, std::string_view filter_clause, std::uint64_t last) {
  return fmt::format(
      "SELECT p.* FROM (SELECT h.* FROM ({}) h{} ORDER BY h.CREATED_AT DESC, h.BATCH_ID DESC ROWS 1 TO {}) p", part,
      filter_clause, last);
}

}  // namespace

Result<Json> voucher_history_list(const AccountingDbSettings& settings, const std::string& batch_id, const Json& body) {
  // The history only reads (the tables it ensures aside, which each attempt
  // makes ready again), so every failure, its checks included, moves on.
  return ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return history_attempt(attempt, batch_id, body); });
}

Result<std::string> voucher_history_query(bool header_table_present, std::uint64_t offset, const std::string& filter) {
  // Tested before 101 is added: 2147483546 gives 2147483647, the largest signed 32-bit number, and
  // one more is refused.
  if (offset > history_offset_limit) return fail("Invalid voucher history offset");
  const std::string_view trimmed = shared::trim(filter);
  if (shared::utf8_count(trimmed) > history_filter_limit) return fail("Voucher history filter is too long");
  std::string filter_clause;
  if (!trimmed.empty()) {
    // COALESCE is needed because one NULL makes the whole concatenation NULL, and the entry would
    // then never match. CONTAINING ignores case, so "raya" finds "RAYA24". The date takes part as
    // text, which lets a year serve as a filter.
    filter_clause = fmt::format(
        " WHERE (COALESCE(h.NAME,'') || ' ' || COALESCE(h.FIRST_NO,'') || ' ' || COALESCE(h.CREATED_BY,'') || ' ' || "
        "COALESCE(h.CREATED_AT,'')) CONTAINING {}",
        sql_quote(trimmed));
  }
  // Counted from the very first entry: offset 100 gives 201, and the final statement reads ROWS
  // 101 TO 201, a page of 100 plus the extra one.
  const std::uint64_t last = offset + voucher_history_page_size + 1;
  // Picking the newest batches before grouping works only without a filter, as a match may lie in
  // an older batch that the pick would leave out. With a filter all plain batches are grouped
  // first. The width 24 equals that of BATCH_ID in the other parts.
  const std::string plain = trimmed.empty() ? fmt::format(fmt::runtime(newest_plain_batches_sql), last)
                                            : fmt::format(fmt::runtime(plain_batches_sql), 24);
  std::string parts = fmt::format("{} UNION ALL {}", history_part_wrapped(plain, filter_clause, last),
                                  history_part_wrapped(single_vouchers_sql, filter_clause, last));
  // Naming VOUCHER_HD in a database without that table would fail the whole statement, so this
  // part is added on demand.
  if (header_table_present) {
    parts += fmt::format(" UNION ALL {}", history_part_wrapped(header_batches_sql, filter_clause, last));
  }
  // Sorts again, since the sorted parts do not make a sorted union, and in the same order the
  // parts were cut by. CREATED_AT holds a day, so many entries tie; BATCH_ID settles their order
  // and keeps it the same from one page to the next.
  return fmt::format("SELECT h.* FROM ({}) h ORDER BY h.CREATED_AT DESC, h.BATCH_ID DESC ROWS {} TO {}", parts,
                     offset + 1, last);
}

}  // namespace vontrel::accounting::loyalty
