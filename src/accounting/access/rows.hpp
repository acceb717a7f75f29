#pragma once
// Rows of the accounting database as JSON objects keyed by column name
// (trimmed, ASCII upper case, in select order), and the query helpers that
// produce them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_value.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

using JsonRows = std::vector<Json>;

// The standard JSON form of one value. Text loses its control characters
// other than tab, line feed and carriage return, and is otherwise delivered
// exactly as stored.
Json column_value_json(const ColumnValue& value);
// Appends text as that form holds it: without those control characters.
void append_text_without_controls(std::string& out, std::string_view text);

// Picture text of a value: a data URL, or the empty text. With
// `short_is_absent` a value under 11 characters counts as absent.
std::string column_value_text(const ColumnValue& value, bool short_is_absent);

// The stock item note (DESCRIPTION3) as plain text, whether it is stored as
// text, as bytes or as hexadecimal digits.
std::string item_description3_text(const ColumnValue& value);

// A floating value truncated toward zero into the signed 64-bit range: NaN
// gives 0, values beyond either end the nearest end.
std::int64_t f64_to_i64_truncated(double value);

// The integer in the first column whose trimmed name equals `name` ignoring
// ASCII case: an integer as it is, a float truncated, a text cleaned of
// control characters (tab, line feed and carriage return stay) with double
// quotes made single, trimmed and read as a signed decimal integer. No such
// column, an unreadable text and every other kind: none.
std::optional<std::int64_t> row_column_i64(const Row& row, std::string_view name);

// One row as one object; a later column with an equal key replaces the
// earlier one's value in its place.
Json row_to_object(const Row& row);
// As row_to_object, with DESCRIPTION3 as item_description3_text gives it.
Json row_to_object_description3(const Row& row);
// Text exactly as stored (control characters kept), bytes read as UTF-8
// with bad sequences replaced; the rest in the standard form.
Json row_to_object_for_export(const Row& row);
// Keys trimmed but in their own case, text exactly as stored.
Json row_to_object_keep_case(const Row& row);
// The standard form, but MONTHS, WEEKDAYS, MONTHDAYS and PRICETAGS keep
// their text exactly as stored.
Json row_to_object_v5(const Row& row);
// The rows of one query, each as row_to_object (row_to_object_for_export)
// gives it; the column names are read once for all rows that share them.
JsonRows rows_to_objects(const std::vector<Row>& rows);
JsonRows rows_to_objects_for_export(std::vector<Row> rows);
// Previous-version table rows without the rows that hold no value at all.
JsonRows nonblank_row_objects(const std::vector<Row>& rows);

// Runs the parameterless sql on the connection (in its explicit transaction
// when one is open, else committed at once) and gives each row as
// row_to_object. Failure: "{} | SQL: {}" with the client text and sql.
Result<JsonRows> ardenoacc_query_rows(Connection& connection, std::string_view sql);
// As ardenoacc_query_rows, each row as row_to_object_description3.
Result<JsonRows> ardenoacc_query_rows_collect(Connection& connection, std::string_view sql);
// As ardenoacc_query_rows; a failure gives no rows and is not reported, so
// only for reads whose absence the caller shows as an empty list.
JsonRows ardenoacc_query_rows_or_empty(Connection& connection, std::string_view sql);

// Opens its own connection; a JSON array of rows. Failure: the connection's
// text, or the query's client text without the statement.
Result<Json> ardenoacc_select_json(const AccountingDbSettings& settings, std::string_view sql);

// Executes a parameterless statement (committed at once) and adds the rows
// it changed to `count`. Failure: the client text alone.
Result<void> ardenoacc_query_handle(Connection& connection, std::string_view sql, std::uint64_t& count);

}  // namespace vontrel::accounting
