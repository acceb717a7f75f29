/*
 * Runs SQL for bill posting along two paths: through a statement batch, or straight on a
 * transaction's connection. Batch failures are returned through helpers that take the batch, the
 * error and the SQL, while the connection queries append the SQL to the error themselves. Scalar
 * queries reduce a result to the first column of its first row, then convert that to an integer, a
 * flag or trimmed text. Detail inserts add a generator-drawn key to each row and hand back the
 * keys the database returns, grouping neighbouring inserts into one block where the batch allows
 * it.
 */
#include "accounting/bill_posting/statement_runners.hpp"

#include <fmt/format.h>

#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// The error kind is carried over unchanged, so callers can still branch on it after the text has
// grown.
Error with_sql(const Error& error, std::string_view sql) {
  return Error(fmt::format("{} | SQL: {}", error.message, sql), error.kind);
}

// The first column of a row, or none for no row or an empty one.
const ColumnValue* first_value(const std::optional<Row>& row) {
  if (!row || row->empty()) return nullptr;
  return &row->front().value;
}

// No value and SQL null both give none, which leaves each caller to choose between an error and a
// default.
std::optional<std::int64_t> integer_of(const ColumnValue* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (const std::int64_t* integer = value->integer()) return *integer;
  if (const double* floating = value->floating()) return f64_to_i64_truncated(*floating);
  if (const bool* flag = value->boolean()) return *flag ? 1 : 0;
  // Kinds not handled above, such as text, go through the row reader, which looks columns up by
  // name, hence the one-column row named V.
  return row_column_i64(Row{Column{"V", *value}}, "V");
}

}  // namespace

// GEN_ID adds the step and returns the new value: with the generator at 100 and a step of 10 the
// result is 110. A step of 0 reads the current value without moving it.
Result<std::int64_t> ardenoacc_gen_id_batch(PostingStatementBatch& batch, std::string_view generator,
                                            std::int64_t step) {
  // The name becomes part of the SQL text, since an identifier cannot be a bound parameter, so it
  // must be checked before formatting.
  if (!sql_identifier_ok(generator)) return std::unexpected(sql_identifier_error(generator));
  const std::string sql = fmt::format("SELECT GEN_ID({}, {}) FROM RDB$DATABASE", generator, step);
  auto row = batch.query_first_row(sql);
  if (!row) return std::unexpected(batch_failure_naming(batch, row.error(), sql));
  auto value = integer_of(first_value(*row));
  // A null value ends here too, as the conversion gives none for it; no default key is made up.
  if (!value) return fail(fmt::format("GEN_ID returned no rows for {}", generator));
  return *value;
}

Result<BatchStatementOutcome> ardenoacc_execute_batch(PostingStatementBatch& batch, std::string_view sql) {
  auto done = batch.execute(sql);
  if (!done) return std::unexpected(batch_failure_naming(batch, done.error(), sql));
  return done;
}

// No row, an empty row and a null all read as 0, so callers cannot tell them from a stored 0.
Result<std::int64_t> ardenoacc_query_batch(PostingStatementBatch& batch, std::string_view sql) {
  auto row = batch.query_first_row(sql);
  if (!row) return std::unexpected(batch_failure_naming(batch, row.error(), sql));
  return integer_of(first_value(*row)).value_or(0);
}

namespace {

// The detail INSERT of the row, its DTLKEY drawn from the generator and
// returned.
Result<InsertStatement> detail_insert_statement(const ColumnCache& cache, std::string_view table, AccRow row,
                                                std::string_view generator) {
  if (!sql_identifier_ok(generator)) return std::unexpected(sql_identifier_error(generator));
  // The row is held by value, so the added key column does not reach the caller's data unless the
  // row was moved in.
  row.emplace_back("DTLKEY", AccValue::GenId(std::string(generator)));
  auto statement = acc_insert_row(cache, table, row);
  if (!statement) return std::unexpected(statement.error());
  statement->sql += batch_limits::returning_suffix;
  return statement;
}

}  // namespace

Result<std::int64_t> detail_insert_returning_dtlkey(PostingStatementBatch& batch, const ColumnCache& cache,
                                                    std::string_view table, AccRow row, std::string_view generator) {
  auto statement = detail_insert_statement(cache, table, std::move(row), generator);
  if (!statement) return std::unexpected(statement.error());
  auto key = batch.execute_returning(statement->sql, statement->params);
  if (!key) return std::unexpected(batch_insert_failure(batch, table, key.error(), statement->sql));
  return key;
}

