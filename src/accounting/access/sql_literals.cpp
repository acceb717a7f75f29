/*
 * Turns values into the SQL text of the accounting statements: quoted strings, numbers, dates,
 * filters and the value list of an INSERT. For an insert, insert_value_entries sends each column
 * through ardenoacc_column_text_fit, which checks or cuts the text and leaves the other kinds to
 * ardenoacc_sql_literal. Notes that go to a column without a text length become bound parameters
 * instead. Column names and generator names are placed in the SQL unquoted, so only texts pass
 * through sql_quote.
 */
#include "accounting/access/sql_literals.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "shared/ascii.hpp"
#include "shared/case_mapping.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

// The search resumes behind the inserted text. Without that, replacing one backslash by two would
// find its own output and never end. from must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Reference columns whose texts are routinely longer than the column and are
// cut instead of refused.
bool cut_to_fit(std::string_view table, std::string_view column) {
  if (table == "SL_CS" || table == "SL_CN") {
    return column == "DOCREF1" || column == "DOCREF2" || column == "DOCREF3";
  }
  if (table == "SL_QT") return column == "DOCREF1" || column == "DOCREF2";
  if (table == "GL_TRANS") return column == "REF2";
  return false;
}

// Cuts only between whole UTF-8 steps. With limits of 10 characters and 10 bytes, six two-byte
// letters give five: the fifth ends at byte 10, and the sixth would end at 12.
std::string fitted_prefix(std::string_view text, std::uint64_t characters, std::optional<std::uint64_t> bytes) {
  std::size_t end = 0;
  std::uint64_t count = 0;
  while (end < text.size() && count < characters) {
    const shared::Utf8Step step = shared::utf8_step(text.substr(end));
    if (bytes && end + step.length > *bytes) break;
    end += step.length;
    ++count;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

// An apostrophe inside the text is doubled, so O'B becomes 'O''B'. The two reserved bytes are for
// the outer quotes.
std::string sql_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// Trimming only decides whether the text is blank. A text that is not blank keeps its outer
// spaces.
std::string sql_quote_or_null(std::string_view text) {
  if (shared::trim(text).empty()) return "NULL";
  return sql_quote(text);
}

std::string sql_date_or_null(std::string_view text) {
  if (shared::trim(text).empty()) return "NULL";
  return fmt::format("CAST({} AS DATE)", sql_quote(text));
}

std::string sql_number_text(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// Tests whether the digits, with the point taken out, fit a signed 64-bit integer. 12.5 counts as
// 125 and fits; 1e19 has 20 digits and does not. The sign is dropped first, so both signs share
// one limit.
bool sql_number_literal_fits(double value) {
  if (!std::isfinite(value)) return false;
  const std::string literal = sql_number_text(value);
  std::string_view text = literal;
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view places = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (places.size() > 128) return false;
  std::string digits(text.substr(0, point));
  digits += places;
  // Leading zeros do not count towards the size: 0.001 gives 0001, of which only the 1 is
  // significant. A value of nothing but zeros fits.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return true;
  const std::string_view significant = std::string_view(digits).substr(first);
  constexpr std::string_view largest = "9223372036854775807";
  // Two digit strings of equal length order as text the way they do as numbers, so no conversion
  // is needed that could overflow.
  return significant.size() < largest.size() || (significant.size() == largest.size() && significant <= largest);
}

// A value that is not finite becomes NULL here, whereas sql_number_text would write 0.
std::string sql_number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return "NULL";
  return sql_number_text(*value);
}

std::string ardenoacc_sql_literal(const AccValue& value) {
  switch (value.kind) {
    case AccValue::Kind::Null:
      return "NULL";
    case AccValue::Kind::Text:
      return sql_quote(value.text);
    case AccValue::Kind::Int:
      return std::to_string(value.integer);
    case AccValue::Kind::GenId:
      // The generator name is inserted as it stands. ardenoacc_column_text_fit tests it as an
      // identifier before coming here, and a direct caller must do the same.
      return fmt::format("GEN_ID({}, 1)", value.text);
    case AccValue::Kind::Float: {
      if (!std::isfinite(value.number)) return "0";
      // Rounds to eight places and then strips the zeros. 10.0 goes from 10.00000000 to 10. and
      // then to 10; the point stops the stripping, so 100 keeps its own zeros.
      std::string text = fmt::format("{:.8f}", value.number);
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
      return text;
    }
    case AccValue::Kind::Bool:
      return value.flag ? "TRUE" : "FALSE";
    case AccValue::Kind::Date: {
      const std::string_view date = shared::trim(value.text);
      if (date.empty()) return "NULL";
      // The first ten characters hold the date of a text such as 2024-05-01 13:45:00, so the time
      // is left off.
      return fmt::format("CAST({} AS DATE)", sql_quote(shared::utf8_prefix(date, 10)));
    }
  }
  return "NULL";
}

Result<void> ardenoacc_column_length_check(const TableColumns& table, std::string_view table_name,
                                           std::string_view column, std::string_view text) {
  const auto it = table.text_lengths.find(std::string(column));
  // No recorded length means no limit. Numeric columns, notes and unknown columns all end here.
  if (it == table.text_lengths.end()) return {};
  const std::uint64_t characters = shared::utf8_count(text);
  if (characters > it->second.characters) {
    return fail(fmt::format("Ardeno Account {}.{}: maximum {} characters, received {}", table_name, column,
                            it->second.characters, characters));
  }
  // Reached only when the character count fits. Letters of several bytes can still exceed the byte
  // limit, as six two-byte letters do in a column of 10 bytes.
  if (text.size() > it->second.bytes) {
    return fail(fmt::format("Ardeno Account {}.{}: maximum {} encoded bytes, received {}", table_name, column,
                            it->second.bytes, text.size()));
  }
  return {};
}

Result<std::string> ardenoacc_column_text_fit(const TableColumns& table, std::string_view table_name,
                                              std::string_view column, const AccValue& value) {
  if (value.kind == AccValue::Kind::GenId && !sql_identifier_ok(value.text)) {
    return std::unexpected(sql_identifier_error(value.text));
  }
  if (value.kind != AccValue::Kind::Text) return ardenoacc_sql_literal(value);
  if (cut_to_fit(table_name, column)) {
    // The ceiling of 50 holds even when the column's length is unknown. A known length can only
    // lower it.
    std::uint64_t characters = 50;
    std::optional<std::uint64_t> bytes;
    const auto it = table.text_lengths.find(std::string(column));
    if (it != table.text_lengths.end()) {
      characters = std::min<std::uint64_t>(characters, it->second.characters);
      bytes = it->second.bytes;
    }
    return sql_quote(fitted_prefix(value.text, characters, bytes));
  }
  auto checked = ardenoacc_column_length_check(table, table_name, column, value.text);
  if (!checked) return std::unexpected(checked.error());
  return sql_quote(value.text);
}

std::string rtf_note_text(std::string_view text) {
  if (text.empty()) return {};
  // Text that is already RTF is kept as it is. Escaping it would show its control words to the
  // reader.
  if (text.starts_with("{\\rtf")) return std::string(text);
  // The order is fixed. Backslashes come first, or those added for braces and line breaks would be
  // doubled. The pair \r\n comes before the single characters, or one line break would turn into
  // two paragraphs.
  std::string body = replace_all(std::string(text), "\\", "\\\\");
  body = replace_all(body, "{", "\\{");
  body = replace_all(body, "}", "\\}");
  body = replace_all(body, "\r\n", "\\par ");
  body = replace_all(body, "\n", "\\par ");
  body = replace_all(body, "\r", "\\par ");
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Segoe UI;}}\\viewkind4\\uc1\\pard\\f0\\fs18 " +
         body + "\\par\r\n}\r\n";
}

