#pragma once
// One hour of a tenant's sales as the Tangent 360 service takes it, built
// from an hourly item of the request with the defaults of a blank member.
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/json.hpp"

namespace vontrel::mall_reporting {

// The calendar in Malaysia (UTC + 8 hours, whatever the computer's zone).
struct MalaysiaTime {
  std::string date;  // "%Y-%m-%d"
  std::string hour;  // "%H", two digits
};

MalaysiaTime malaysia_time_at(std::chrono::system_clock::time_point utc);

struct TangentHourlySales {
  std::string hour;      // as given, or the current hour
  std::string batch_id;  // date without "-", hour, "00"
  Json record;           // every member a JSON string, in the service's order
};

// The item's members are read as text and trimmed; a blank one takes its
// default (today, the current hour, "0" counts, "0.00" amounts).
TangentHourlySales tangent_hourly_sales_build(const Json& item, std::string_view tenant_id, const MalaysiaTime& now);

}  // namespace vontrel::mall_reporting
