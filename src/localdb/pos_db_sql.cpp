#include "localdb/pos_db_sql.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/product_images.hpp"
#include "shared/ascii.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"

namespace vontrel::localdb {

namespace {

constexpr const char* multiple_statements_text = "Multiple statements provided";
constexpr const char* execute_returned_rows_text = "Execute returned results - did you mean to call query?";

std::string parameter_count_text(std::size_t given, int needed) {
  // The count as far as binding got before the mismatch showed: at most one
  // more than needed.
  std::size_t got = std::min<std::size_t>(given, static_cast<std::size_t>(needed) + 1);
  return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got, needed);
}

// Prepares the first statement and refuses text that holds more SQL after
// it (anything but blanks, semicolons and comments).
Result<Statement> prepare_single(Connection& db, std::string_view sql) {
  std::string_view tail;
  auto stmt = db.prepare_first(sql, tail);
  if (!stmt) return stmt;
  if (!stmt->valid()) return fail("Empty SQL statement");
  while (!tail.empty()) {
    std::string_view next_tail;
    auto next = db.prepare_first(tail, next_tail);
    // SQL that does not even prepare is still more SQL.
    if (!next || next->valid()) return fail(multiple_statements_text);
    if (next_tail.size() >= tail.size()) break;
    tail = next_tail;
  }
  return stmt;
}

}  // namespace

ParamValue json_to_param_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::monostate{};
    case Json::value_t::boolean:
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(number);
      return static_cast<double>(number);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object:
      return shared::to_compact_json(value);
    default:
      return std::monostate{};
  }
}

std::vector<ParamValue> json_params_to_values(const Json& params) {
  std::vector<ParamValue> values;
  if (!params.is_array()) return values;
  values.reserve(params.size());
  for (const auto& element : params) values.push_back(json_to_param_value(element));
  return values;
}

Result<void> bind_param_values(Statement& stmt, const std::vector<ParamValue>& values) {
  const int needed = stmt.parameter_count();
  if (values.size() != static_cast<std::size_t>(needed)) return fail(parameter_count_text(values.size(), needed));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const ParamValue& value = values[i];
    Result<void> bound;
    if (std::holds_alternative<std::monostate>(value)) {
      bound = stmt.bind_null(index);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      bound = stmt.bind_int64(index, *number);
    } else if (const auto* real = std::get_if<double>(&value)) {
      bound = stmt.bind_double(index, *real);
    } else {
      bound = stmt.bind_text(index, std::get<std::string>(value));
    }
    if (!bound) return bound;
  }
  return {};
}

Json column_json(const Statement& stmt, int index) {
  switch (stmt.column_type(index)) {
    case ColumnType::integer:
      return stmt.column_int64(index);
    case ColumnType::real: {
      double value = stmt.column_double(index);
      if (!std::isfinite(value)) return nullptr;
      return value;
    }
    case ColumnType::text:
      return shared::utf8_lossy(stmt.column_text(index));
    case ColumnType::blob: {
      // Kept as bytes, written as the array of their values.
      return Json::binary(stmt.column_blob(index));
    }
    case ColumnType::null:
    default:
      return nullptr;
  }
}

namespace {

// Damage of the file met on the way answers the damaged-file text alone,
// never behind the wording of the statement that met it.
template <class Value>
Result<Value> damage_answered_alone(Connection& db, Result<Value> result) {
  auto damage = db.damage_answer_take();
  if (result || !damage) return result;
  return fail(std::move(*damage));
}

Result<QueryRows> query_rows(Connection& db, std::string_view sql, const std::vector<ParamValue>& values) {
  auto stmt = prepare_single(db, sql);
  if (!stmt) return fail(fmt::format("SQLite query prepare failed: {}; SQL: {}", stmt.error().message, sql));
  const std::vector<std::string> names = stmt->column_names();
  if (auto bound = bind_param_values(*stmt, values); !bound)
    return fail(fmt::format("SQLite query failed: {}; SQL: {}", bound.error().message, sql));
  QueryRows result{names, {}};
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(fmt::format("SQLite row read failed: {}", row.error().message));
    if (!*row) break;
    Json object = Json::object();
    // A repeated column name keeps the first one's place and the last value.
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
      object[names[static_cast<std::size_t>(i)]] = column_json(*stmt, i);
    result.rows.push_back(std::move(object));
  }
  return result;
}

}  // namespace

Result<QueryRows> pos_db_query_rows(Connection& db, std::string_view sql, const std::vector<ParamValue>& values) {
  (void)db.damage_answer_take();
  return damage_answered_alone(db, query_rows(db, sql, values));
}

Result<void> run_sql_batch(Connection& db, std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    std::string_view tail;
    auto stmt = db.prepare_first(rest, tail);
    if (!stmt) return std::unexpected(stmt.error());
    if (stmt->valid()) {
      // SQLite would run an unbound placeholder as NULL; nothing was given
      // for it, so that would store a value nobody sent.
      if (stmt->parameter_count() > 0) return fail(parameter_count_text(0, stmt->parameter_count()));
      if (auto done = stmt->run(); !done) return done;
    }
    if (tail.size() >= rest.size()) break;
    rest = tail;
  }
  return {};
}

