#include "accounting/access/statement_batch.hpp"

#include <fmt/format.h>

#include "accounting/access/rows.hpp"

namespace vontrel::accounting {

using namespace batch_limits;

std::string plain_block_text(const std::vector<std::string>& statements) {
  return fmt::format("EXECUTE BLOCK AS BEGIN\n{};\nEND", fmt::join(statements, separator));
}

std::string returning_block_text(const std::vector<std::string>& statements, std::string_view detail_insert) {
  return fmt::format(
      "EXECUTE BLOCK RETURNS (VONTREL_DTLKEY BIGINT) AS BEGIN\n{};\n{} INTO :VONTREL_DTLKEY;\nSUSPEND;\nEND",
      fmt::join(statements, separator), detail_insert);
}

Error batch_failure_naming(const PostingStatementBatch& batch, const Error& error, std::string_view sql) {
  if (batch.queue_failed()) return error;
  return Error(fmt::format("{} | SQL: {}", error.message, sql));
}

bool PostingStatementBatch::queueable(std::string_view sql, std::span<const SqlParam> params) const {
  return block_mode_ && params.empty() && sql.size() >= queueable_prefix.size() && sql.starts_with(queueable_prefix) &&
         sql.size() + statement_slack <= block_size_limit;
}

std::vector<std::string> PostingStatementBatch::take_queue() {
  std::vector<std::string> taken;
  taken.swap(queue_);
  queued_length_ = 0;
  return taken;
}

Error PostingStatementBatch::poison(std::string text) {
  sticky_ = text;
  return Error(std::move(text));
}

Result<void> PostingStatementBatch::flush() {
  if (sticky_) return fail(*sticky_);
  std::vector<std::string> statements = take_queue();
  if (statements.empty()) return {};
  if (statements.size() == 1) {
    auto ran = transaction_->connection().execute(statements.front());
    if (!ran) return std::unexpected(poison(fmt::format("{} | SQL: {}", ran.error().message, statements.front())));
    return {};
  }
  auto ran = transaction_->connection().execute(plain_block_text(statements));
  if (!ran) return std::unexpected(poison(ran.error().message));
  return {};
}

Result<void> PostingStatementBatch::finish() {
  auto flushed = flush();
  queue_.clear();
  queued_length_ = 0;
  sticky_.reset();
  return flushed;
}

Result<std::uint64_t> PostingStatementBatch::execute(std::string_view sql, std::span<const SqlParam> params) {
  if (sticky_) return fail(*sticky_);
  if (queueable(sql, params)) {
    if (queued_length_ + sql.size() > flush_threshold) {
      if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    }
    queued_length_ += sql.size() + separator.size();
    queue_.emplace_back(sql);
    return 1;
  }
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  return transaction_->connection().execute(sql, params);
}

Result<std::int64_t> PostingStatementBatch::returning_block(std::string_view sql) {
  const std::string block = returning_block_text(take_queue(), sql);
  auto rows = transaction_->connection().query(block);
  if (!rows) return std::unexpected(poison(rows.error().message));
  std::optional<std::int64_t> key;
  if (!rows->empty()) key = row_column_i64(rows->front(), "VONTREL_DTLKEY");
  if (!key) return std::unexpected(poison("Posting block did not return DTLKEY"));
  return *key;
}

Result<std::int64_t> PostingStatementBatch::execute_returning(std::string_view sql, std::span<const SqlParam> params) {
  if (sticky_) return fail(*sticky_);
  const bool rides_on_queue = block_mode_ && !queue_.empty() && params.empty() &&
                              sql.size() >= returning_suffix.size() && sql.starts_with(queueable_prefix) &&
                              sql.ends_with(returning_suffix) &&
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

Result<std::vector<Row>> PostingStatementBatch::query_rows(std::string_view sql) {
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  return transaction_->connection().query(sql);
}

Result<std::optional<Row>> PostingStatementBatch::query_first_row(std::string_view sql) {
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  return transaction_->connection().query_one(sql);
}

}  // namespace vontrel::accounting
