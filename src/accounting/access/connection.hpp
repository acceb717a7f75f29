#pragma once
// The accounting database library, in the order a request reaches the
// database through it.
// Open first: this file, then fallback.hpp.
//   ardenoacc_settings, server_port: the settings a request's headers give
//   fallback: the request's settings, then each alternate connection string
//   connection (this file), native_connection, connection_attach,
//   connection_statements, connection_fetch, connection_transactions,
//   connection_errors, connection_link, fb_client: a connection, its
//   statements and transactions over the Firebird client library loaded at
//   run time
//   link_limits, abandoned_attachments: the link to the server: the
//   handshake's limit, keep-alives, and the attachments a lost link left
//   column_value, rows, keyed_rows, statements: values, rows and single
//   statements; generators: generators, the database version, the registry
//   column_cache, schema_checks: what the database holds, checked before a
//   write; sql_literals, row_writers: literals and INSERT and UPDATE text;
//   statement_batch: a writer's inserts sent together in blocks
//   in_list_batches: keys cut into IN lists of at most 1,000
//   own_tables, own_locks: the program's own tables, and its own locks for
//   decisions of two counters
//   posting_readiness: a database made ready for the point of sale's postings
//   request_helpers, list_helpers: small helpers of the request handlers
//
// An open connection to the accounting database. Each operation opens its
// own, runs its statements on one thread and closes it when it returns, on
// every path: nothing keeps an attachment between operations, so that the
// server's administrator can shut the database down between two of them and
// a changed password refuses the next.
//
// Statements run outside an explicit transaction run in the connection's
// default transaction: an execute is committed (context retained) when it
// succeeds and rolled back when it fails; a query is rolled back after its
// rows are fetched. After begin(), every statement belongs to that one
// transaction until commit() or rollback().
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_value.hpp"
#include "accounting/access/link_limits.hpp"
#include "platform/core/host_lookup.hpp"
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
  // Tables reserved for protected writing as the transaction starts. A
  // table-stability transaction otherwise reserves a table for reading when
  // a statement starts and for writing only when it writes; two that both
  // got as far as reading wait on each other until their lock time-out.
  // Reserved at the start, the second waits there for the first to end.
  std::vector<std::string> protected_write_tables;
  // Starts a transaction of its own even where the connection's default
  // transaction is open (a statement ran on the connection, or an earlier
  // transaction ended with its context retained): that one is committed for
  // good first, so these options apply. Without it, begin() carries on in
  // the open one.
  bool fresh_context = false;
};

// The Firebird transaction parameter block (isc_tpb_version3 first) of the
// options. Pure; the lock time-out goes in only when waiting with one.
std::string transaction_parameter_block(const TransactionOptions& options);

enum class ConnectionKind { native, wire };

// Takes a query's rows as they are fetched, so that a long list is held
// only in the caller's own form, never also as Rows with a name per cell.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The select list's names, as a Column's name holds them; once, before
  // the first row.
  virtual void columns(std::span<const std::string> names) = 0;
  // One row's values in select order. They are the sink's to move from:
  // the fetch overwrites them for the next row.
  virtual void row(std::span<ColumnValue> values) = 0;
};

// One client kind's side of a connection. The native kind goes through the
// Firebird client library; a wire-protocol client would be a second kind.
// Connection forwards to it and states the contracts; a backend keeps them
// and is used by one thread at a time.
class ConnectionBackend {
 public:
  virtual ~ConnectionBackend() = default;
  virtual ConnectionKind kind() const = 0;
  virtual Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) = 0;
  // As query(), handing the rows to `sink`. This form goes through query();
  // a backend that fetches row by row hands each row over as it comes.
  virtual Result<void> query_into(std::string_view sql, std::span<const SqlParam> params, RowSink& sink);
  virtual Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) = 0;
  // As execute(), without asking for the count. This form goes through
  // execute(); a backend for which the count is a round trip of its own
  // leaves it out.
  virtual Result<void> execute_uncounted(std::string_view sql);
  virtual Result<void> begin(const TransactionOptions& options) = 0;
  virtual Result<void> commit(bool retaining) = 0;
  virtual Result<void> rollback(bool retaining) = 0;
  virtual bool in_transaction() const = 0;
  // Whether a call found the link to the server gone (its failure was of
  // the kind `peer_lost`); the server then ends what the attachment held.
  virtual bool link_lost() const { return false; }
  virtual void close() = 0;
};

