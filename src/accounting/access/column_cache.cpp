/*
 * Answers what the connected database holds by querying Firebird's system tables: the columns of
 * tables, their types and text lengths, and whether a table or column exists. Each reader sends at
 * most one statement on the caller's connection, and those that return column names fold them to
 * trimmed ASCII upper case. Nothing is kept between calls, so a result shows the schema as it was
 * when read. The last functions work on names alone, without the database.
 */
#include "accounting/access/column_cache.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

std::string trimmed_upper(std::string_view text) { return shared::ascii_upper(shared::trim(text)); }

// A missing key, a null or another kind reads as 0. The JSON library counts an unsigned number as
// an integer too, so the signed test excludes it; unsigned and floating values go through a
// double, and a text is trimmed and parsed as one.
std::int64_t number_field(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) return f64_to_i64_truncated(static_cast<double>(it->get<std::uint64_t>()));
  if (it->is_number_float()) return f64_to_i64_truncated(it->get<double>());
  if (it->is_string()) {
    const auto parsed = shared::parse_f64_text(shared::trim(it->get_ref<const std::string&>()));
    return parsed ? f64_to_i64_truncated(*parsed) : 0;
  }
  return 0;
}

// Null, text and boolean values read as 0, so a system field left NULL needs no case of its own in
// the callers.
std::int64_t integer_of(const ColumnValue& value) {
  if (const std::int64_t* integer = value.integer()) return *integer;
  if (const double* floating = value.floating()) return f64_to_i64_truncated(*floating);
  return 0;
}

std::string text_of(const ColumnValue& value) {
  if (const std::string* text = value.text()) return *text;
  return {};
}

}  // namespace

std::vector<std::string> quote_table_name_list(const std::vector<std::string>& tables) {
  std::vector<std::string> quoted;
  quoted.reserve(tables.size());
  for (const std::string& table : tables) quoted.push_back(sql_quote(shared::ascii_upper(table)));
  return quoted;
}

Result<ColumnCache> ardenoacc_table_columns(Connection& connection, const std::vector<std::string>& tables) {
  ColumnCache cache;
  // An empty list would leave a malformed IN () in the statement, so it is answered without a
  // query.
  if (tables.empty()) return cache;
  // The names are trimmed by the server, so that each crosses the link at
  // its length instead of the column's padded width; the filter compares
  // the stored names as they are, on their index.
  const std::string sql = fmt::format(
      "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), CAST(CASE WHEN F.RDB$FIELD_TYPE IN (14,37) THEN "
      "COALESCE(F.RDB$CHARACTER_LENGTH,0) ELSE 0 END AS INTEGER), CAST(COALESCE(F.RDB$FIELD_LENGTH,0) AS INTEGER) "
      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME=RF.RDB$FIELD_SOURCE WHERE "
      "RF.RDB$RELATION_NAME IN ({})",
      fmt::join(quote_table_name_list(tables), ","));
  auto rows = connection.query(sql);
  // The statement goes into the message, while the kind is carried over unchanged so that a caller
  // can still tell a lost link from a refused statement.
  if (!rows) return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
  for (const Row& row : *rows) {
    if (row.size() < 4) continue;
    TableColumns& table = cache[trimmed_upper(text_of(row[0].value))];
    const std::string column = trimmed_upper(text_of(row[1].value));
    const std::int64_t characters = integer_of(row[2].value);
    const std::int64_t bytes = integer_of(row[3].value);
    // The query gives 0 characters for types other than 14 and 37, so those columns get no text
    // length but still enter the set below. A VARCHAR(40) with four bytes a character is kept as
    // 40 characters and 160 bytes; a negative byte length becomes 0, since the cast to unsigned
    // would make it huge.
    if (characters > 0) {
      table.text_lengths[column] = TextLength{static_cast<std::uint64_t>(characters),
                                              static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes)};
    }
    table.columns.insert(column);
  }
  return cache;
}

