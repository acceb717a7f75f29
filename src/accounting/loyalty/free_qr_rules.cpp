/*
 * Keeps the Free QR voucher rules: lists them, saves one and deletes one in the table
 * SUMFREEVOUCHER. A request body is read into a FreeQrRule and checked, and its id is read
 * separately; then the work runs as an attempt inside ardenoacc_with_fallback. An attempt connects
 * with the settings it is handed, makes sure the table is there, and only then runs its
 * statements. Errors travel back as unexpected results, and successes as a JSON reply with status
 * 0.
 */
#include "accounting/loyalty/free_qr_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/calendar_dates.hpp"
#include "accounting/loyalty/loyalty_statements.hpp"
#include "accounting/loyalty/request_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr std::string_view rule_refused = "Invalid Free QR Voucher rule";
// Shared by save and delete, which draw the line differently: save refuses ids below 0, delete
// refuses 0 as well.
constexpr std::string_view rule_id_refused = "Invalid rule ID";

// The defaults are values that rule_acceptable refuses, so a missing mandatory field fails the
// check without a separate presence flag. min_amount is optional because a rule may leave it out;
// it is then stored as 0.
struct FreeQrRule {
  double amount = 0;
  std::optional<double> min_amount;
  std::string disc;
  std::string disc_from;
  std::string disc_to;
  std::string price_tag;
  double valid_after_day = -1;
  double valid_day = -1;
  bool owner_only = false;
};

// Reading does not fail by itself: a field that yields no number falls back to its refused
// default. An unreadable minAmount such as "none" counts as absent, so that rule is still
// accepted.
FreeQrRule free_qr_rule_read(const Json& body) {
  return FreeQrRule{
      .amount = request_number(body, "amount").value_or(0),
      .min_amount = request_number(body, "minAmount"),
      .disc = shared::json_field_text(body, "disc"),
      .disc_from = shared::json_field_text(body, "discFrom"),
      .disc_to = shared::json_field_text(body, "discTo"),
      .price_tag = shared::json_field_text(body, "priceTag"),
      .valid_after_day = request_number(body, "validAfterDay").value_or(-1),
      .valid_day = request_number(body, "validDay").value_or(-1),
      .owner_only = shared::json_bool_or(body, "ownerOnly", false),
  };
}

// A missing or unreadable id becomes 0, which means a new rule when saving and a refusal when
// deleting.
std::int64_t rule_id_read(const Json& body) { return shared::json_int_parse(request_member(body, "id")).value_or(0); }

// Days arrive as doubles, so a fraction has to be refused here: 1.5 truncates to 1 and differs.
// Both bounds are included.
bool whole_within(double value, double low, double high) {
  return std::isfinite(value) && std::trunc(value) == value && value >= low && value <= high;
}

// A number, or a number and "%" for a percentage below 100; an amount may
// not exceed the rule's least bill amount.
bool disc_acceptable(const std::string& disc, double amount) {
  // Twenty characters is the width of the DISC column.
  if (disc.size() > 20 || std::count(disc.begin(), disc.end(), '%') > 1) return false;
  std::string_view number = disc;
  const bool percentage = number.ends_with('%');
  while (number.ends_with('%')) number.remove_suffix(1);
  // Trimming comes after the sign is removed, so "5 %" leaves "5 " and reads as 5. Text that is no
  // number becomes 0 and fails the next test.
  const double value = shared::parse_f64_text(shared::trim(number)).value_or(0);
  if (!std::isfinite(value) || !(value > 0)) return false;
  // With an amount of 5, "10%" passes because 10 is below 100, while a plain "10" is refused
  // because it exceeds 5.
  return percentage ? value < 100 : value <= amount;
}

