/*
 * Reads, checks, moves and writes calendar dates on top of std::chrono. Text is split at its
 * hyphens, each part is read as a bounded number, and the calendar then decides whether the day
 * exists. Failures come back as an empty optional, with no exception and no reason given.
 */
#include "accounting/loyalty/calendar_dates.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vontrel::accounting::loyalty {
namespace {

constexpr int calendar_year_limit = 9999;
constexpr std::int64_t calendar_days_limit = 8'000'000;  // beyond any two days of the year range

// Reads the whole part or nothing: "1x" stops before its end and is refused. The length cap, at
// most six here, also keeps the number well inside int.
std::optional<int> date_part(std::string_view part, std::size_t max_digits) {
  if (part.empty() || part.size() > max_digits) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::chrono::year_month_day> calendar_date_parse(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  bool signed_year = false;
  // The sign is taken off first, because a leading '-' would otherwise be found as the first
  // separator.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    signed_year = true;
    rest.remove_prefix(1);
  }
  const std::size_t first = rest.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view year_text = rest.substr(0, first);
  for (char c : year_text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto year = date_part(year_text, signed_year ? 6 : 4);
  const auto month = date_part(rest.substr(first + 1, second - first - 1), 2);
  const auto day = date_part(rest.substr(second + 1), 2);
  // The day part may still carry a minus, as in "2024-01--5", which reads as -5 and is stopped
  // here before the cast to unsigned.
  if (!year || !month || !day || *month < 1 || *day < 1) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{negative ? -*year : *year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // Catches what the digit limits let through, such as month 13 or 30 February.
  if (!date.ok()) return std::nullopt;
  return date;
}

bool is_calendar_date(std::string_view text) { return calendar_date_parse(text).has_value(); }

std::optional<std::chrono::year_month_day> calendar_days_after(std::chrono::year_month_day day, std::int64_t days) {
  // Refusing huge distances first keeps the addition below from overflowing. 2024-01-31 moved by
  // 30 gives 2024-03-01, as February 2024 has 29 days.
  if (days > calendar_days_limit || days < -calendar_days_limit) return std::nullopt;
  const std::chrono::year_month_day moved{std::chrono::sys_days{day} + std::chrono::days{days}};
  const int year = static_cast<int>(moved.year());
  if (!moved.ok() || year < -calendar_year_limit || year > calendar_year_limit) return std::nullopt;
  return moved;
}

std::string calendar_date_text(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

}  // namespace vontrel::accounting::loyalty