namespace {

ExecuteResult execute_result_of(const Connection& db) {
  return ExecuteResult{static_cast<std::uint64_t>(db.changes()), db.last_insert_rowid()};
}

// Outcome of the single-statement attempt without values.
enum class Attempt { done, not_run, ran_and_failed };

}  // namespace

Result<void> execute_with_values(Connection& db, std::string_view sql, const std::vector<ParamValue>& values) {
  auto stmt = prepare_single(db, sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_param_values(*stmt, values); !bound) return bound;
  // A writing statement that returns rows (RETURNING) makes its changes on
  // its first step; refusing it after that would report a failure for work
  // that happened, so it is refused before it runs.
  if (stmt->column_count() > 0 && !stmt->read_only()) return fail(execute_returned_rows_text);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (*row) return fail(execute_returned_rows_text);
  return {};
}

namespace {

Result<ExecuteResult> execute_sql(Connection& db, std::string_view sql, const std::vector<ParamValue>& values) {
  if (!values.empty()) {
    if (auto done = execute_with_values(db, sql, values); !done)
      return fail(fmt::format("SQLite execute failed: {}; SQL: {}", done.error().message, sql));
    return execute_result_of(db);
  }

  // Without values: one statement first; text that is not one runnable
  // statement goes through the batch. A statement that has started running
  // is finished here and never handed to the batch, so it runs exactly once.
  std::string first_error;
  Attempt attempt = Attempt::not_run;
  {
    auto stmt = prepare_single(db, sql);
    if (!stmt) {
      first_error = stmt.error().message;
    } else if (stmt->parameter_count() > 0) {
      first_error = parameter_count_text(0, stmt->parameter_count());
    } else {
      // Rows are ignored: the statement runs to its end once.
      auto done = stmt->run();
      if (done) {
        attempt = Attempt::done;
      } else {
        first_error = done.error().message;
        attempt = Attempt::ran_and_failed;
      }
    }
  }
  if (attempt == Attempt::done) return execute_result_of(db);
  if (attempt == Attempt::ran_and_failed)
    return fail(fmt::format("SQLite execute failed: {}; SQL: {}", first_error, sql));
  if (auto batch = run_sql_batch(db, sql); !batch)
    return fail(
        fmt::format("SQLite execute failed: {}; batch failed: {}; SQL: {}", first_error, batch.error().message, sql));
  return execute_result_of(db);
}

}  // namespace

Result<ExecuteResult> pos_db_execute_sql(Connection& db, std::string_view sql, const std::vector<ParamValue>& values) {
  const bool outside_a_transaction = db.autocommit();
  (void)db.damage_answer_take();
  auto result = damage_answered_alone(db, execute_sql(db, sql, values));
  // A transaction this call began ("BEGIN; INSERT ...; COMMIT" whose INSERT
  // failed) ends with the call, so the next save can begin its own once the
  // cause is gone; one the caller opened before stays the caller's.
  if (!result && outside_a_transaction && !db.autocommit()) (void)db.exec("ROLLBACK");
  return result;
}

bool sql_names_item_picture(std::string_view sql) {
  return shared::ascii_lower(sql).find("st_item_picture") != std::string::npos;
}

Result<QueryRows> pos_db_query(LocalDb& local_db, const std::string& sql, const std::vector<ParamValue>& values) {
  auto guard = hold_shared_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  Connection& db = guard->connection();
  if (sql_names_item_picture(sql)) {
    // The photo view follows the setting; a failure here shows up in the
    // query itself when it matters.
    (void)product_images_sync_view(db, pos_db_path(local_db));
  }
  return pos_db_query_rows(db, sql, values);
}

Result<ExecuteResult> pos_db_execute(LocalDb& local_db, const std::string& sql, const std::vector<ParamValue>& values) {
  auto guard = hold_shared_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  Connection& db = guard->connection();
  if (!sql_names_item_picture(sql)) return pos_db_execute_sql(db, sql, values);
  if (!db.autocommit()) {
    // The front end's own transaction: the statement joins it; the front end
    // commits or rolls back.
    if (auto synced = product_images_sync_view(db, pos_db_path(local_db)); !synced)
      return fail(fmt::format("Product photo storage unavailable: {}", synced.error().message));
    return pos_db_execute_sql(db, sql, values);
  }
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto rollback = [&db] { (void)db.exec("ROLLBACK"); };
  if (auto synced = product_images_sync_view(db, pos_db_path(local_db)); !synced) {
    rollback();
    return fail(fmt::format("Product photo storage unavailable: {}", synced.error().message));
  }
  auto result = pos_db_execute_sql(db, sql, values);
  if (!result) {
    rollback();
    return std::unexpected(result.error());
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    rollback();
    return std::unexpected(committed.error());
  }
  return result;
}

}  // namespace vontrel::localdb
