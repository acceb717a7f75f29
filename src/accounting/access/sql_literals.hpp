#pragma once
// Values written into accounting SQL text as literals, text fitted to its
// column, the RTF form of notes, and code filters.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

struct TableColumns;

// A typed value rendered as an SQL literal.
struct AccValue {
  enum class Kind { Null, Text, Int, GenId, Float, Bool, Date };
  Kind kind = Kind::Null;
  std::string text;  // Text, the generator name of GenId, the date text of Date
  std::int64_t integer = 0;
  double number = 0;
  bool flag = false;

  static AccValue Null() { return {}; }
  static AccValue Text(std::string value) { return {Kind::Text, std::move(value)}; }
  static AccValue Int(std::int64_t value) { return {Kind::Int, {}, value}; }
  static AccValue GenId(std::string generator) { return {Kind::GenId, std::move(generator)}; }
  static AccValue Float(double value) { return {Kind::Float, {}, 0, value}; }
  static AccValue Bool(bool value) { return {Kind::Bool, {}, 0, 0, value}; }
  static AccValue Date(std::string value) { return {Kind::Date, std::move(value)}; }
  bool operator==(const AccValue&) const = default;
};

// A row for the INSERT builder: (column name, value) pairs in order.
using AccRow = std::vector<std::pair<std::string, AccValue>>;

// The text between single quotes, each quote doubled: safe for any bytes
// under character set NONE, the only escape Firebird literals need.
std::string sql_quote(std::string_view text);
// NULL for a text that is empty after trimming, else sql_quote of it untrimmed.
std::string sql_quote_or_null(std::string_view text);
// NULL for a blank text, else CAST('text' AS DATE); the text is not checked
// here, so a bad date fails when the statement runs.
std::string sql_date_or_null(std::string_view text);
// Shortest decimal that reads back as the value, never in exponent form;
// 0 for a value that is not finite.
std::string sql_number_text(double value);
// NULL for none and for a value that is not finite.
std::string sql_number_or_null(std::optional<double> value);
// Whether sql_number_text writes the value as a literal the database reads
// back as that value: finite, its digits together within a signed 64-bit
// integer and at most 128 decimal places. A longer literal is refused as
// an unknown token or read as another number.
bool sql_number_literal_fits(double value);

// A GenId is written with its generator name as given: names from outside
// the code go through ardenoacc_column_text_fit, which checks them.
std::string ardenoacc_sql_literal(const AccValue& value);

// Characters first, then encoded bytes, against the column's declared length.
Result<void> ardenoacc_column_length_check(const TableColumns& table, std::string_view table_name,
                                           std::string_view column, std::string_view text);
// The literal of one INSERT value: reference columns are cut to fit, other
// texts must fit their column.
Result<std::string> ardenoacc_column_text_fit(const TableColumns& table, std::string_view table_name,
                                              std::string_view column, const AccValue& value);

// A plain note as the RTF body the accounting product keeps; RTF and the
// empty text pass unchanged.
std::string rtf_note_text(std::string_view text);

// " WHERE ..." for a code prefix and suffix, or the empty text when both are
// empty. Both are quoted; `column` goes in as written, so it must come
// from the code, never from a request.
std::string sql_code_filter_build(std::string_view column, std::string_view prefix, std::string_view suffix);

// A condition that keeps every row whose `column` equals `code` in any ASCII
// letter case, written as index ranges on the case variants of the code's
// first letters, so a case-insensitive match (UPPER(column)=...) beside it
// reads a few rows instead of the table. "TRUE" when the code starts with
// a character outside ASCII.
std::string sql_code_case_ranges(std::string_view column, std::string_view code);

// A stock group or location selection (a JSON array of texts) as quoted,
// trimmed, upper-case literals. Anything else, or a blank element, fails
// with "Invalid stock group" or "Invalid location".
enum class SelectionKind { stock_groups, locations };
Result<std::vector<std::string>> selection_literal_list(const Json& selection, SelectionKind kind);

// The VALUES entries of an INSERT: DESCRIPTION3 as an RTF BLOB parameter
// where the table keeps it as a BLOB (appended to params, which the caller
// passes with the statement), everything else as fitted literals. Errors
// of ardenoacc_column_text_fit.
Result<std::vector<std::string>> insert_value_entries(const AccRow& row, const TableColumns& table,
                                                      std::string_view table_name, std::vector<SqlParam>& params);

// A column an INSERT writes: its name as written and the row's value, which
// outlives it. A row's columns taken this way are not copied.
struct InsertColumn {
  std::string column;
  const AccValue* value = nullptr;
};
Result<std::vector<std::string>> insert_value_entries(std::span<const InsertColumn> columns, const TableColumns& table,
                                                      std::string_view table_name, std::vector<SqlParam>& params);

}  // namespace vontrel::accounting
