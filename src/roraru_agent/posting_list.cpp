/*
 * Checks the two dates, reads the posting method and turns the rows of one query into JSON items.
 * A bill maps straight from its row, while a session runs a second, aggregate query for its bill
 * count and total. The method is read once per request, and that one flag picks the query, the
 * item builder and the reported method, so they cannot disagree. A failed query ends the whole
 * request instead of leaving a row out.
 */
#include "roraru_agent/posting_list.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "roraru_agent/posting_rows.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Missing and mistyped members both come back empty, which leaves the date check in
// build_posting_list to answer them.
std::string list_member_text(const Json& request, const char* name) {
  if (!request.is_object()) return {};
  auto found = request.find(name);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json bill_item(const Json& row) {
  const bool cancelled = posting_number(row, "cancelled") == 1;
  Json item = Json::object();
  item["key"] = posting_text(row, "docno");
  item["kind"] = "bill";
  item["docno"] = posting_text(row, "docno");
  item["date"] = posting_text(row, "docdate");
  item["amount"] = posting_field(row, "docamt");
  // A void posting counts only for a cancelled bill: usc_postedVoid = 1 with usc_posted = 0 reads
  // as posted if cancelled, as unposted if not.
  item["posted"] = posting_number(row, "usc_posted") == 1 || (cancelled && posting_number(row, "usc_postedVoid") == 1);
  item["closed"] = true;
  item["cancelled"] = cancelled;
  return item;
}

Result<Json> session_item(localdb::Connection& db, const Json& row) {
  const std::int64_t id = posting_integer(posting_number(row, "id"));
  const std::string docdate = posting_text(row, "docdate");
  const std::string first = posting_day_or(posting_text(row, "opendatetime"), docdate, true);
  const std::string last = posting_day_or(posting_text(row, "closedatetime"), docdate, true);
  // A bill belongs by its session id whatever its date, or, with id 0, by being closed and dated
  // from `first` to `last`. A NULL id matches neither way; a NULL cancelled counts as not
  // cancelled.
  auto summary = query_posting_rows(
      db,
      "SELECT COUNT(*),COALESCE(SUM(docamt),0) FROM sl_cs WHERE (usc_closeCb_hd_Id=? OR (docdate>=? AND docdate<=? "
      "AND usc_closed=1 AND usc_closeCb_hd_Id=0)) AND COALESCE(cancelled,0)=0",
      {id, first, last});
  if (!summary) return std::unexpected(summary.error());
  // An aggregate without GROUP BY yields one row even when no bill matches.
  const Json& counted = (*summary)["rows"][0];
  // The columns are read by position, count then total, so the select list and the row must keep
  // that order.
  const Json& values = counted.front();
  std::int64_t count = values.is_number() ? values.get<std::int64_t>() : 0;
  double total = 0;
  auto it = counted.begin();
  ++it;
  // A null total becomes NaN and then a null amount, not a 0 that would pass for a real sum.
  if (it->is_number())
    total = it->get<double>();
  else if (it->is_null())
    total = NAN;
  Json item = Json::object();
  item["key"] = fmt::format("{}", id);
  item["kind"] = "close";
  item["docno"] = posting_text(row, "postDocNo");
  item["date"] = posting_day_or(posting_text(row, "closedatetime"), docdate, false);
  item["amount"] = std::isfinite(total) ? Json(total) : Json(nullptr);
  item["posted"] = posting_number(row, "posted") == 1;
  item["closed"] = posting_number(row, "closed") == 1;
  item["cancelled"] = false;
  item["billCount"] = count;
  return item;
}

}  // namespace

Result<Json> build_posting_list(localdb::Connection& db, const Json& request) {
  const std::string from = list_member_text(request, "dateFrom");
  const std::string to = list_member_text(request, "dateTo");
  // ISO dates sort as text in calendar order; equal dates make a one-day range.
  if (!is_iso_date(from) || !is_iso_date(to) || from > to) return fail("Invalid posting dates");
  const bool by_session = read_counter_setting(db, "g_postingMethod") == "2";
  // A session is dated by the day it closed, or by docdate while closedatetime is NULL or empty,
  // so open sessions are listed too.
  auto rows = query_posting_rows(
      db,
      by_session
          ? "SELECT rowid AS __roraru_rowid,cb_hd.* FROM cb_hd WHERE "
            "substr(COALESCE(NULLIF(closedatetime,''),docdate),1,10)>=? AND "
            "substr(COALESCE(NULLIF(closedatetime,''),docdate),1,10)<=? ORDER BY id DESC"
          : "SELECT rowid AS __roraru_rowid,sl_cs.* FROM sl_cs WHERE docdate>=? AND docdate<=? ORDER BY docno DESC",
      {from, to});
  if (!rows) return std::unexpected(rows.error());
  Json items = Json::array();
  for (const Json& row : (*rows)["rows"]) {
    if (by_session) {
      auto item = session_item(db, row);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    } else {
      items.push_back(bill_item(row));
    }
  }
  Json list = Json::object();
  list["postingMethod"] = by_session ? "2" : "1";
  list["rows"] = std::move(items);
  if (compact_json_text(list).size() > posting_transfer_limit)
    return fail("Posting list is too large; use a smaller range");
  return list;
}

}  // namespace vontrel::roraru_agent
