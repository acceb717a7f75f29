#pragma once
// The statement batch of one writer's transaction: a bill's posting
// attempt, a voucher batch. While block mode is on, plain INSERT statements
// wait in a queue and reach the database together as one EXECUTE BLOCK; every other statement and every query first
// sends the queue, so statements arrive in the order they were issued and each read sees every earlier write. A detail
// INSERT that must answer its DTLKEY carries the queue with it in an EXECUTE BLOCK that returns the key.
//
// A queued INSERT answers at once that it was queued; its real outcome is
// known at the next flush, whose failure is the database's text (naming the statement
// when it was the only one sent), never the text of the later statement
// that caused the flush. The first failed flush or returning block poisons
// the batch: every later operation fails with the same text (the sticky
// error) without touching the database, and the writer rolls the
// transaction back.
//
// A batch made with a savepoint name sends each block of two or more
// statements under that savepoint; a block that fails is rolled back to it
// and its statements run one by one, so that the failure (still poisoning
// the batch) is the failing statement's own text: "Insert {} failed: {} |
// SQL: {}" for an insert queued with its table, else "{} | SQL: {}".
//
// Inserts that must each answer their DTLKEY may travel together: one
// returning block carries the queue and as many of them as fit, each
// handing back its key as a row, in order.
//
// One batch belongs to one writer (a posting attempt, a voucher batch) on
// one thread; it takes no lock and must not outlive the transaction it
// borrows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/column_value.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

namespace batch_limits {
inline constexpr std::string_view queueable_prefix = "INSERT INTO ";
inline constexpr std::string_view returning_suffix = " RETURNING DTLKEY";
// No block text grows beyond this many bytes.
inline constexpr std::size_t block_size_limit = 24'000;
// Room kept for the block's own text around each statement.
inline constexpr std::size_t statement_slack = 128;
inline constexpr std::string_view separator = ";\n";
// A statement joins the queue without a flush while queued + its length
// stays at or below this: the block then holds the queue, the statement
// with its separator, and the slack.
inline constexpr std::size_t flush_threshold = block_size_limit - statement_slack - separator.size();
inline constexpr std::string_view returning_block_start = "EXECUTE BLOCK RETURNS (VONTREL_DTLKEY BIGINT) AS BEGIN\n";
// What follows each insert of a returning block.
inline constexpr std::string_view returning_insert_end = " INTO :VONTREL_DTLKEY;\nSUSPEND;\n";
inline constexpr std::string_view block_end = "END";
}  // namespace batch_limits

// Whether a statement may wait in a block: block mode is on, the text
// begins with "INSERT INTO " byte for byte, it carries no parameter values
// (a bound value cannot travel inside a block's text), and it fits a block
// with its slack.
bool statement_queueable(bool block_mode, std::string_view sql, std::span<const SqlParam> params);

// What a statement sent through the batch did: the rows the database
// reports it changed, or, for an INSERT the queue holds, nothing yet: its
// outcome is known only when the queue is sent.
struct BatchStatementOutcome {
  std::optional<std::uint64_t> rows_changed;  // none while it waits in the queue
  bool queued() const { return !rows_changed.has_value(); }
};

class PostingStatementBatch {
 public:
  PostingStatementBatch(Transaction& transaction, bool block_mode, std::string_view fallback_savepoint = {})
      : transaction_(&transaction), block_mode_(block_mode), fallback_savepoint_(fallback_savepoint) {}

  // The rows changed, or that the statement was queued; else the failure:
  // the client's text or the sticky error's.
  Result<BatchStatementOutcome> execute(std::string_view sql, std::span<const SqlParam> params = {});
  // As execute(), for an INSERT into `table`, which names it when it fails
  // on its own after a failed block.
  Result<BatchStatementOutcome> insert(std::string_view table, std::string_view sql,
                                       std::span<const SqlParam> params = {});
  // For an INSERT ending in " RETURNING DTLKEY": the new line's DTLKEY.
  Result<std::int64_t> execute_returning(std::string_view sql, std::span<const SqlParam> params = {});
  // Whether such an INSERT may travel in a returning block with others.
  bool returning_joins_block(std::string_view sql, std::span<const SqlParam> params) const;
  // Sends the queue and the longest run from the front of `inserts` (each
  // one that returning_joins_block takes) that fits one returning block,
  // at least the first; answers their keys in order, so the caller sends
  // the rest next. The first alone with an empty queue runs as
  // execute_returning() runs it.
  Result<std::vector<std::int64_t>> execute_returning_block(std::span<const std::string> inserts);
  // Sends the queue: alone when it holds one statement, as a block when more.
  Result<void> flush();
  // Flushes, then forgets the queue and the sticky error.
  Result<void> finish();
  // A SELECT after a flush; its failure does not poison the batch.
  Result<std::vector<Row>> query_rows(std::string_view sql);
  Result<std::optional<Row>> query_first_row(std::string_view sql);

  Transaction& transaction() { return *transaction_; }
  bool block_mode() const { return block_mode_; }
  std::size_t queued_length() const { return queued_length_; }
  std::size_t queued_count() const { return queue_.size(); }
  const std::optional<std::string>& sticky_error() const { return sticky_; }
  // Whether the batch is poisoned. Every failure it answers from then on is
  // the queued statements' own (the database's text, with the statement
  // named when it was sent alone), and the statement the caller issued
  // never ran.
  bool queue_failed() const { return sticky_.has_value(); }

 private:
  Result<BatchStatementOutcome> execute_labelled(std::string_view table, std::string_view sql,
                                                 std::span<const SqlParam> params);
  // Takes the whole queue out; the queue is empty afterwards.
  std::vector<std::string> take_queue();
  Error poison(std::string text);
  Result<std::int64_t> returning_block(std::string_view sql);
  Result<void> block_under_savepoint(const std::vector<std::string>& statements,
                                     const std::vector<std::string>& tables);

  Transaction* transaction_;
  bool block_mode_;
  std::string fallback_savepoint_;
  std::vector<std::string> queue_;
  // Beside each queued statement, the table it inserts into when the
  // caller named one; kept only when there is a fallback savepoint.
  std::vector<std::string> queue_tables_;
  std::size_t queued_length_ = 0;
  std::optional<std::string> sticky_;
};

// A failure of a statement or query sent through the batch as
// "{} | SQL: {}" with that statement; a failure of the queued statements
// sent ahead of it stays as it is, since that statement never ran and its
// text would point at the wrong place.
Error batch_failure_naming(const PostingStatementBatch& batch, const Error& error, std::string_view sql);

// An insert's failure through the batch as "Insert {} failed: {} | SQL: {}";
// the queued statements' failure stays the database's own text, as above.
Error batch_insert_failure(const PostingStatementBatch& batch, std::string_view table, const Error& error,
                           std::string_view sql);

// The cache-driven INSERT of the row through the batch; a failure of the
// build itself passes unchanged.
Result<void> ardenoacc_insert_batch(PostingStatementBatch& batch, const ColumnCache& cache, std::string_view table,
                                    const AccRow& row);

// The texts a flush and a returning block send.
std::string plain_block_text(const std::vector<std::string>& statements);
std::string returning_block_text(const std::vector<std::string>& statements,
                                 std::span<const std::string> detail_inserts);

}  // namespace vontrel::accounting