// Returns a complete WHERE clause with a leading space, or an empty string when both parts are
// empty, so the result can be appended to a query either way.
std::string sql_code_filter_build(std::string_view column, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> conditions;
  if (!prefix.empty()) conditions.push_back(fmt::format("{} STARTING WITH {}", column, sql_quote(prefix)));
  if (!suffix.empty()) {
    const std::string quoted = sql_quote(suffix);
    // Trailing blanks are trimmed from the column first, or a padded code would end in spaces and
    // never match the suffix.
    conditions.push_back(fmt::format("RIGHT(TRIM(TRAILING FROM {}), CHAR_LENGTH({})) = {}", column, quoted, quoted));
  }
  if (conditions.empty()) return {};
  std::string out = " WHERE " + conditions[0];
  for (std::size_t i = 1; i < conditions.size(); ++i) out += " AND " + conditions[i];
  return out;
}

// Builds a condition that finds a code in any mix of cases by listing the spellings of its
// beginning. It only narrows the rows: longer codes with the same beginning match too, so an exact
// match needs a further comparison.
std::string sql_code_case_ranges(std::string_view column, std::string_view code) {
  // Four letters make at most sixteen ranges, enough to single out a code
  // among codes that share their first letters.
  constexpr int varied_letters = 4;
  while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
  std::string prefix;
  int letters = 0;
  for (const char c : code) {
    // Case variants are made for ASCII letters only, so the prefix ends before the first other
    // character.
    if (static_cast<unsigned char>(c) >= 0x80) break;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Only a fifth letter ends the prefix; digits and signs before it are kept. ABCD12E gives
    // ABCD12.
    if (letter && letters == varied_letters) break;
    if (letter) ++letters;
    prefix += c;
  }
  // With nothing to narrow by, each row has to remain a candidate.
  if (prefix.empty()) return "TRUE";
  std::string out = "(";
  // Each bit of variant sets the case of one letter. Ab-1 has two letters and gives AB-1, aB-1,
  // Ab-1 and ab-1. Characters that are not letters use no bit.
  for (unsigned variant = 0; variant < (1U << letters); ++variant) {
    std::string text = prefix;
    unsigned letter = 0;
    for (char& c : text) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
      const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      c = ((variant >> letter++) & 1U) != 0 ? static_cast<char>(upper - 'A' + 'a') : upper;
    }
    if (variant > 0) out += " OR ";
    out += fmt::format("{} STARTING WITH {}", column, sql_quote(text));
  }
  return out + ")";
}

