/*
 * Turns a selection, a kind and a key, into one JSON object of table rows. The selection first
 * becomes a pair of SQL conditions, one for bills and one for sessions, and the bill condition is
 * then nested into the queries for lines, payments, serial numbers and units. Users and settings
 * are read without regard to the selection. The first failure ends the build with its error, so no
 * partial snapshot comes back. No transaction is opened here: the tables agree with one another
 * only if the caller holds one across the call.
 */
#include "roraru_agent/posting_snapshot.hpp"

#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "roraru_agent/posting_rows.hpp"
#include "roraru_agent/posting_store.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// A condition and the values for its placeholders. The two must change together: `params` needs
// one value per "?", in the order the marks appear in `sql`.
struct PostingFilter {
  std::string sql;
  PostingParams params;
};

// `bills` is written against the columns of sl_cs and `sessions` against those of cb_hd, so the
// two can't be swapped.
struct PostingFilters {
  PostingFilter bills;
  PostingFilter sessions;
};

// The codes travel as stored, credentials included: the center posts with them.
constexpr const char* posting_setting_codes[] = {"g_counterId",
                                                 "g_registerno",
                                                 "g_postingMethod",
                                                 "g_closeCounterPostingDate",
                                                 "g_defaultCustomerCode",
                                                 "g_defaultCustomerName",
                                                 "g_withpostSalesAccount",
                                                 "g_postSalesAccount",
                                                 "g_UseArdenoApi",
                                                 "g_ardenoapiid",
                                                 "g_ardenoapiKey",
                                                 "g_amountDigit",
                                                 "g_priceDigit",
                                                 "g_pointDecimal",
                                                 "g_token"};

