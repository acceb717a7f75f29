#pragma once
// What the connected accounting database holds: the columns of its tables
// with their declared text lengths, the column types of one table, and
// probes for tables and columns. Everything here only reads the system
// tables.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

struct TextLength {
  std::uint64_t characters = 0;  // declared length in characters
  std::uint64_t bytes = 0;       // stored length in bytes
  bool operator==(const TextLength&) const = default;
};

struct TableColumns {
  std::set<std::string> columns;                   // trimmed, ASCII upper case
  std::map<std::string, TextLength> text_lengths;  // CHAR and VARCHAR columns only
};

// Table name (trimmed, ASCII upper case) to its columns; a table that does
// not exist has no entry.
using ColumnCache = std::map<std::string, TableColumns>;

struct ColumnType {
  std::int64_t field_type = 0;  // RDB$FIELD_TYPE
  std::int64_t sub_type = 0;    // RDB$FIELD_SUB_TYPE, 0 when null
  std::int64_t length = 0;      // RDB$FIELD_LENGTH in bytes
  bool operator==(const ColumnType&) const = default;
};
using ColumnTypeMap = std::map<std::string, ColumnType>;

// Firebird field type codes the writers act on.
namespace field_type {
inline constexpr std::int64_t smallint = 7;
inline constexpr std::int64_t integer = 8;
inline constexpr std::int64_t float_ = 10;
inline constexpr std::int64_t d_float = 11;
inline constexpr std::int64_t char_ = 14;
inline constexpr std::int64_t bigint = 16;
inline constexpr std::int64_t double_ = 27;
inline constexpr std::int64_t varchar = 37;
inline constexpr std::int64_t blob = 261;
}  // namespace field_type

// Whether the cache holds `column` (upper case) of `table` (upper case).
bool column_cache_has(const ColumnCache& columns, std::string_view table, std::string_view column);

// The cache of the listed tables, read with one query. Failure: "{} | SQL: {}".
Result<ColumnCache> ardenoacc_table_columns(Connection& connection, const std::vector<std::string>& tables);
// Each name upper-cased, single quotes doubled, in single quotes.
std::vector<std::string> quote_table_name_list(const std::vector<std::string>& tables);

// Column types of one table (empty when it does not exist).
Result<ColumnTypeMap> fb_table_columns(Connection& connection, std::string_view table);

// Both of the above for the listed tables from one query, for a writer
// that needs the types of its values and the lengths of its texts: the
// same answers as fb_table_columns for each table (an empty map for a
// missing one) and as ardenoacc_table_columns. Failure: "{} | SQL: {}".
struct TableShapes {
  std::map<std::string, ColumnTypeMap> types;  // by table name as listed, upper case
  ColumnCache columns;
};
Result<TableShapes> ardenoacc_table_shapes(Connection& connection, const std::vector<std::string>& tables);

// Probes; failures carry the client text alone. The first two compare the
// table name as given, the last ignores its case.
Result<bool> ardenoacc_table_names(Connection& connection, std::string_view table);
Result<std::set<std::string>> ardenoacc_column_names(Connection& connection, std::string_view table);
Result<bool> ardenoacc_column_exists(Connection& connection, std::string_view table, std::string_view column);

// The column that holds a document's e-invoice UUID or status: IRBM_UUID and
// IRBM_STATUS become TA_UUID and TA_STATUS where the table has those.
std::string einvoice_column_alias(const std::set<std::string>& columns, std::string_view name);

// True for a name that may stand unquoted in SQL text: [A-Z0-9_$]+ after
// ASCII upper-casing.
bool sql_identifier_ok(std::string_view name);
// The failure text for a name that is not.
Error sql_identifier_error(std::string_view name);

}  // namespace vontrel::accounting
