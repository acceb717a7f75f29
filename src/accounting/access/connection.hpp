#pragma once
// An open connection to the accounting database. Each operation opens its
// own, runs its statements on one thread and closes it when it returns.
//
// Statements run outside an explicit transaction run in the connection's
// default transaction: an execute is committed (context retained) when it
// succeeds and rolled back when it fails; a query is rolled back after its
// rows are fetched. After begin(), every statement belongs to that one
// transaction until commit() or rollback().
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_value.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

struct TransactionOptions {
  enum class Isolation { read_committed, read_committed_record_version, snapshot, consistency };
  enum class Access { read_write, read_only };
  Isolation isolation = Isolation::read_committed;
  Access access = Access::read_write;
  bool wait = true;
  // Lock time-out in seconds when waiting; 0 waits without a time-out.
  unsigned lock_timeout = 0;
};

// The transaction parameter block of the options.
std::string transaction_parameter_block(const TransactionOptions& options);

enum class ConnectionKind { native, wire };

// One client kind's side of a connection. The native kind goes through the
// Firebird client library; a wire-protocol client would be a second kind.
class ConnectionBackend {
 public:
  virtual ~ConnectionBackend() = default;
  virtual ConnectionKind kind() const = 0;
  virtual Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) = 0;
  virtual Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) = 0;
  virtual Result<void> begin(const TransactionOptions& options) = 0;
  virtual Result<void> commit(bool retaining) = 0;
  virtual Result<void> rollback(bool retaining) = 0;
  virtual bool in_transaction() const = 0;
  virtual void close() = 0;
};

class Connection {
 public:
  explicit Connection(std::unique_ptr<ConnectionBackend> backend) : backend_(std::move(backend)) {}
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() { close(); }

  ConnectionKind kind() const { return backend_->kind(); }

  // All rows, each its columns in select order. Failures carry the client's
  // text ("sql error {}: {}", "io error: {}", "error: {}").
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params = {});
  Result<std::optional<Row>> query_one(std::string_view sql, std::span<const SqlParam> params = {});
  // The number of rows the statement changed.
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params = {});

  // On a connection whose default transaction is already open the options
  // do not apply: that transaction becomes the explicit one.
  Result<void> begin(const TransactionOptions& options = {});
  // Ends the explicit transaction; the retaining forms keep the context so
  // the connection goes on committing each statement in it. A commit or
  // rollback that fails discards the transaction (rolled back, or the
  // connection closed when even that fails): nothing of its work commits
  // later. The same holds for the commit after each statement.
  Result<void> commit(bool retaining = true);
  Result<void> rollback(bool retaining = true);
  bool in_transaction() const;

  // Rolls back what is open, then detaches. Failures are ignored.
  void close();

 private:
  std::unique_ptr<ConnectionBackend> backend_;
};

// An explicit transaction on a connection, rolled back when dropped open.
// The connection must stay in place (not moved) while the transaction lives.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, const TransactionOptions& options = {});
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Connection& connection() { return *connection_; }
  Result<void> commit();
  Result<void> rollback();
  bool open() const { return open_; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
  bool open_ = true;
};

// Host, port and path of a database string, and the name handed to the
// client's attach call ("host/port:path", always with a port).
struct DatabaseTarget {
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string attach_name() const;
};
DatabaseTarget parse_database_string(std::string_view database);

// Turns the on-disk-structure numbers of an "unsupported on-disk structure"
// failure into product versions.
std::string ods_version_rewrite(std::string_view text);

// Opens a native connection. Failure: "{} [{}]" with the client's text and
// the settings' database string.
Result<Connection> ardenoacc_connect(const AccountingDbSettings& settings);

// How many attachments ardenoacc_connect has made on this thread. The
// connection fallback uses it to tell a failed connect from a failure after
// a statement may have run.
std::uint64_t ardenoacc_thread_attach_count();

}  // namespace vontrel::accounting
