#include "accounting/loyalty/member_points.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/calendar_dates.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/text_tests.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {
namespace {

constexpr double points_limit = 9'999'999;
constexpr double three_decimals_tolerance = 1e-9;

// A number of any JSON kind, or a text that reads as one once trimmed; 0
// for anything else.
double number_or_text(const Json& body, std::string_view key) { return shared::json_f64(body, key); }

// The strict yyyy-mm-dd form, naming a real day.
bool calendar_date(std::string_view text) { return shared::is_iso_date_text(text) && is_calendar_date(text); }

bool has_at_most_three_decimals(double points) {
  return std::fabs(points - std::round(points * 1000) / 1000) < three_decimals_tolerance;
}

Result<Json> balance_attempt(const AccountingDbSettings& settings, const Json& body) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  const std::string code = shared::json_field_text(body, "code");
  // A row whose CANCELLED is NULL is not cancelled: it counts here as it
  // does in the voucher checks and the redemption rules.
  const std::string sql = fmt::format(
      "SELECT CAST(SUM(POINTS) AS DOUBLE PRECISION) AS TOTAL_POINTS FROM SL_PT WHERE CODE={} AND "
      "COALESCE(CANCELLED,FALSE)=FALSE",
      sql_quote_or_null(code));
  auto rows = ardenoacc_query_rows(*connection, sql);
  if (!rows) return std::unexpected(rows.error());
  double balance = 0;
  if (!rows->empty()) balance = shared::json_f64(rows->front(), "TOTAL_POINTS");
  Json reply = Json::object();
  reply["status"] = 0;
  reply["balance"] = balance;
  return reply;
}

Result<Json> adjustment_attempt(const AccountingDbSettings& settings, const PointAdjustment& adjustment) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto cache = ardenoacc_table_columns(*connection, {"SL_PT"});
  if (!cache) return std::unexpected(cache.error());
  auto transaction = Transaction::begin(*connection);
  if (!transaction) return std::unexpected(transaction.error());
  // Every failure below drops the transaction, which rolls it back.
  auto customers = ardenoacc_query(
      *connection, fmt::format("SELECT COUNT(*) FROM AR_CUSTOMER WHERE CODE={}", sql_quote(adjustment.code)));
  if (!customers) return std::unexpected(customers.error());
  if (*customers == 0) return fail("Customer no longer exists in Ardeno Account");
  auto key = ardenoacc_gen_id(*connection, "SL_PT", 1);
  if (!key) return std::unexpected(key.error());
  const std::string docno = point_adjustment_number(*key);
  auto taken = ardenoacc_query(*connection, fmt::format("SELECT COUNT(*) FROM SL_PT WHERE DOCNO={}", sql_quote(docno)));
  if (!taken) return std::unexpected(taken.error());
  if (*taken > 0) return fail("Generated point adjustment number already exists");
  const AccRow row{
      {"DOCKEY", AccValue::Int(*key)},
      {"DOCNO", AccValue::Text(docno)},
      {"DOCDATE", AccValue::Date(adjustment.date)},
      {"CODE", AccValue::Text(adjustment.code)},
      {"COMPANYNAME", AccValue::Text(adjustment.company_name)},
      {"POINTS", AccValue::Float(adjustment.points)},
      {"FROMDOCTYPE", AccValue::Text("AP")},
      {"FROMDOCNO", AccValue::Text(docno)},
      {"FROMDOCDATE", AccValue::Date(adjustment.date)},
      {"FROMDOCAMT", AccValue::Float(0)},
      {"DESCRIPTION", AccValue::Text(adjustment.description)},
      {"REMARK1", AccValue::Text(adjustment.remark)},
      {"REMARK3", AccValue::Text(adjustment.created_by)},
      {"CANCELLED", AccValue::Bool(false)},
      {"ROWVER", AccValue::Int(0)},
  };
  if (auto inserted = ardenoacc_insert(*connection, *cache, "SL_PT", row); !inserted) {
    return std::unexpected(inserted.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  Json reply = Json::object();
  reply["status"] = 0;
  reply["docno"] = docno;
  return reply;
}

}  // namespace

Result<Json> member_point_balance(const AccountingDbSettings& settings, const Json& body) {
  return ardenoacc_with_fallback(settings,
                                 [&](const AccountingDbSettings& attempt) { return balance_attempt(attempt, body); });
}

Result<PointAdjustment> point_adjustment_read(const Json& body) {
  PointAdjustment adjustment{
      .code = shared::json_field_text(body, "code"),
      .date = shared::json_field_text(body, "date"),
      .company_name = shared::json_field_text(body, "companyName"),
      .points = number_or_text(body, "points"),
      .description = shared::json_field_text(body, "description"),
      .remark = shared::json_field_text(body, "remark"),
      .created_by = shared::json_field_text(body, "createdBy"),
  };
  const double points = adjustment.points;
  const bool valid = !adjustment.code.empty() && adjustment.code.size() <= 10 &&
                     adjustment.company_name.size() <= 100 && adjustment.description.size() <= 200 &&
                     adjustment.remark.size() <= 200 && adjustment.created_by.size() <= 50 &&
                     calendar_date(adjustment.date) && std::isfinite(points) && has_at_most_three_decimals(points) &&
                     points != 0 && std::fabs(points) <= points_limit;
  if (!valid) return fail("Invalid point adjustment details");
  return adjustment;
}

Result<Json> point_adjustment_save_request(const AccountingDbSettings& settings, const Json& body) {
  auto adjustment = point_adjustment_read(body);
  if (!adjustment) return std::unexpected(adjustment.error());
  return point_adjustment_save(settings, *adjustment);
}

Result<Json> point_adjustment_save(const AccountingDbSettings& settings, const PointAdjustment& adjustment) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return adjustment_attempt(attempt, adjustment); });
}

std::string point_adjustment_number(std::int64_t generator_value) { return fmt::format("AP{:010}", generator_value); }

}  // namespace vontrel::accounting::loyalty
