#pragma once
// The native kind of connection: the Firebird client library behind
// Connection (connection.hpp states the contracts; this header is the
// library's own). Its files, one concern each:
//   connection.cpp: Connection's statements, forwarded to its backend
//   connection_attach.cpp: the database string, attach and detach
//   connection_transactions.cpp: the parameter block, begin, commit and
//     rollback, the default transaction, Transaction
//   connection_statements.cpp: a statement prepared, bound and executed
//   connection_fetch.cpp: output columns, rows, values and blobs read
//   connection_errors.cpp: texts of failures: a column that is not UTF-8,
//     the on-disk-structure rewrite
//   connection_link.cpp: the link to the server: the handshake's limit,
//     keep-alives, a lost link's texts and the attachment it leaves behind
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/fb_client.hpp"
#include "platform/core/host_lookup.hpp"
#include "platform/core/tcp_reach.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::native_client {

inline constexpr unsigned short dialect = 3;
// Firebird counts dates in days from 1858-11-17.
inline constexpr std::chrono::sys_days firebird_day_zero{std::chrono::year{1858} / std::chrono::November / 17};

// The bytes as a column's text, or "error: Found column with an invalid
// UTF-8 string: {}" naming the first invalid sequence.
Result<void> check_text(std::string_view bytes);
Result<std::string> checked_text(std::string bytes);

// A descriptor area with its own buffers, one per variable, 8-byte aligned.
class Sqlda {
 public:
  explicit Sqlda(short count) { resize(count); }
  void resize(short count) {
    const short n = count < 1 ? 1 : count;
    memory_.assign((XSQLDA_LENGTH(n) + 7) / 8, 0);
    da()->version = SQLDA_VERSION1;
    da()->sqln = n;
    da()->sqld = 0;
  }
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(memory_.data()); }
  short count() { return da()->sqld; }
  XSQLVAR& var(short i) { return da()->sqlvar[i]; }
  // Points the variable at fresh buffers of the given data length.
  void allocate(short i, std::size_t length) {
    if (buffers_.size() < static_cast<std::size_t>(count())) {
      buffers_.resize(count());
      indicators_.resize(count());
    }
    buffers_[i].assign((length + 7) / 8 + 1, 0);
    XSQLVAR& v = var(i);
    v.sqldata = reinterpret_cast<char*>(buffers_[i].data());
    v.sqlind = &indicators_[i];
    indicators_[i] = 0;
  }

 private:
  std::vector<std::int64_t> memory_;
  std::vector<std::vector<std::int64_t>> buffers_;
  std::vector<ISC_SHORT> indicators_;
};

// The client entry points every statement needs, looked up before the
// statement is allocated so that a missing one fails before any work.
struct StatementCalls {
  decltype(isc_dsql_allocate_statement)* allocate = nullptr;
  decltype(isc_dsql_prepare)* prepare = nullptr;
  decltype(isc_dsql_describe)* describe = nullptr;
  decltype(isc_dsql_describe_bind)* describe_bind = nullptr;
  decltype(isc_dsql_sql_info)* sql_info = nullptr;
};

// A statement handle, dropped with its object.
class Statement {
 public:
  Statement(const FbLibrary& lib) : lib_(lib) {}
  ~Statement() {
    if (handle != 0) {
      if (auto free_statement = VONTREL_FB_ENTRY(lib_, isc_dsql_free_statement)) {
        ISC_STATUS_ARRAY status{};
        (*free_statement)(status, &handle, DSQL_drop);
      }
    }
  }
  isc_stmt_handle handle = 0;

 private:
  const FbLibrary& lib_;
};

// Which server and attachment a connection is, for the texts of a lost
// link and for ending the attachment it leaves behind.
struct LinkIdentity {
  std::string server;       // "host/port"
  std::string attach_name;  // "host/port:path"
  // The server's number of the attachment (its CURRENT_CONNECTION); 0 when
  // the client could not tell it.
  std::int64_t attachment_id = 0;
  // The login, for the advice of a right it lacks.
  std::string user;
};

