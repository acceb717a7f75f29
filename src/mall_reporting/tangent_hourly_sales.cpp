/*
 * Builds the record of one hour: machine, batch id, date and hour first, then the figures in table
 * order, each as text. The current time is a parameter, so a caller can give several items the
 * same default date and hour.
 */
#include "mall_reporting/tangent_hourly_sales.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::mall_reporting {
namespace {

constexpr std::chrono::seconds malaysia_offset{28'800};

// The figures after the date and hour, with the default of a blank member.
struct HourlyFigure {
  const char* member;
  const char* blank;
};

// The order here is the order in which the members are added to the record.
constexpr HourlyFigure hourly_figures[] = {
    {"receiptcount", "0"},     {"gto", "0.00"},        {"gst", "0.00"},  {"discount", "0.00"},
    {"servicecharge", "0.00"}, {"noofpax", "0"},       {"cash", "0.00"}, {"tng", "0.00"},
    {"visa", "0.00"},          {"mastercard", "0.00"}, {"amex", "0.00"}, {"voucher", "0.00"},
    {"othersamount", "0.00"},
};

}  // namespace

MalaysiaTime malaysia_time_at(std::chrono::system_clock::time_point utc) {
  using namespace std::chrono;
  // The offset is added before the day is cut off, so the date changes at midnight in Malaysia:
  // 17:45 UTC on the 1st becomes 01:45 on the 2nd, hour "01".
  const auto local = floor<seconds>(utc) + malaysia_offset;
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const auto hour = duration_cast<hours>(local - day).count();
  return {fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day())),
          fmt::format("{:02}", hour)};
}

TangentHourlySales tangent_hourly_sales_build(const Json& item, std::string_view tenant_id, const MalaysiaTime& now) {
  std::string date = shared::field_text_or_default(shared::json_text_field(item, "date"), now.date);
  // Done after the default is chosen, so given and current dates both lose their dashes:
  // "2025-03-09" with hour "14" gives batch "202503091400".
  std::erase(date, '-');
  TangentHourlySales sales;
  sales.hour = shared::field_text_or_default(shared::json_text_field(item, "hour"), now.hour);
  sales.batch_id = fmt::format("{}{}00", date, sales.hour);
  sales.record = Json::object();
  sales.record["machineid"] = std::string(tenant_id);
  sales.record["batchid"] = sales.batch_id;
  sales.record["date"] = date;
  sales.record["hour"] = sales.hour;
  for (const HourlyFigure& figure : hourly_figures) {
    sales.record[figure.member] = shared::field_text_or_default(shared::json_text_field(item, figure.member),
                                                                figure.blank);
  }
  sales.record["gstregistered"] = "Y";
  return sales;
}

}  // namespace vontrel::mall_reporting
