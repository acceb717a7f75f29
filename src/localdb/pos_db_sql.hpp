#pragma once
// The front end's own SQL on a SQLite connection: rows as JSON, statements
// with JSON parameters.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::localdb {

struct LocalDb;

// One bound value: NULL, integer, real or text.
using ParamValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// null -> NULL; booleans -> 1/0; integers in the signed range -> integer;
// larger unsigned integers -> nearest real; other numbers -> real; strings ->
// text; arrays and objects -> their compact JSON text.
ParamValue json_to_param_value(const Json& value);
// A `params` list (null or absent means none) converted element by element.
std::vector<ParamValue> json_params_to_values(const Json& params);

// Binds the values by position; their number must equal the statement's
// parameter count exactly.
Result<void> bind_param_values(Statement& stmt, const std::vector<ParamValue>& values);

// The value of one result column as JSON (REAL infinities and NaN as null,
// TEXT decoded lossily, BLOB as its bytes, which the compact writer writes
// as an array of byte values).
Json column_json(const Statement& stmt, int index);

// The rows of one statement: each row an object of its columns' values.
struct QueryRows {
  std::vector<std::string> columns;
  std::vector<Json> rows;
};

// The rows of one statement; more SQL after it is refused.
Result<QueryRows> pos_db_query_rows(Connection& db, std::string_view sql, const std::vector<ParamValue>& values);

struct ExecuteResult {
  std::uint64_t changes = 0;
  std::int64_t last_insert_rowid = 0;
};
// Runs a statement that changes data. Without values, text holding several
// statements runs as a batch; no statement is ever run twice.
Result<ExecuteResult> pos_db_execute_sql(Connection& db, std::string_view sql, const std::vector<ParamValue>& values);

// Runs one statement with its values (count must match); a statement that
// returns rows is refused. The error is SQLite's or the library's text.
Result<void> execute_with_values(Connection& db, std::string_view sql, const std::vector<ParamValue>& values);

// Runs every statement of the text in turn, rows ignored, stopping at the
// first failure. A statement with parameter placeholders is refused: there is
// nothing to bind to them.
Result<void> run_sql_batch(Connection& db, std::string_view sql);

// Bodies of the front end's query and execute commands on the shared
// connection (the command converts `params` with json_params_to_values).
Result<QueryRows> pos_db_query(LocalDb& local_db, const std::string& sql, const std::vector<ParamValue>& values);
Result<ExecuteResult> pos_db_execute(LocalDb& local_db, const std::string& sql, const std::vector<ParamValue>& values);

// True when the ASCII-lower-cased SQL names the product photo table.
bool sql_names_item_picture(std::string_view sql);

}  // namespace vontrel::localdb