// The text of a call whose deadline ended its link to `server`
// ("host/port").
std::string call_limit_text(const std::string& server);
// Whether a failed call's status says the database lacks one of the
// program's own tables, by its name, or by its number once another
// attachment dropped it under the operation.
bool fb_status_own_table_missing(const ISC_STATUS* status);
// What to grant the login `user` that lacks a right on a table of the
// program's own: every right on it, or the right to create tables, and
// what it needs of the program's other tables.
std::string missing_right_advice(const FbMissingRight& missing, const std::string& user);
// The text of a rollback or detach whose limit ended the link.
std::string ending_limit_text(const std::string& server, std::string_view step, std::chrono::milliseconds limit);

// Ends a connection's link when its call's time is up, or when a rollback
// or a detach waits past its own limit, whatever the client library waits
// for then: the library closes its side of the connection, so that a read
// or write it waits in returns at once, and every call on the connection
// after it fails. One watcher a connection, started when first armed; its
// end waits for an end under way, so that nothing touches the attachment
// after it.
//
// The watcher's cancel and the closing thread's detach: the cancel is
// handed the watcher's own copy of the attachment's handle, never the
// connection's, which the detach writes; it runs under the watcher's lock,
// and detached(), which the closing thread calls once the detach returned,
// takes that lock, so no cancel is under way or to come once it returns. A
// cancel while the detach waits is what the library's cancel is for: it
// finds the attachment by its handle under its own lock and aborts its
// link, and the detach then returns.
class CallDeadline {
 public:
  CallDeadline(const FbLibrary& library, isc_db_handle db);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  // The call's end: every wait on the link from now on ends there.
  void call_ends_at(std::chrono::steady_clock::time_point deadline);
  // A step (a rollback, a detach) ends the link at `end` as well, or at
  // the call's end when that comes first, until step_done().
  void step_ends_at(std::chrono::steady_clock::time_point end);
  void step_done();
  // The attachment was detached: nothing cancels it from now on.
  void detached();
  enum class Ended { no, call, step };
  // What ended the link, if anything did.
  Ended ended() const;

 private:
  struct State;
  void start();
  std::shared_ptr<State> state_;
  const FbLibrary& library_;
};

class NativeConnection final : public ConnectionBackend {
 public:
  NativeConnection(FbLibrary library, isc_db_handle db, LinkIdentity link, std::chrono::milliseconds ending_limit)
      : lib_(library), db_(db), link_(std::move(link)), ending_limit_(ending_limit), deadline_(lib_, db) {}
  ~NativeConnection() override { close(); }

  ConnectionKind kind() const override { return ConnectionKind::native; }
  Result<std::vector<Row>> query(std::string_view sql, std::span<const SqlParam> params) override;
  Result<void> query_into(std::string_view sql, std::span<const SqlParam> params, RowSink& sink) override;
  Result<std::uint64_t> execute(std::string_view sql, std::span<const SqlParam> params) override;
  Result<void> execute_uncounted(std::string_view sql) override;
  Result<void> begin(const TransactionOptions& options) override;
  Result<void> commit(bool retaining) override;
  Result<void> rollback(bool retaining) override;
  bool in_transaction() const override { return explicit_; }
  bool link_lost() const override { return link_lost_; }
  void close() override;
  // The call this connection is a step of ends at `deadline`: its link is
  // ended then, and what fails after it says the server did not answer in
  // time.
  void end_at(std::chrono::steady_clock::time_point deadline);
  // Asks the server for the attachment's number, a round trip like any
  // statement's, so within the deadline already set; false when the
  // deadline ended the link first.
  bool identify();

 private:
  // The client's failure of a call. A failure of the network (the
  // keep-alives gave up on the peer, or the link broke) is of the kind
  // `peer_lost`, reads as the server that stopped answering, says what is
  // known of the work (a commit unconfirmed, a read stopped), and notes the
  // attachment as abandoned, once.
  Error status_error(const ISC_STATUS* status);

  template <class Fn>
  Result<void> call_tr(Result<Fn*> fn) {
    if (!fn) return std::unexpected(fn.error());
    ISC_STATUS_ARRAY status{};
    if ((**fn)(status, &tr_) != 0) return std::unexpected(status_error(status));
    return {};
  }