// Every statement is built before the first is sent, so a row that cannot be built fails the call
// with nothing executed. Empty input returns an empty list without touching the batch.
Result<std::vector<std::int64_t>> detail_inserts_returning_dtlkeys(PostingStatementBatch& batch,
                                                                   const ColumnCache& cache, std::string_view table,
                                                                   std::vector<AccRow> rows,
                                                                   std::string_view generator) {
  std::vector<InsertStatement> statements;
  std::vector<std::string> texts;
  statements.reserve(rows.size());
  texts.reserve(rows.size());
  for (AccRow& row : rows) {
    auto statement = detail_insert_statement(cache, table, std::move(row), generator);
    if (!statement) return std::unexpected(statement.error());
    // The text is copied before the statement is moved away; both lists share indexes, and the
    // block call needs the texts side by side as strings.
    texts.push_back(statement->sql);
    statements.push_back(std::move(*statement));
  }
  std::vector<std::int64_t> keys;
  keys.reserve(statements.size());
  std::size_t next = 0;
  while (next < statements.size()) {
    const InsertStatement& first = statements[next];
    // A statement that cannot join a block is sent alone, together with its parameters.
    if (!batch.returning_joins_block(first.sql, first.params)) {
      auto key = batch.execute_returning(first.sql, first.params);
      if (!key) return std::unexpected(batch_insert_failure(batch, table, key.error(), first.sql));
      keys.push_back(*key);
      ++next;
      continue;
    }
    // Extends the run up to the next statement that cannot join. With five statements where only
    // index 2 cannot, the loop sends 0 and 1 as a block, 2 alone, then 3 and 4 as a block.
    std::size_t end = next + 1;
    while (end < statements.size() && batch.returning_joins_block(statements[end].sql, statements[end].params)) ++end;
    auto sent = batch.execute_returning_block(std::span<const std::string>(texts).subspan(next, end - next));
    // A failed block is reported with the SQL of its first statement, whichever one in the run
    // caused it.
    if (!sent) return std::unexpected(batch_insert_failure(batch, table, sent.error(), first.sql));
    keys.insert(keys.end(), sent->begin(), sent->end());
    // Advances by the keys received rather than by the run length, keeping the position equal to
    // the number of keys collected.
    next += sent->size();
  }
  return keys;
}

Result<std::int64_t> ardenoacc_query_conn(Transaction& transaction, std::string_view sql) {
  auto row = transaction.connection().query_one(sql);
  if (!row) return std::unexpected(with_sql(row.error(), sql));
  return integer_of(first_value(*row)).value_or(0);
}

// A boolean column is taken as it is; other kinds count as true when their integer form is not 0.
// No row and null are false.
Result<bool> ardenoacc_query_one_conn(Transaction& transaction, std::string_view sql) {
  auto row = transaction.connection().query_one(sql);
  if (!row) return std::unexpected(with_sql(row.error(), sql));
  const ColumnValue* value = first_value(*row);
  if (value == nullptr || value->is_null()) return false;
  if (const bool* flag = value->boolean()) return *flag;
  return integer_of(value).value_or(0) != 0;
}

Result<std::string> ardenoacc_query_one_conn2(Transaction& transaction, std::string_view sql) {
  auto row = transaction.connection().query_one(sql);
  if (!row) return std::unexpected(with_sql(row.error(), sql));
  const ColumnValue* value = first_value(*row);
  if (value == nullptr) return std::string();
  return column_trimmed_text(*value);
}

// Text and binary values lose their outer white space, such as the blank padding of CHAR columns.
// Booleans become words here, not the 1 or 0 of the integer conversion, and a kind not tested
// gives an empty string.
std::string column_trimmed_text(const ColumnValue& value) {
  if (const std::string* text = value.text()) return std::string(shared::trim(*text));
  if (const std::int64_t* integer = value.integer()) return std::to_string(*integer);
  if (const double* floating = value.floating()) return sql_number_text(*floating);
  if (const bool* flag = value.boolean()) return std::string(*flag ? "true" : "false");
  if (const Binary* bytes = value.binary()) return std::string(shared::trim(bytes->bytes));
  return std::string();
}

// The result is discarded, so callers get no sign of whether the statement succeeded.
void ardenoacc_execute_conn_raw(Transaction& transaction, std::string_view sql) {
  (void)transaction.connection().execute(sql);
}

Result<ColumnCache> ardenoacc_table_columns_conn(Transaction& transaction, const std::vector<std::string>& tables) {
  return ardenoacc_table_columns(transaction.connection(), tables);
}

}  // namespace vontrel::accounting::bill_posting
