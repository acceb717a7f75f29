#include "accounting/access/connection.hpp"

#include "accounting/access/fb_client.hpp"
#include "accounting/access/native_connection.hpp"

namespace vontrel::accounting {
namespace native_client {
namespace {

// Firebird's transaction element; ibase.h declares isc_start_multiple with a
// void pointer and leaves the layout to the caller.
struct TransactionElement {
  isc_db_handle* database;
  int tpb_length;
  const char* tpb;
};

}  // namespace

Result<void> NativeConnection::begin(const TransactionOptions& options) {
  if (explicit_) return fail("error: a transaction is already open on this connection");
  if (db_ == 0) return fail("error: the connection is closed");
  if (tr_ != 0 && options.fresh_context) {
    if (auto ended = end_or_discard(true, false); !ended) return ended;
  }
  if (tr_ == 0) {
    auto started = start(transaction_parameter_block(options));
    if (!started) return started;
  }
  explicit_ = true;
  return {};
}

Result<void> NativeConnection::commit(bool retaining) {
  explicit_ = false;
  if (tr_ == 0) return {};
  return end_or_discard(true, retaining);
}

Result<void> NativeConnection::rollback(bool retaining) {
  explicit_ = false;
  if (tr_ == 0) return {};
  return end_or_discard(false, retaining);
}

Result<void> NativeConnection::start(const std::string& tpb) {
  auto start_multiple = VONTREL_FB_ENTRY(lib_, isc_start_multiple);
  if (!start_multiple) return std::unexpected(start_multiple.error());
  TransactionElement element{&db_, static_cast<int>(tpb.size()), tpb.data()};
  ISC_STATUS_ARRAY status{};
  if ((*start_multiple)(status, &tr_, 1, &element) != 0) {
    tr_ = 0;
    return std::unexpected(status_error(status));
  }
  return {};
}

Result<void> NativeConnection::ensure_transaction() {
  if (db_ == 0) return fail("error: the connection is closed");
  if (tr_ != 0) return {};
  return start(transaction_parameter_block({}));
}

Result<void> NativeConnection::end_default(bool commit_it) {
  if (tr_ == 0) return {};
  return end_or_discard(commit_it, true);
}

// Commits or rolls back the open transaction. When that fails, the server
// still holds the transaction with its work, and the next statement or
// begin() would carry on in it: a later commit would then write the work
// that was reported as failed. So the transaction is rolled back at once;
// when even that fails, the connection is closed (the server drops what
// the attachment held) and refuses every later statement.
Result<void> NativeConnection::end_or_discard(bool commit_it, bool retaining) {
  Result<void> ended;
  if (commit_it) {
    committing_ = true;
    ended = retaining ? call_tr(VONTREL_FB_ENTRY(lib_, isc_commit_retaining))
                      : finish(VONTREL_FB_ENTRY(lib_, isc_commit_transaction));
    committing_ = false;
  } else {
    ended = rollback_bounded(retaining);
  }
  // Over a lost link the rollback would fail as well: the server ends the
  // transaction with the attachment.
  if (!ended && tr_ != 0 && (link_lost_ || !rollback_bounded(false))) close();
  wrote_ = false;
  return ended;
}

// A rollback follows a failure, a read or an abandoned transaction, and a
// server that took it and stopped reading would hold the operation, and its
// worker, for good: it gets the ending limit, and the link ends there.
Result<void> NativeConnection::rollback_bounded(bool retaining) {
  return ending_step("rollback", [&] {
    return retaining ? call_tr(VONTREL_FB_ENTRY(lib_, isc_rollback_retaining))
                     : finish(VONTREL_FB_ENTRY(lib_, isc_rollback_transaction));
  });
}

}  // namespace native_client

std::string transaction_parameter_block(const TransactionOptions& options) {
  std::string tpb;
  tpb += static_cast<char>(isc_tpb_version3);
  using Isolation = TransactionOptions::Isolation;
  switch (options.isolation) {
    case Isolation::read_committed:
    case Isolation::read_committed_record_version:
      tpb += static_cast<char>(isc_tpb_read_committed);
      break;
    case Isolation::snapshot:
      tpb += static_cast<char>(isc_tpb_concurrency);
      break;
    case Isolation::consistency:
      tpb += static_cast<char>(isc_tpb_consistency);
      break;
  }
  tpb += static_cast<char>(options.access == TransactionOptions::Access::read_only ? isc_tpb_read : isc_tpb_write);
  tpb += static_cast<char>(options.wait ? isc_tpb_wait : isc_tpb_nowait);
  if (options.isolation == Isolation::read_committed) tpb += static_cast<char>(isc_tpb_no_rec_version);
  if (options.isolation == Isolation::read_committed_record_version) tpb += static_cast<char>(isc_tpb_rec_version);
  if (options.wait && options.lock_timeout > 0) {
    tpb += static_cast<char>(isc_tpb_lock_timeout);
    tpb += static_cast<char>(4);
    for (int i = 0; i < 4; ++i) tpb += static_cast<char>((options.lock_timeout >> (8 * i)) & 0xFF);
  }
  for (const std::string& table : options.protected_write_tables) {
    tpb += static_cast<char>(isc_tpb_lock_write);
    tpb += static_cast<char>(table.size());
    tpb += table;
    tpb += static_cast<char>(isc_tpb_protected);
  }
  return tpb;
}

Result<void> Connection::begin(const TransactionOptions& options) { return backend_->begin(options); }
Result<void> Connection::commit(bool retaining) { return backend_->commit(retaining); }
Result<void> Connection::rollback(bool retaining) { return backend_->rollback(retaining); }
bool Connection::in_transaction() const { return backend_->in_transaction(); }

Result<Transaction> Transaction::begin(Connection& connection, const TransactionOptions& options) {
  auto begun = connection.begin(options);
  if (!begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(other.connection_), open_(other.open_) {
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_) (void)connection_->rollback();
}

Result<void> Transaction::commit(bool retaining) {
  if (!open_) return fail("error: the transaction has already ended");
  open_ = false;
  return connection_->commit(retaining);
}

Result<void> Transaction::rollback(bool retaining) {
  if (!open_) return fail("error: the transaction has already ended");
  open_ = false;
  return connection_->rollback(retaining);
}

}  // namespace vontrel::accounting
