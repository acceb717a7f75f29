/*
 * Reads SQL results into JSON tables and takes single values out of them with fixed fallbacks.
 * query_posting_rows produces an object with "columns" and "rows"; the field readers then look up
 * a member of a row without regard to ASCII case and return null, zero or empty text when it is
 * missing or has an unsuitable type. Database failures are reported as errors, except in the
 * settings reader, which answers with empty text. The date and integer helpers keep malformed or
 * very large values within defined results.
 */
#include "roraru_agent/posting_rows.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "roraru_agent/downsync.hpp"
#include "shared/utf8.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// Blobs are read like text, and invalid UTF-8 is replaced, so the result can be written as JSON
// whatever bytes the column holds.
Json posting_column_value(const localdb::Statement& statement, int index) {
  switch (statement.column_type(index)) {
    case localdb::ColumnType::null:
      return nullptr;
    case localdb::ColumnType::integer:
      return statement.column_int64(index);
    case localdb::ColumnType::real: {
      const double value = statement.column_double(index);
      // JSON has no infinity or NaN, so such a value becomes null.
      if (!std::isfinite(value)) return nullptr;
      return value;
    }
    case localdb::ColumnType::text:
    case localdb::ColumnType::blob: {
      const std::vector<std::uint8_t> bytes = statement.column_blob(index);
      return shared::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  return nullptr;
}

// Folds only A to Z, independent of the locale; bytes of non-ASCII characters must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string posting_db_error(std::string_view database_text) {
  return fmt::format("Counter database needs the Ardeno Posting update: {}", database_text);
}

std::string compact_json_text(const Json& value) { return roraru_payload_text(value); }

Result<Json> query_posting_rows(localdb::Connection& db, std::string_view sql, const PostingParams& params) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(posting_db_failure(statement.error().message));
  const std::vector<std::string> names = statement->column_names();
  if (auto bound = localdb::bind_param_values(*statement, params); !bound) {
    return std::unexpected(posting_db_failure(bound.error().message));
  }
  Json rows = Json::array();
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(posting_db_failure(row.error().message));
    if (!*row) break;
    // Tested before a row is added: exactly posting_row_limit rows pass, and one more refuses the
    // whole query instead of returning a shortened table.
    if (rows.size() >= posting_row_limit) return fail("Posting data exceeds the row limit; use a smaller range");
    Json object = Json::object();
    for (std::size_t i = 0; i < names.size(); ++i)
      object[names[i]] = posting_column_value(*statement, static_cast<int>(i));
    rows.push_back(std::move(object));
  }
  Json table = Json::object();
  // The names come from the statement and not from a row, so an empty result still tells which
  // columns it has.
  table["columns"] = names;
  table["rows"] = std::move(rows);
  return table;
}

// A failed query, a missing setting and a value not stored as text all give an empty string, so a
// setting stored as the integer 2 counts as unset.
std::string read_counter_setting(localdb::Connection& db, std::string_view code) {
  auto statement = db.prepare("SELECT VALUE FROM setting_preference WHERE CODE=? COLLATE NOCASE LIMIT 1");
  if (!statement || !statement->bind_text(1, code)) return {};
  auto row = statement->step();
  if (!row || !*row || statement->column_type(0) != localdb::ColumnType::text) return {};
  std::string value = statement->column_text(0);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  const auto bracket = [](char c) { return c == '[' || c == ']'; };
  // Outer blanks go first, then brackets, one pass each: " [2] " becomes "2", but blanks inside
  // the brackets stay.
  std::size_t first = 0;
  std::size_t last = value.size();
  while (first < last && blank(value[first])) ++first;
  while (last > first && blank(value[last - 1])) --last;
  while (first < last && bracket(value[first])) ++first;
  while (last > first && bracket(value[last - 1])) --last;
  return value.substr(first, last - first);
}

bool is_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Indexed like the text, so positions 4 and 7, the hyphens, stay 0 and unused.
  int digits[10] = {};
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return false;
    digits[i] = text[i] - '0';
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const int month = digits[5] * 10 + digits[6];
  const int day = digits[8] * 10 + digits[9];
  if (year < 1900 || month < 1 || month > 12) return false;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month was checked above, so month - 1 stays within the table.
  const int length = month == 2 && leap ? 29 : month_days[month - 1];
  return day >= 1 && day <= length;
}

// Returns a copy of the first member whose name matches. A missing member and a stored null look
// the same to the caller.
Json posting_field(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  for (const auto& [key, member] : value.items()) {
    if (equal_ignoring_ascii_case(key, name)) return member;
  }
  return nullptr;
}

// Accepts numbers and numeric text: "12.50" gives 12.5, while " 12" and "12abc" give 0. A caller
// cannot tell a real zero from an unusable value.
double posting_number(const Json& value, std::string_view name) {
  const Json member = posting_field(value, name);
  if (member.is_number()) return member.get<double>();
  if (!member.is_string()) return 0;
  const std::string& text = member.get_ref<const std::string&>();
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (text.empty() || space(text.front()) || space(text.back())) return 0;
  // Decimal only: strtod would also read hexadecimal.
  if (text.find_first_of("xX") != std::string::npos) return 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The parse must end at the end of the string; otherwise the leading digits of a longer text
  // would pass as a number.
  return end == text.c_str() + text.size() ? parsed : 0;
}

// Numbers are not converted: a numeric member gives empty text.
std::string posting_text(const Json& value, std::string_view name) {
  const Json member = posting_field(value, name);
  return member.is_string() ? member.get<std::string>() : std::string();
}

// Drops the fraction towards zero, so -2.9 becomes -2, and clamps at both ends because casting a
// double outside the 64-bit range is undefined in C++.
std::int64_t posting_integer(double value) {
  if (std::isnan(value)) return 0;
  // As a double this constant rounds up to 2^63, one above the largest integer, so the comparison
  // has to include equality.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Takes the day from a date and time: "2024-05-01 22:00:00" gives "2024-05-01". Without
// must_be_date the first ten bytes are returned whatever they say. The test of byte 10 rejects a
// UTF-8 continuation byte, so the cut cannot split a character.
std::string posting_day_or(const std::string& date_time, const std::string& fallback, bool must_be_date) {
  if (date_time.size() >= 10 &&
      (date_time.size() == 10 || (static_cast<unsigned char>(date_time[10]) & 0xC0) != 0x80)) {
    const std::string day = date_time.substr(0, 10);
    if (!must_be_date || is_iso_date(day)) return day;
  }
  return fallback;
}

}  // namespace vontrel::roraru_agent