// The amount is tested first, so the discount is compared with a finite, positive number. Ten
// characters is the width of PRICETAG. A voucher may not start after it ends: 31 days until valid
// with 30 days of life is refused.
bool rule_acceptable(const FreeQrRule& rule) {
  return std::isfinite(rule.amount) && rule.amount > 0 &&
         (!rule.min_amount || (std::isfinite(*rule.min_amount) && *rule.min_amount >= 0)) &&
         disc_acceptable(rule.disc, rule.amount) && is_calendar_date(rule.disc_from) &&
         is_calendar_date(rule.disc_to) && rule.disc_from <= rule.disc_to && !rule.price_tag.empty() &&
         rule.price_tag.size() <= 10 && whole_within(rule.valid_after_day, 0, 999) &&
         whole_within(rule.valid_day, 1, 9999) && rule.valid_after_day <= rule.valid_day;
}

Result<Json> list_attempt(const AccountingDbSettings& settings) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  if (auto ready = sumfreevoucher_table_ensure(*connection); !ready) return std::unexpected(ready.error());
  // The casts shape the reply: ID is stored as NUMERIC(18,4) but is listed as 3 rather than 3.0,
  // and the dates come out as text. ID breaks ties between rules with the same amount.
  auto rows = ardenoacc_query_rows(
      *connection,
      "SELECT CAST(ID AS BIGINT) AS ID, AMOUNT, CAST(DISC AS VARCHAR(20)) AS DISC, CAST(DISCFROM AS VARCHAR(10)) AS "
      "DISCFROM, CAST(DISCTO AS VARCHAR(10)) AS DISCTO, CAST(PRICETAG AS VARCHAR(10)) AS PRICETAG, VALIDAFTERDAY, "
      "VALIDDAY, USEDBYOWNERONLY, MINAMOUNT FROM SUMFREEVOUCHER ORDER BY AMOUNT DESC, ID DESC");
  if (!rows) return std::unexpected(rows.error());
  Json reply = Json::object();
  reply["status"] = 0;
  reply["rows"] = std::move(*rows);
  return reply;
}

// Takes the id by value, so a number chosen in one attempt does not carry over into another.
Result<Json> save_attempt(const AccountingDbSettings& settings, const FreeQrRule& rule, std::int64_t id) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // Runs before the transaction begins, so a table or column added here is not part of what a
  // later failure rolls back.
  if (auto ready = sumfreevoucher_table_ensure(*connection); !ready) return std::unexpected(ready.error());
  if (auto fits = ardenoacc_customer_schema_check(*connection, "SUMFREEVOUCHER", {{"DISC", rule.disc}},
                                                  {{"PRICETAG", rule.price_tag}});
      !fits) {
    return std::unexpected(fits.error());
  }
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  // Every failure below drops the transaction, which rolls it back.
  if (id != 0) {
    // The statement below would insert a row for an unknown id, so an update has to prove first
    // that its rule is still there.
    auto found = ardenoacc_query(*connection, fmt::format("SELECT COUNT(*) FROM SUMFREEVOUCHER WHERE ID={}", id));
    if (!found) return std::unexpected(found.error());
    if (*found == 0) return fail("Free QR Voucher rule no longer exists");
  } else {
    // MAX is null on an empty table; COALESCE turns that into 0 and the first rule gets 1. With 4
    // as the largest number the next is 5.
    auto next = ardenoacc_query(*connection, "SELECT COALESCE(CAST(MAX(ID) AS BIGINT),0)+1 FROM SUMFREEVOUCHER");
    if (!next) return std::unexpected(next.error());
    id = *next;
  }
  // Writes every column of the row, so saving an existing rule without minAmount sets its
  // MINAMOUNT back to 0. The values must stay in the order of the column list.
  const std::string sql = fmt::format(
      "UPDATE OR INSERT INTO SUMFREEVOUCHER (ID,AMOUNT,DISC,DISCFROM,DISCTO,PRICETAG,VALIDAFTERDAY,VALIDDAY,"
      "USEDBYOWNERONLY,MINAMOUNT) VALUES ({},{},{},{},{},{},{},{},{},{}) MATCHING (ID)",
      id, ardenoacc_sql_literal(AccValue::Float(rule.amount)), sql_quote(rule.disc),
      ardenoacc_sql_literal(AccValue::Date(rule.disc_from)), ardenoacc_sql_literal(AccValue::Date(rule.disc_to)),
      sql_quote(rule.price_tag), sql_number_text(rule.valid_after_day), sql_number_text(rule.valid_day),
      rule.owner_only ? "TRUE" : "FALSE", ardenoacc_sql_literal(AccValue::Float(rule.min_amount.value_or(0))));
  if (auto written = ardenoacc_execute(*connection, sql); !written) return std::unexpected(written.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json reply = Json::object();
  reply["status"] = 0;
  reply["id"] = id;
  return reply;
}