// One element that is blank or not a string refuses the whole selection. An empty array is
// accepted and gives an empty list, which the caller must handle before writing an IN clause.
Result<std::vector<std::string>> selection_literal_list(const Json& selection, SelectionKind kind) {
  const char* error = kind == SelectionKind::stock_groups ? "Invalid stock group" : "Invalid location";
  std::vector<std::string> literals;
  if (!selection.is_array()) return fail(error);
  for (const Json& element : selection) {
    if (!element.is_string()) return fail(error);
    const std::string_view text = shared::trim(element.get_ref<const std::string&>());
    if (text.empty()) return fail(error);
    literals.push_back(sql_quote(shared::to_upper(text)));
  }
  return literals;
}

Result<std::vector<std::string>> insert_value_entries(const AccRow& row, const TableColumns& table,
                                                      std::string_view table_name, std::vector<SqlParam>& params) {
  std::vector<InsertColumn> columns;
  columns.reserve(row.size());
  // The entries point into row and copy no values, so they are valid only while row is.
  for (const auto& [column, value] : row) columns.push_back({column, &value});
  return insert_value_entries(columns, table, table_name, params);
}

// Returns one entry per column in the given order, so the list lines up with the column names. The
// parameters are appended in the order of their question marks.
Result<std::vector<std::string>> insert_value_entries(std::span<const InsertColumn> columns, const TableColumns& table,
                                                      std::string_view table_name, std::vector<SqlParam>& params) {
  std::vector<std::string> entries;
  entries.reserve(columns.size());
  std::vector<SqlParam> added;
  for (const InsertColumn& entry : columns) {
    const std::string& column = entry.column;
    const AccValue& value = *entry.value;
    // Where DESCRIPTION3 has a text length it is treated like other text columns. Only without one
    // is the note wrapped as RTF and bound as binary data.
    if (shared::eq_ignore_ascii_case(column, "DESCRIPTION3") && value.kind == AccValue::Kind::Text &&
        !table.text_lengths.contains(column)) {
      entries.emplace_back("?");
      if (value.text.empty()) {
        added.emplace_back();
      } else {
        added.emplace_back(Binary{rtf_note_text(value.text)});
      }
      continue;
    }
    auto literal = ardenoacc_column_text_fit(table, table_name, column, value);
    if (!literal) return std::unexpected(literal.error());
    entries.push_back(std::move(*literal));
  }
  // Added only after all columns have succeeded, so a failure leaves the caller's parameters as
  // they were.
  for (SqlParam& param : added) params.push_back(std::move(param));
  return entries;
}

}  // namespace vontrel::accounting