class Connection {
 public:
  explicit Connection(std::unique_ptr<ConnectionBackend> backend) : backend_(std::move(backend)) {}
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() { close(); }

  // Not safe to share between threads: one thread at a time, and a moved-from
  // Connection takes no call but its destructor.
  ConnectionKind kind() const { return backend_->kind(); }

  // All rows, each its columns in select order. sql takes positional "?"
  // parameters, exactly params.size() of them, else "error: the statement
  // takes {} parameters, {} given". Failures carry the client's text
  // ("sql error {}: {}", "io error: {}", "error: {}"); on a closed
  // connection "error: the connection is closed". Text bound to a text
  // column is at most 32767 bytes.
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params = {});
  // As query(), the rows handed to `sink` as they are fetched. After a
  // failure the sink may hold some of the rows: drop them.
  Result<void> query_into(std::string_view sql, RowSink& sink, std::span<const SqlParam> params = {});
  // As query(), keeping the first row; none when there is none. Every row is
  // still fetched, so give the statement its own FIRST 1.
  Result<std::optional<Row>> query_one(std::string_view sql, std::span<const SqlParam> params = {});
  // The number of rows the statement inserted, updated and deleted (0 for
  // DDL and for a statement that returns rows). Errors as query().
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params = {});
  // As execute(), for a statement without parameters or rows whose count
  // nobody reads (a block, a savepoint): the native client sends it to be
  // prepared and run in one round trip, and asks for no count.
  Result<void> execute_uncounted(std::string_view sql);

  // On a connection whose default transaction is already open the options
  // do not apply, unless they ask for a fresh context: that transaction
  // becomes the explicit one. "error: a
  // transaction is already open on this connection" while one is; the
  // transaction holds its record locks until commit or rollback, and with
  // the default options a conflicting statement of another connection waits.
  Result<void> begin(const TransactionOptions& options = {});
  // Ends the explicit transaction; the retaining forms keep the context so
  // the connection goes on committing each statement in it. A commit or
  // rollback that fails discards the transaction (rolled back, or the
  // connection closed when even that fails): nothing of its work commits
  // later. The same holds for the commit after each statement.
  Result<void> commit(bool retaining = true);
  Result<void> rollback(bool retaining = true);
  // Whether begin() holds an explicit transaction now.
  bool in_transaction() const;
  // Whether a call on it found the link to the server gone: nothing it did
  // not see committed was kept.
  bool link_lost() const { return backend_ && backend_->link_lost(); }

  // Rolls back what is open, then detaches. Failures are ignored; later
  // statements fail with "error: the connection is closed". Idempotent.
  void close();

 private:
  std::unique_ptr<ConnectionBackend> backend_;
};

// An explicit transaction on a connection, rolled back when dropped open.
// The connection must stay in place (not moved) while the transaction lives.
class Transaction {
 public:
  // Errors of Connection::begin(), the connection untouched by them.
  static Result<Transaction> begin(Connection& connection, const TransactionOptions& options = {});
  // The moved-from transaction is ended: it neither commits nor rolls back.
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Connection& connection() { return *connection_; }
  // Each ends the transaction, even when it fails (then as Connection's:
  // nothing commits later). A second end answers "error: the transaction
  // has already ended". `retaining` as Connection's: a caller that is done
  // with the connection passes false, since a retained context is a new
  // transaction that the server must number and later end.
  Result<void> commit(bool retaining = true);
  Result<void> rollback(bool retaining = true);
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
  // The port is 3050 when the string named none.
  std::string attach_name() const;
  // The same with the host's address in its place (an IPv6 one in
  // brackets): the name the client is handed, so it looks up nothing.
  std::string attach_name_at(const platform::HostAddress& address) const;
};
// Never fails: the string is trimmed, backslashes become "/", and one it
// cannot split is a path on "localhost"; a port that is not a decimal
// 0..65535 is left out.
DatabaseTarget parse_database_string(std::string_view database);

// Turns the on-disk-structure numbers of an "unsupported on-disk structure"
// failure into product versions.
std::string ods_version_rewrite(std::string_view text);

