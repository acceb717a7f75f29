/*
 * Each call here runs one statement on a connection the caller owns and reduces the result to
 * nothing, an integer or a text. Calls that read a value look only at the first column of the
 * first row, and the integer ones share one conversion, so a number that arrives as a double or as
 * text is read too. Transactions are neither begun nor ended here, and no statement is run again
 * after a failure.
 */
#include "accounting/access/statements.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "shared/json_writer.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

Error with_sql(const Error& error, std::string_view sql) {
  // The kind is carried over, so code that tests it gets the same answer as before the SQL was
  // added.
  return Error(fmt::format("{} | SQL: {}", error.message, sql), error.kind);
}

Result<std::int64_t> integer_value(const ColumnValue& value) {
  if (const std::int64_t* integer = value.integer()) return *integer;
  if (const double* floating = value.floating()) {
    // The cast drops the fraction, so 12.9 gives 12. The bound lies just under 2^63 (about
    // 9.223e18), because casting a double beyond the integer's range is undefined behaviour.
    if (std::isfinite(*floating) && std::fabs(*floating) < 9.2e18) return static_cast<std::int64_t>(*floating);
  }
  if (const std::string* text = value.text()) {
    if (auto parsed = shared::parse_i64_text(shared::trim(*text))) return *parsed;
  }
  // NULL ends here as an error, not as 0: a SELECT MAX over an empty table returns one row holding
  // NULL, so ardenoacc_query fails on it although it answers 0 when there is no row.
  const std::string shown = value.is_null() ? std::string("NULL") : shared::to_compact_json(column_value_json(value));
  return fail(fmt::format("error: cannot read {} as an integer", shown));
}

}  // namespace

Result<std::int64_t> ardenoacc_gen_id(Connection& connection, std::string_view generator, std::int64_t step) {
  // The name becomes part of the SQL text, since an identifier cannot be a bound parameter, so it
  // is checked before the text is built.
  if (!sql_identifier_ok(generator)) return std::unexpected(sql_identifier_error(generator));
  // RDB$DATABASE holds one row, so the step is added once. Generators stand outside transaction
  // control: a rollback does not give the number back.
  const std::string sql = fmt::format("SELECT GEN_ID({}, {}) FROM RDB$DATABASE", generator, step);
  auto row = connection.query_one(sql);
  if (!row) return std::unexpected(with_sql(row.error(), sql));
  if (!row->has_value() || (*row)->empty()) return fail(fmt::format("GEN_ID returned no rows for {}", generator));
  auto value = integer_value((**row)[0].value);
  if (!value) return std::unexpected(with_sql(value.error(), sql));
  return value;
}

Result<void> ardenoacc_execute(Connection& connection, std::string_view sql) {
  auto done = connection.execute(sql);
  if (!done) return std::unexpected(with_sql(done.error(), sql));
  return {};
}

Result<void> ardenoacc_execute_conn(Transaction& transaction, std::string_view sql) {
  // This check comes first because the connection may outlive the transaction and would then run
  // the statement outside it.
  if (!transaction.open()) return fail(fmt::format("error: the transaction has already ended | SQL: {}", sql));
  return ardenoacc_execute(transaction.connection(), sql);
}

Result<void> ardenoacc_insert(Connection& connection, const ColumnCache& cache, std::string_view table,
                              const AccRow& row) {
  auto statement = acc_insert_row(cache, table, row);
  // No SQL exists yet when the build fails, so its error goes back without the insert wording.
  if (!statement) return std::unexpected(statement.error());
  auto done = connection.execute(statement->sql, statement->params);
  if (!done) {
    return fail(fmt::format("Insert {} failed: {} | SQL: {}", table, done.error().message, statement->sql),
                done.error().kind);
  }
  return {};
}

Result<std::int64_t> ardenoacc_query(Connection& connection, std::string_view sql) {
  auto row = connection.query_one(sql);
  if (!row) return std::unexpected(with_sql(row.error(), sql));
  if (!row->has_value() || (*row)->empty()) return 0;
  auto value = integer_value((**row)[0].value);
  if (!value) return std::unexpected(with_sql(value.error(), sql));
  return value;
}

Result<std::string> ardenoacc_query_one(Connection& connection, std::string_view sql) {
  auto row = connection.query_one(sql);
  if (!row) return std::unexpected(with_sql(row.error(), sql));
  if (!row->has_value() || (*row)->empty()) return std::string();
  const ColumnValue& value = (**row)[0].value;
  if (value.is_null()) return std::string();
  if (const std::string* text = value.text()) return std::string(shared::trim(*text));
  const Json json = column_value_json(value);
  // A value that JSON holds as a string is returned without its quotes; an integer 42 takes the
  // last line and becomes the text 42.
  if (json.is_string()) return std::string(shared::trim(json.get_ref<const std::string&>()));
  return shared::to_compact_json(json);
}

// The result is dropped on purpose, so the caller cannot tell whether the statement ran.
void ardenoacc_execute_tx(Connection& connection, std::string_view sql) { (void)connection.execute(sql); }

}  // namespace vontrel::accounting
