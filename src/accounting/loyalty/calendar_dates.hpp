#pragma once
// Calendar dates of loyalty requests and rules, in the form year-month-day:
// a year of one to four digits (more only after a sign), a month and a day
// of one or two digits, single hyphens between them, nothing after.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::accounting::loyalty {

// The day, or none when the text has another shape or names no real day.
std::optional<std::chrono::year_month_day> calendar_date_parse(std::string_view text);
bool is_calendar_date(std::string_view text);

// `day` moved by `days`; none when the result leaves the years -9999..9999.
std::optional<std::chrono::year_month_day> calendar_days_after(std::chrono::year_month_day day, std::int64_t days);

// Four-digit year, two-digit month and day ("2024-03-01").
std::string calendar_date_text(std::chrono::year_month_day day);

}  // namespace vontrel::accounting::loyalty