Result<TableShapes> ardenoacc_table_shapes(Connection& connection, const std::vector<std::string>& tables) {
  TableShapes shapes;
  // Indexing creates an empty type map for each listed table, so one that does not exist is still
  // found in types, while columns gets an entry only from a row.
  for (const std::string& table : tables) shapes.types[shared::ascii_upper(table)];
  if (tables.empty()) return shapes;
  const std::string sql = fmt::format(
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, "
      "F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME=RF.RDB$FIELD_SOURCE "
      "WHERE RF.RDB$RELATION_NAME IN ({})",
      fmt::join(quote_table_name_list(tables), ","));
  auto rows = connection.query(sql);
  if (!rows) return std::unexpected(Error(fmt::format("{} | SQL: {}", rows.error().message, sql), rows.error().kind));
  for (const Row& row : *rows) {
    if (row.size() < 6) continue;
    const std::string table = trimmed_upper(text_of(row[0].value));
    const std::string column = trimmed_upper(text_of(row[1].value));
    if (column.empty()) continue;
    const std::int64_t type = integer_of(row[2].value);
    const std::int64_t bytes = integer_of(row[4].value);
    shapes.types[table][column] = ColumnType{type, integer_of(row[3].value), bytes};
    TableColumns& cached = shapes.columns[table];
    // The type itself is fetched here, so the text test is made in code instead of in the SELECT.
    const std::int64_t characters = type == field_type::char_ || type == field_type::varchar ? integer_of(row[5].value)
                                                                                             : 0;
    if (characters > 0) {
      cached.text_lengths[column] = TextLength{static_cast<std::uint64_t>(characters),
                                               static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes)};
    }
    cached.columns.insert(column);
  }
  return shapes;
}

Result<ColumnTypeMap> fb_table_columns(Connection& connection, std::string_view table) {
  const std::string name = shared::ascii_upper(table);
  // A blank name becomes the literal NULL: a comparison with NULL is never true, so the query
  // returns no rows and the map stays empty.
  const std::string literal = shared::trim(name).empty() ? std::string("NULL") : sql_quote(name);
  auto rows = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT TRIM(RF.RDB$FIELD_NAME) AS COL, F.RDB$FIELD_TYPE AS FTYPE, F.RDB$FIELD_SUB_TYPE AS FSUB, "
                  "F.RDB$FIELD_LENGTH AS FLENGTH FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                  "RF.RDB$FIELD_SOURCE=F.RDB$FIELD_NAME WHERE RF.RDB$RELATION_NAME={}",
                  literal));
  if (!rows) return std::unexpected(rows.error());
  ColumnTypeMap map;
  for (const Json& row : *rows) {
    const std::string column = shared::ascii_upper(shared::json_text(row, "COL"));
    if (column.empty()) continue;
    // The rows arrive as JSON objects keyed by the aliases in the SELECT, so renaming an alias
    // there without changing it here silently turns its number into 0.
    map[column] = ColumnType{number_field(row, "FTYPE"), number_field(row, "FSUB"), number_field(row, "FLENGTH")};
  }
  return map;
}

Result<bool> ardenoacc_table_names(Connection& connection, std::string_view table) {
  auto rows = connection.query(fmt::format(
      "SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = {}", sql_quote(table)));
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

Result<std::set<std::string>> ardenoacc_column_names(Connection& connection, std::string_view table) {
  auto rows = connection.query(fmt::format(
      "SELECT TRIM(RDB$FIELD_NAME) AS NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = {}", sql_quote(table)));
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> names;
  for (const Row& row : *rows) {
    if (row.empty() || row[0].value.text() == nullptr) continue;
    std::string name = trimmed_upper(*row[0].value.text());
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

Result<bool> ardenoacc_column_exists(Connection& connection, std::string_view table, std::string_view column) {
  auto row = connection.query_one(
      fmt::format("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME) = {} AND "
                  "TRIM(RDB$FIELD_NAME) = {}",
                  sql_quote(shared::ascii_upper(table)), sql_quote(shared::ascii_upper(column))));
  if (!row) return std::unexpected(row.error());
  // A result without a row or a column counts as absent, not as a failure; only a failed query
  // returns an error.
  if (!row->has_value() || (*row)->empty()) return false;
  return integer_of((**row)[0].value) > 0;
}

// The TA_ column wins even when the table has both. Names are compared exactly, so pass the set in
// upper case, as ardenoacc_column_names returns it; any other name comes back unchanged.
std::string einvoice_column_alias(const std::set<std::string>& columns, std::string_view name) {
  if (name == "IRBM_UUID" && columns.contains("TA_UUID")) return "TA_UUID";
  if (name == "IRBM_STATUS" && columns.contains("TA_STATUS")) return "TA_STATUS";
  return std::string(name);
}

bool sql_identifier_ok(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Spelled-out ASCII ranges keep the answer independent of the locale and refuse blanks, quotes
    // and bytes above 127: ST_ITEM passes, ST ITEM fails at its space.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

Error sql_identifier_error(std::string_view name) {
  return Error(fmt::format("Invalid Ardeno Account identifier: {}", name));
}

// Looks up with find, which adds no entry, and answers false for a table not in the cache just as
// for a missing column.
bool column_cache_has(const ColumnCache& columns, std::string_view table, std::string_view column) {
  const auto found = columns.find(std::string(table));
  return found != columns.end() && found->second.columns.contains(std::string(column));
}

}  // namespace vontrel::accounting
