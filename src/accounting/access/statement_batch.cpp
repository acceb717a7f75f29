/*
 * Gathers parameterless posting statements in a queue and sends them as one EXECUTE BLOCK, saving
 * a round trip for each. Statements that cannot wait, and reads, send the queue first or take it
 * along in their own block, so the database sees everything in call order. A failure while sending
 * the queue is kept in sticky_ and refuses further work until finish() reports and clears it. If a
 * fallback savepoint is named, a failed block is undone and replayed singly to find the statement
 * at fault.
 */
#include "accounting/access/statement_batch.hpp"

#include <fmt/format.h>

#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"

namespace vontrel::accounting {

using namespace batch_limits;

// The separator stands only between statements, so the last one gets its semicolon from the format
// text.
std::string plain_block_text(const std::vector<std::string>& statements) {
  return fmt::format("EXECUTE BLOCK AS BEGIN\n{};\nEND", fmt::join(statements, separator));
}

// Unlike in plain_block_text, every queued statement here is followed by the separator, the last
// included. That matches how queued_length_ is counted, and execute_returning_block depends on it
// to predict the size of this text.
std::string returning_block_text(const std::vector<std::string>& statements,
                                 std::span<const std::string> detail_inserts) {
  std::string text(returning_block_start);
  for (const std::string& statement : statements) {
    text += statement;
    text += separator;
  }
  for (const std::string& insert : detail_inserts) {
    text += insert;
    text += returning_insert_end;
  }
  text += block_end;
  return text;
}

// Sending an insert may first send the queue, so the error can belong to an earlier statement. In
// that case it is passed on as it is, because adding this table and SQL would blame the wrong
// insert.
Error batch_insert_failure(const PostingStatementBatch& batch, std::string_view table, const Error& error,
                           std::string_view sql) {
  if (batch.queue_failed()) return error;
  return Error(fmt::format("Insert {} failed: {} | SQL: {}", table, error.message, sql), error.kind);
}

// Success may mean no more than that the row was queued. A database error for it can then surface
// from a later call on the batch, or from finish().
Result<void> ardenoacc_insert_batch(PostingStatementBatch& batch, const ColumnCache& cache, std::string_view table,
                                    const AccRow& row) {
  auto statement = acc_insert_row(cache, table, row);
  if (!statement) return std::unexpected(statement.error());
  auto done = batch.insert(table, statement->sql, statement->params);
  if (!done) return std::unexpected(batch_insert_failure(batch, table, done.error(), statement->sql));
  return {};
}

Error batch_failure_naming(const PostingStatementBatch& batch, const Error& error, std::string_view sql) {
  if (batch.queue_failed()) return error;
  return Error(fmt::format("{} | SQL: {}", error.message, sql), error.kind);
}

// Bound parameters rule a statement out because the block is sent as bare text. The slack is added
// to the statement's own size, so one that would barely reach the limit is sent directly instead.
bool statement_queueable(bool block_mode, std::string_view sql, std::span<const SqlParam> params) {
  return block_mode && params.empty() && sql.starts_with(queueable_prefix) &&
         sql.size() + statement_slack <= block_size_limit;
}

// Resets the queue, its table names and its length together, which must stay in step. The table
// names are discarded here, so a caller that needs them has to take them first.
std::vector<std::string> PostingStatementBatch::take_queue() {
  std::vector<std::string> taken;
  taken.swap(queue_);
  queue_tables_.clear();
  queued_length_ = 0;
  return taken;
}

// Keeps the text for later calls and returns it as an error. Only the message is carried over, not
// the kind of the error it came from.
Error PostingStatementBatch::poison(std::string text) {
  sticky_ = text;
  return Error(std::move(text));
}

// A statement of a failed block run on its own; its failure names it.
Result<void> statement_alone(Connection& connection, std::string_view table, const std::string& statement) {
  auto ran = connection.execute(statement);
  if (ran) return {};
  if (table.empty())
    return std::unexpected(Error(fmt::format("{} | SQL: {}", ran.error().message, statement), ran.error().kind));
  return fail(fmt::format("Insert {} failed: {} | SQL: {}", table, ran.error().message, statement));
}

// If every statement succeeds in the replay, the whole call succeeds although the block failed. If
// one fails, those replayed before it are not undone here; the batch is poisoned and the
// transaction is left to the caller.
Result<void> PostingStatementBatch::block_under_savepoint(const std::vector<std::string>& statements,
                                                          const std::vector<std::string>& tables) {
  Connection& connection = transaction_->connection();
  if (auto saved = connection.execute_uncounted(fmt::format("SAVEPOINT {}", fallback_savepoint_)); !saved) {
    return std::unexpected(poison(saved.error().message));
  }
  if (connection.execute_uncounted(plain_block_text(statements))) return {};
  // The block's own error names no statement: undo the block and run its
  // statements alone, so the one that fails says what it was.
  if (auto undone = connection.execute_uncounted(fmt::format("ROLLBACK TO SAVEPOINT {}", fallback_savepoint_));
      !undone) {
    return std::unexpected(poison(undone.error().message));
  }
  for (std::size_t i = 0; i < statements.size(); ++i) {
    // Table names can be fewer than the statements, so a missing one counts as empty and the error
    // then names the SQL alone.
    const std::string_view table = i < tables.size() ? std::string_view(tables[i]) : std::string_view();
    if (auto ran = statement_alone(connection, table, statements[i]); !ran) {
      return std::unexpected(poison(ran.error().message));
    }
  }
  return {};
}

Result<void> PostingStatementBatch::flush() {
  if (sticky_) return fail(*sticky_);
  std::vector<std::string> tables;
  // Must come before take_queue(), which clears the names. The queue is emptied before anything is
  // sent, so a failed statement is not sent again by a later flush.
  tables.swap(queue_tables_);
  std::vector<std::string> statements = take_queue();
  if (statements.empty()) return {};
  // A lone statement needs no block, and no savepoint either: if it fails, there is no doubt which
  // one it was.
  if (statements.size() == 1) {
    if (!fallback_savepoint_.empty()) {
      const std::string_view table = tables.empty() ? std::string_view() : std::string_view(tables.front());
      auto ran = statement_alone(transaction_->connection(), table, statements.front());
      if (!ran) return std::unexpected(poison(ran.error().message));
      return {};
    }
    auto ran = transaction_->connection().execute_uncounted(statements.front());
    if (!ran) return std::unexpected(poison(fmt::format("{} | SQL: {}", ran.error().message, statements.front())));
    return {};
  }
  if (!fallback_savepoint_.empty()) return block_under_savepoint(statements, tables);
  auto ran = transaction_->connection().execute_uncounted(plain_block_text(statements));
  if (!ran) return std::unexpected(poison(ran.error().message));
  return {};
}

// flush() returns early on a kept failure without touching the queue, so the queue is cleared here
// as well. Resetting sticky_ makes the batch usable again, and means the failure is reported by
// this call but not by the next.
Result<void> PostingStatementBatch::finish() {
  auto flushed = flush();
  queue_.clear();
  queue_tables_.clear();
  queued_length_ = 0;
  sticky_.reset();
  return flushed;
}

Result<BatchStatementOutcome> PostingStatementBatch::execute(std::string_view sql, std::span<const SqlParam> params) {
  return execute_labelled({}, sql, params);
}

Result<BatchStatementOutcome> PostingStatementBatch::insert(std::string_view table, std::string_view sql,
                                                            std::span<const SqlParam> params) {
  return execute_labelled(table, sql, params);
}

Result<BatchStatementOutcome> PostingStatementBatch::execute_labelled(std::string_view table, std::string_view sql,
                                                                      std::span<const SqlParam> params) {
  if (sticky_) return fail(*sticky_);
  if (statement_queueable(block_mode_, sql, params)) {
    // The queue is sent before it would pass the threshold, and the new statement then starts the
    // next one.
    if (queued_length_ + sql.size() > flush_threshold) {
      if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    }
    queued_length_ += sql.size() + separator.size();
    queue_.emplace_back(sql);
    if (!fallback_savepoint_.empty()) {
      // Pads the names with empty entries up to the statement before this one, so that equal
      // indexes stay paired even if earlier statements were queued without a name.
      queue_tables_.resize(queue_.size() - 1);
      queue_tables_.emplace_back(table);
    }
    // The statement has not run yet, so the outcome carries no row count from the database.
    return BatchStatementOutcome{};
  }
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  auto changed = transaction_->connection().execute(sql, params);
  // This failure is not kept: the queue had already gone through, and the caller learns of the
  // error at once.
  if (!changed) return std::unexpected(changed.error());
  return BatchStatementOutcome{*changed};
}

// Runs the queue and this insert as one request. The queue is already taken when the request
// fails, so its statements would be lost unnoticed if the error did not poison the batch. Callers
// check sticky_ and the size beforehand.
Result<std::int64_t> PostingStatementBatch::returning_block(std::string_view sql) {
  const std::string insert(sql);
  const std::string block = returning_block_text(take_queue(), std::span<const std::string>(&insert, 1));
  auto rows = transaction_->connection().query(block);
  if (!rows) return std::unexpected(poison(rows.error().message));
  std::optional<std::int64_t> key;
  if (!rows->empty()) key = row_column_i64(rows->front(), "VONTREL_DTLKEY");
  if (!key) return std::unexpected(poison("Posting block did not return DTLKEY"));
  return *key;
}

// The block text adds returning_insert_end straight after the insert, so the insert has to end
// with the suffix it continues.
bool PostingStatementBatch::returning_joins_block(std::string_view sql, std::span<const SqlParam> params) const {
  return statement_queueable(block_mode_, sql, params) && sql.ends_with(returning_suffix);
}

// Returns keys for as many leading inserts as fit into one block, in their order, which may be
// fewer than were given: if three of five fit, three keys come back and the caller passes the
// other two again. The caller also makes sure that the inserts suit returning_joins_block.
Result<std::vector<std::int64_t>> PostingStatementBatch::execute_returning_block(std::span<const std::string> inserts) {
  if (sticky_) return fail(*sticky_);
  if (inserts.empty()) return std::vector<std::int64_t>();
  // If not even the first insert fits behind the queue, the queue is sent on its own and the block
  // is measured from an empty one.
  if (queued_length_ + inserts.front().size() + statement_slack > block_size_limit) {
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  }
  // The block's text: its start and end, the queue with its separators, and
  // each insert with what follows it.
  std::size_t length = returning_block_start.size() + block_end.size() + queued_length_;
  std::size_t taken = 0;
  while (taken < inserts.size() && length + inserts[taken].size() + returning_insert_end.size() <= block_size_limit) {
    length += inserts[taken].size() + returning_insert_end.size();
    ++taken;
  }
  // Covers a single insert as well as one too long for a block (taken is 0). execute_returning
  // then joins it to the queue or runs it directly.
  if (taken <= 1) {
    auto key = execute_returning(inserts.front());
    if (!key) return std::unexpected(key.error());
    return std::vector<std::int64_t>{*key};
  }
  const std::string block = returning_block_text(take_queue(), inserts.first(taken));
  auto rows = transaction_->connection().query(block);
  if (!rows) return std::unexpected(poison(rows.error().message));
  std::vector<std::int64_t> keys;
  keys.reserve(taken);
  for (const Row& row : *rows) {
    std::optional<std::int64_t> key = row_column_i64(row, "VONTREL_DTLKEY");
    if (!key) break;
    keys.push_back(*key);
  }
  // Keys are matched to inserts by position, so a missing or surplus row makes all of them
  // unusable. The block has already run by then, hence the poisoning.
  if (keys.size() != taken) return std::unexpected(poison("Posting block did not return DTLKEY"));
  return keys;
}

// With an empty queue a block would gain nothing, so the insert runs directly. Its key is then
// read from the first column by position, whereas a block returns it under a fixed column name.
Result<std::int64_t> PostingStatementBatch::execute_returning(std::string_view sql, std::span<const SqlParam> params) {
  if (sticky_) return fail(*sticky_);
  const bool rides_on_queue = !queue_.empty() && returning_joins_block(sql, params) &&
                              queued_length_ + sql.size() + statement_slack <= block_size_limit;
  if (rides_on_queue) return returning_block(sql);
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  auto rows = transaction_->connection().query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty() || rows->front().empty()) return fail("Posting block did not return DTLKEY");
  const ColumnValue& value = rows->front().front().value;
  if (const std::int64_t* key = value.integer()) return *key;
  return fail("Posting block did not return DTLKEY");
}

// Sending the queue first lets the query see rows that were still waiting. A kept failure is
// returned here in place of rows.
Result<std::vector<Row>> PostingStatementBatch::query_rows(std::string_view sql) {
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  return transaction_->connection().query(sql);
}

Result<std::optional<Row>> PostingStatementBatch::query_first_row(std::string_view sql) {
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  return transaction_->connection().query_one(sql);
}

}  // namespace vontrel::accounting