Result<Json> delete_rule_attempt(const AccountingDbSettings& settings, std::int64_t id) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  if (auto ready = sumfreevoucher_table_ensure(*connection); !ready) return std::unexpected(ready.error());
  auto deleted = execute_changing(*connection, fmt::format("DELETE FROM SUMFREEVOUCHER WHERE ID={}", id));
  if (!deleted) return std::unexpected(deleted.error());
  return deleted_reply(*deleted);
}

}  // namespace

// Can be called before every use: it changes nothing when the table exists with MINAMOUNT. Apart
// from that column, an existing table is not compared with the layout created here.
Result<void> sumfreevoucher_table_ensure(Connection& connection) {
  auto cache = ardenoacc_table_columns(connection, {"SUMFREEVOUCHER"});
  if (!cache) return std::unexpected(cache.error());
  auto table = cache->find("SUMFREEVOUCHER");
  if (table == cache->end()) {
    return ardenoacc_execute(
        connection,
        "CREATE TABLE SUMFREEVOUCHER (ID NUMERIC(18,4) NOT NULL PRIMARY KEY, AMOUNT NUMERIC(18,4), DISC VARCHAR(20), "
        "DISCFROM DATE, DISCTO DATE, PRICETAG VARCHAR(10), VALIDAFTERDAY NUMERIC(18,4), VALIDDAY NUMERIC(18,4), "
        "USEDBYOWNERONLY BOOLEAN DEFAULT FALSE, MINAMOUNT NUMERIC(18,4))");
  }
  if (!table->second.columns.contains("MINAMOUNT")) {
    // Rows already stored get null in the new column, not 0, and are listed that way until they
    // are saved again.
    return ardenoacc_execute(connection, "ALTER TABLE SUMFREEVOUCHER ADD MINAMOUNT NUMERIC(18,4)");
  }
  return {};
}

Result<Json> free_qr_rules_list(const AccountingDbSettings& settings) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) { return list_attempt(attempt); });
}

Result<Json> free_qr_rule_save_request(const AccountingDbSettings& settings, const Json& body) {
  // The rule is judged before the id, so a body with both wrong gets the rule's message.
  if (!rule_acceptable(free_qr_rule_read(body))) return fail(std::string(rule_refused));
  const std::int64_t id = rule_id_read(body);
  if (id < 0) return fail(std::string(rule_id_refused));
  return free_qr_rule_save(settings, body, id);
}

// Does not check the rule; callers that skip free_qr_rule_save_request must have done so. The body
// is read once, and the attempts share the result.
Result<Json> free_qr_rule_save(const AccountingDbSettings& settings, const Json& body, std::int64_t id) {
  const FreeQrRule rule = free_qr_rule_read(body);
  return ardenoacc_with_fallback(settings,
                                 [&](const AccountingDbSettings& attempt) { return save_attempt(attempt, rule, id); });
}

Result<Json> free_qr_rule_delete_request(const AccountingDbSettings& settings, const Json& body) {
  const std::int64_t id = rule_id_read(body);
  // Unlike saving, 0 is refused here, since it also stands for an id that was missing or
  // unreadable.
  if (id <= 0) return fail(std::string(rule_id_refused));
  return free_qr_rule_delete(settings, id);
}

Result<Json> free_qr_rule_delete(const AccountingDbSettings& settings, std::int64_t id) {
  return ardenoacc_with_fallback(settings,
                                 [&](const AccountingDbSettings& attempt) { return delete_rule_attempt(attempt, id); });
}

}  // namespace vontrel::accounting::loyalty