// Opens a native connection, attached with character set NONE and dialect 3
// and no transaction open yet; the caller owns it and closes it by dropping
// it. Loads the client library named by VONTREL_FIREBIRD_CLIENT on every
// call. Failure: "{} [{}]" with the client's text and the settings'
// database string, after ods_version_rewrite; a user or password over 255
// bytes is refused before the attach. Blocks for the attach: a host given
// by name is looked up once, the lookup and the TCP handshake (a connection
// of its own, just before the client's, to each of the name's addresses in
// the lookup's order, staggered, the first that answers taken) within the
// attach limit of accounting_link_limits(), and the client, handed the
// address found, what they left of it for its connect and the server's
// first answer (client_attach_share; the client counts its wait for that
// answer in whole seconds, rounded up), so one attach waits one limit in all;
// a handshake or a rejection that reaches that limit, and a handshake that
// left nothing of it (the client then not asked), read "io error: no answer
// to the connection request within {} ms" with the whole limit,
// and when the host was a name the text names what each of its addresses
// did (native_client::unreached_text): those that did not answer, those
// that refused, those never tried. A name
// the name servers do not know reads "io error: the host name {} does not
// exist", one they do not answer for within the limit "io error: the host
// name {} could not be looked up within {} ms", and a lookup that failed
// before the limit "io error: the host name {} could not be looked up: {}"
// with the system's words.
//
// Once attached, the client's connections to the server's address and port send
// keep-alives and give up on a peer that stops acknowledging after the
// dead-peer limit, the same options on each whatever its call. With a call
// deadline in the limits, the attach and every call on the connection end
// when it passes, wherever they wait: the failure reads "io error: the
// accounting server {} did not answer within the call's limit", with the
// endings below. A call whose peer so vanished fails, of the kind
// `peer_lost`, with "io error: the accounting server {} stopped answering"
// (the server as "host/port", the host as typed), followed by "; the read
// stopped" when its transaction had written nothing, or, when the call was
// a commit, by " before it confirmed the commit";
// the attachment is noted (abandoned_attachments.hpp) and, once a
// connection to the same database is made again, ended on the server by a
// worker of its own beside that connection's call, so its transaction rolls
// back and its row locks go.
Result<Connection> ardenoacc_connect(const AccountingDbSettings& settings);
// As ardenoacc_connect, within the limits given instead of those in force
// (a step of a call that has spent part of its time already). Each attach
// gets the attach limit, or what is left until the call's deadline when
// that is less, and the client's own connect what the lookup and the
// handshake left of either, so the deadline bounds every attach of a
// call that attaches more than once; one that starts when the deadline has
// passed fails at once with the call's limit text. The deadline also
// bounds the attachment's first request after the server answered the
// attach: when it ends the link there, the connect fails with the call's
// limit text and counts as no attachment made (ardenoacc_thread_attach_count).
Result<Connection> ardenoacc_connect_limited(const AccountingDbSettings& settings, AccountingLinkLimits limits);

// The client puts in handlers of its own for SIGTERM and SIGINT the first
// time the process attaches (once: it never puts them in again), and on
// the signal shuts every connection down on a thread of its own while the
// program's calls still run on them. Called at the program's start, before
// the program puts in its own: a failed attach to no database makes the
// client do it then, so that the program's, put in after, stay. Does
// nothing when the client library cannot be loaded.
void firebird_client_signals_settle();

// The client library keeps its lock and temporary files in the folder the
// environment names when it starts (its first attach), "/tmp/firebird"
// without one: a folder there made by the shop's user keeps a Firebird
// server started later from starting. Every attach of the program is
// limited to the client's remote provider, which never opens a database
// file itself, so its lock folder need not be a server's. This starts the
// client with "firebird" in the program's runtime folder as that folder,
// settling its signals (firebird_client_signals_settle), and gives the
// environment back as it was, so that the programs the program starts get
// the one it was given. Called at the start, before any thread runs.
Result<void> firebird_client_start(const std::filesystem::path& runtime_dir);

// How many attachments ardenoacc_connect has made on this thread. The
// connection fallback uses it to tell a failed connect from a failure after
// a statement may have run.
std::uint64_t ardenoacc_thread_attach_count();

}  // namespace vontrel::accounting