  template <class Fn>
  Result<void> finish(Result<Fn*> fn) {
    auto done = call_tr(fn);
    if (done) tr_ = 0;
    return done;
  }

  // Runs a rollback or a detach (`step`, as its text names it) within the
  // ending limit, and within the call's deadline where that ends sooner.
  template <class Step>
  auto ending_step(std::string_view step, Step run) -> decltype(run()) {
    step_ = step;
    deadline_.step_ends_at(std::chrono::steady_clock::now() + ending_limit_);
    auto done = run();
    deadline_.step_done();
    step_ = {};
    return done;
  }
  Result<void> rollback_bounded(bool retaining);

  // Transactions.
  Result<void> start(const std::string& tpb);
  Result<void> ensure_transaction();
  Result<void> end_default(bool commit_it);

  // Runs `statement` (answering a Result) in the explicit transaction, or in
  // the default one, which then ends: committed when `commits` and the
  // statement succeeded, else rolled back. The statement's failure wins over
  // the end's.
  template <class Fn>
  auto in_transaction(bool commits, Fn statement) -> decltype(statement()) {
    if (auto started = ensure_transaction(); !started) return std::unexpected(started.error());
    auto ran = statement();
    if (!explicit_) {
      auto ended = end_default(commits && ran.has_value());
      if (ran && !ended) return std::unexpected(ended.error());
    }
    return ran;
  }
  Result<void> end_or_discard(bool commit_it, bool retaining);

  // Statements: runs one; hands its rows to `rows` when given, else counts
  // changed rows.
  Result<std::uint64_t> run(std::string_view sql, std::span<const SqlParam> params, RowSink* rows);
  Result<void> prepare_statement(const StatementCalls& calls, Statement& statement, const std::string& sql, Sqlda& out);
  Result<void> describe_input(const StatementCalls& calls, Statement& statement, Sqlda& in, std::size_t given);
  Result<int> statement_type(const StatementCalls& calls, Statement& statement);
  Result<std::uint64_t> changed_rows(const StatementCalls& calls, Statement& statement);
  Result<void> bind(Sqlda& in, std::span<const SqlParam> params, std::vector<std::string>& keep,
                    std::vector<ISC_QUAD>& quads);
  Result<ISC_QUAD> write_blob(std::string_view bytes);

  // Fetch.
  Result<void> execute_procedure(Statement& statement, XSQLDA* in, Sqlda& out, RowSink* rows);
  Result<void> execute_and_fetch(Statement& statement, XSQLDA* in, Sqlda& out, bool has_output, RowSink* rows);
  Result<std::vector<std::string>> column_names(Sqlda& out);
  Result<void> read_row(Sqlda& out, std::vector<ColumnValue>& values);
  Result<void> prepare_output(Sqlda& out);
  Result<ColumnValue> read_value(XSQLVAR& var);
  Result<std::string> read_blob(ISC_QUAD id);

  FbLibrary lib_;
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  bool explicit_ = false;
  LinkIdentity link_;
  // A commit is on its way: a link lost now leaves unknown whether it
  // took effect.
  bool committing_ = false;
  // A statement that writes ran since the transaction last ended.
  bool wrote_ = false;
  bool link_lost_ = false;
  std::chrono::milliseconds ending_limit_;
  // The rollback or detach under way, for the text of one its limit ended.
  std::string_view step_;
  CallDeadline deadline_;
};

// The failure of a handshake no address of the server took, naming what
// each did: "io error: no answer to the connection request within {} ms"
// with the limit, then " from {}" with the addresses that did not answer
// (left out when the settings name that one address), then "; the
// connection request was refused by {}" with those that refused, and
// "; not tried within the limit: {}" with those never started; with none
// silent, "io error: the connection request was refused by {}" leads
// (connection_attach.cpp).
std::string unreached_text(const std::vector<platform::HostAddress>& addresses, const platform::TcpReach& reach,
                           bool the_host_itself, std::chrono::milliseconds limit);

// The link helpers of an attach (connection_link.cpp).
// The server's number of the attachment; 0 when the client cannot tell it.
std::int64_t attachment_id_of(const FbLibrary& library, isc_db_handle* db);

}  // namespace vontrel::accounting::native_client
