/*
 * Reads the system clock once and gives that moment the form the LASTMODIFIED column can hold,
 * chosen by the column's type.
 */
#include "accounting/master_data/last_modified_stamp.hpp"

#include <chrono>
#include <cstdint>

namespace vontrel::accounting::master_data {
namespace {

constexpr std::int64_t stamp_timestamp_type = 35;

}  // namespace

std::optional<ParamColumn> last_modified_stamp(const ColumnTypeMap& columns) {
  auto modified = columns.find("LASTMODIFIED");
  if (modified == columns.end()) return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  if (modified->second.field_type != stamp_timestamp_type) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    return ParamColumn{"LASTMODIFIED", static_cast<std::int64_t>(seconds.count())};
  }
  // Rounding down to the day gives midnight UTC, and now minus midnight is the time of day. Both
  // parts come from the same reading, so a call around midnight cannot join one day's date to
  // another day's time.
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(now - day)};
  return ParamColumn{
      "LASTMODIFIED",
      Timestamp{static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<unsigned>(time.hours().count()), static_cast<unsigned>(time.minutes().count()),
                static_cast<unsigned>(time.seconds().count()), 0}};
}

}  // namespace vontrel::accounting::master_data