// A missing member, a member that is not a string and a selection that is not an object all read
// as empty text, which lets the caller refuse them in one place.
std::string snapshot_member_text(const Json& selection, const char* name) {
  if (!selection.is_object()) return {};
  auto found = selection.find(name);
  return found != selection.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Reads the bill first to learn its session, then widens the choice to that session. With the key
// C1-0001 in session 7 the condition also matches C1-0002 of session 7.
Result<PostingFilters> bill_filters(localdb::Connection& db, const std::string& key) {
  auto bill = query_posting_rows(db, "SELECT * FROM sl_cs WHERE docno=?", {key});
  if (!bill) return std::unexpected(bill.error());
  // The document number is not assumed to be unique: no row and two or more rows are refused
  // alike.
  if ((*bill)["rows"].size() != 1) return fail("Bill not found or document number is ambiguous");
  const std::int64_t session = posting_integer(posting_number((*bill)["rows"][0], "usc_closeCb_hd_Id"));
  // The session is bound twice, once to compare and once for the "?>0" guard. A bill outside any
  // session has 0 there; without the guard it would bring in all the other bills with 0.
  return PostingFilters{{"(docno=? OR (usc_closeCb_hd_Id=? AND ?>0))", {key, session, session}}, {"id=?", {session}}};
}

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_close_counter_id(std::string_view key) {
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with nothing after it is refused, and so is a second sign: "+-5" leaves "-5", whose "-"
  // is not a digit.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // std::from_chars accepts a leading minus but not a plus, so just the minus is put back.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t id = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), id);
  // Digits beyond the 64-bit range, such as 9223372036854775808, end here with an out-of-range
  // error.
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return id;
}

// Accepts a session that is marked closed and chooses bills by its days or by its identifier. A
// session 7 opened and closed on 2024-05-01, with counter C1, gives bills of that day or of
// session 7, and sessions whose postDocNo starts with "C1-2024-05-01".
Result<PostingFilters> close_filters(localdb::Connection& db, const std::string& key) {
  const auto id_or_none = parse_close_counter_id(key);
  if (!id_or_none) return fail("Invalid close-counter ID");
  const std::int64_t id = *id_or_none;
  auto session = query_posting_rows(db, "SELECT * FROM cb_hd WHERE id=?", {id});
  if (!session) return std::unexpected(session.error());
  if ((*session)["rows"].size() != 1) return fail("Close counter not found");
  const Json& row = (*session)["rows"][0];
  if (posting_number(row, "closed") != 1) return fail("Counter session is still open");
  const std::string docdate = posting_text(row, "docdate");
  const std::string first = posting_day_or(posting_text(row, "opendatetime"), docdate, true);
  const std::string last = posting_day_or(posting_text(row, "closedatetime"), docdate, true);
  // Both days are checked again because posting_day_or may have returned docdate, which it does
  // not check. Comparing them as text works since ISO dates sort in calendar order.
  if (!is_iso_date(first) || !is_iso_date(last) || first > last) return fail("Close-counter dates are invalid");
  // Any value other than "close", a missing setting included, selects the opening day.
  const std::string posting_date = read_counter_setting(db, "g_closeCounterPostingDate") == "close" ? last : first;
  std::string counter = read_counter_setting(db, "g_counterId");
  if (counter.empty()) counter = read_counter_setting(db, "g_registerno");
  if (counter.empty()) counter = "C1";
  // The id arm keeps the chosen session in the result even when its postDocNo is empty or has
  // another form.
  return PostingFilters{{"((docdate>=? AND docdate<=?) OR usc_closeCb_hd_Id=?)", {first, last, id}},
                        {"postDocNo LIKE ? OR id=?", {fmt::format("{}-{}%", counter, posting_date), id}}};
}

// "*" does not promise the rowid, so it is selected under its own name. The order by rowid keeps
// the text of unchanged rows the same. Table and condition are pasted in as they are, so values
// must go through the parameters.
std::string detail_sql(std::string_view table, std::string_view condition) {
  return fmt::format("SELECT rowid AS __roraru_rowid,* FROM {} WHERE {} ORDER BY rowid", table, condition);
}

// The filters of the selection's bill or close-counter session.
Result<PostingFilters> selection_filters(localdb::Connection& db, const Json& selection) {
  const std::string kind = snapshot_member_text(selection, "kind");
  const Json* key_member = selection.is_object() && selection.contains("key") ? &selection["key"] : nullptr;
  if (key_member == nullptr || !key_member->is_string()) return fail("Invalid posting selection");
  const std::string& key = key_member->get_ref<const std::string&>();
  // The length of 3 is given because a view made from the bare literal would end at its leading
  // NUL. The limit of 100 counts bytes.
  if (key.empty() || key.size() > 100 || key.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return fail("Invalid posting selection");
  }
  return kind == "bill"    ? bill_filters(db, key)
         : kind == "close" ? close_filters(db, key)
                           : Result<PostingFilters>(fail("Unsupported posting selection"));
}

Result<void> table_collect(localdb::Connection& db, Json& tables, const char* table, const std::string& sql,
                           const PostingParams& params) {
  auto rows = query_posting_rows(db, sql, params);
  if (!rows) return std::unexpected(rows.error());
  tables[table] = std::move(*rows);
  return {};
}

// The bills, their sessions, lines, payments, serial numbers and units.
Result<void> bill_tables_collect(localdb::Connection& db, Json& tables, const PostingFilters& filters) {
  const PostingFilter& bills = filters.bills;
  auto collect = [&](const char* table, const std::string& sql, const PostingParams& params) {
    return table_collect(db, tables, table, sql, params);
  };
  if (auto done = collect("sl_cs", detail_sql("sl_cs", bills.sql), bills.params); !done) return done;
  if (auto done = collect("cb_hd", detail_sql("cb_hd", filters.sessions.sql), filters.sessions.params); !done) {
    return done;
  }
  // Nesting the bill condition keeps its placeholders unchanged, so the same bills.params fits
  // each query built from it.
  const std::string bill_keys = fmt::format("dockey IN (SELECT dockey FROM sl_cs WHERE {})", bills.sql);
  if (auto done = collect("sl_csdtl", detail_sql("sl_csdtl", bill_keys), bills.params); !done) return done;
  if (auto done = collect(
          "payment_received",
          detail_sql("payment_received", fmt::format("docNo IN (SELECT docno FROM sl_cs WHERE {})", bills.sql)),
          bills.params);
      !done) {
    return done;
  }
  auto serials = serial_table_exists(db);
  if (!serials) return std::unexpected(serials.error());
  // A counter database may lack this table, and selecting from it would fail the whole snapshot.
  // An empty table takes its place, so the member is present either way.
  if (*serials > 0) {
    if (auto done = collect("st_tr_sn", detail_sql("st_tr_sn", bill_keys), bills.params); !done) return done;
  } else {
    tables["st_tr_sn"] = Json{{"columns", Json::array({"dockey"})}, {"rows", Json::array()}};
  }
  // Two levels of nesting: bills to line item codes to units. A bill whose one line has item A
  // brings the units with code A.
  return collect("st_item_uom",
                 detail_sql("st_item_uom", fmt::format("code IN (SELECT itemcode FROM sl_csdtl WHERE {})", bill_keys)),
                 bills.params);
}

// The posting settings' codes as an SQL list, in lower case: LOWER on both
// sides, so the comparison ignores ASCII case only.
std::string posting_setting_codes_lowered() {
  std::string lowered;
  for (const char* code : posting_setting_codes) {
    std::string text = code;
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    lowered += fmt::format("{}'{}'", lowered.empty() ? "" : ",", text);
  }
  return lowered;
}

}  // namespace

Result<Json> build_posting_snapshot(localdb::Connection& db, const Json& selection) {
  Result<PostingFilters> filters = selection_filters(db, selection);
  if (!filters) return std::unexpected(filters.error());

  Json tables = Json::object();
  if (auto done = bill_tables_collect(db, tables, *filters); !done) return std::unexpected(done.error());
  if (auto done = table_collect(db, tables, "users",
                                "SELECT rowid AS __roraru_rowid,userId,name FROM users ORDER BY rowid", {});
      !done) {
    return std::unexpected(done.error());
  }
  if (auto done = table_collect(db, tables, "setting_preference",
                                fmt::format("SELECT rowid AS __roraru_rowid,CODE,VALUE FROM setting_preference WHERE "
                                            "LOWER(CODE) IN ({}) ORDER BY rowid",
                                            posting_setting_codes_lowered()),
                                {});
      !done) {
    return std::unexpected(done.error());
  }

  Json snapshot = Json::object();
  snapshot["selection"] = selection;
  snapshot["tables"] = std::move(tables);
  // Measured on the finished compact text, selection included. Exactly 2,700,000 bytes still pass;
  // anything larger is refused whole rather than cut.
  if (compact_json_text(snapshot).size() > posting_transfer_limit)
    return fail("Posting snapshot exceeds the transfer limit");
  return snapshot;
}

}  // namespace vontrel::roraru_agent
