#pragma once
// A thin owning layer over the SQLite C API. Every connection opened here
// turns recursive triggers off: some distributions build SQLite with them on,
// and the schema's triggers are written for the classic behaviour.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vontrel::localdb {

// The first bytes of a SQLite database file: "SQLite format 3" and a zero.
inline constexpr std::size_t sqlite_header_size = 16;
// Fails with "Not a valid SQLite database file." unless bytes begin with
// that header.
Result<void> sqlite_header_check(std::span<const std::uint8_t> bytes);

// Column / value storage classes, same numbering as SQLite's.
enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

class Statement;

// What the owner of a connection hears of it: damage SQLite met in the file
// (its failure text becomes what this answers), and the connection's end.
class ConnectionWatch {
 public:
  virtual ~ConnectionWatch() = default;
  // For a failure whose code is SQLITE_CORRUPT or SQLITE_NOTADB: the text
  // to answer when the watched file is damaged; none keeps SQLite's.
  virtual std::optional<std::string> damage_met(const std::string& text) = 0;
  // When the connection's path no longer leads to the file it opened (the
  // folder moved or replaced): the text to answer; none while it does.
  // Asked before each transaction begins and each step of a statement in
  // it, at each commit (a moved file's commit is rolled back), at the
  // close, and for a write SQLite refused as the file moved
  // (SQLITE_READONLY_DBMOVED). SQLite reaches companions by name: a read
  // looks for a hot journal beside the path, a commit across databases
  // makes its super-journal there, a close in WAL mode checkpoints and
  // removes the log there.
  virtual std::optional<std::string> file_moved() { return std::nullopt; }
  // After SQLite closed the connection at a path that still led to its
  // file; not called when it no longer did (what stands there is not the
  // file the connection had).
  virtual void closed() = 0;

  // The words of the move that ended the connection: none runs a statement
  // any more.
  const std::optional<std::string>& ended() const { return ended_; }
  void end(std::string text) { ended_ = std::move(text); }

  // What damage_met answered last, until taken: a caller that words its
  // own failures answers this text alone instead.
  std::optional<std::string> damage_answer_take() { return std::exchange(damage_answer_, std::nullopt); }
  void damage_answer_keep(std::string text) { damage_answer_ = std::move(text); }

 private:
  std::optional<std::string> damage_answer_;
  std::optional<std::string> ended_;
};

// Creates a missing database file, empty and readable by its owner only,
// before SQLite would create it readable by all: local databases hold
// passwords and client secrets in their settings. SQLite gives a database's
// journal and log the database file's permissions. Nothing happens for a
// name that exists or cannot be created (SQLite then reports its own
// failure).
void owner_only_database_create(const std::string& path);

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // flags are SQLITE_OPEN_* bits; 0 means read-write + create. A database
  // file it creates is readable by its owner only. `vfs`: the name of a
  // registered VFS, none for SQLite's default.
  static Result<Connection> open(const std::string& path, int flags = 0, const char* vfs = nullptr);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  Result<void> set_busy_timeout(int milliseconds);
  // Runs one or more statements, discarding any rows.
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares the first statement of sql; tail receives the unparsed rest.
  Result<Statement> prepare_first(std::string_view sql, std::string_view& tail);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True when no explicit transaction is open on this connection.
  bool autocommit() const;
  std::string last_error() const;
  // SQLite's extended result code of the last failed call.
  int last_error_code() const;
  void close();
  // Hands the connection's events to `watch` for the rest of its life.
  void watch(std::unique_ptr<ConnectionWatch> watch);
  ConnectionWatch* watcher() const { return watch_.get(); }
  // The damage text met since the last call, if any (ConnectionWatch).
  std::optional<std::string> damage_answer_take();
  // The way this connection ends a transaction's journal for a database
  // of it (`schema`, a name the program writes: "main" or an attached
  // one's) in a rollback journal mode: SQLite's default removes
  // "<path>-journal" by name, which at a path that leads elsewhere since
  // is another file's journal. TRUNCATE ends it through the journal's
  // descriptor. The file keeps its mode: its header says WAL or a rollback
  // journal, never which way a connection ends one (a new connection reads
  // "delete"); a file in WAL mode or any other mode is left as it is. The
  // emptied journal stays beside the file: nothing reads an empty one.
  Result<void> end_journals_in_place(std::string_view schema);
  // The connection ended because its path no longer led to its file: every
  // statement is refused in the watch's words until it is closed.
  bool ended_by_a_move() const { return watch_ && watch_->ended(); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unique_ptr<ConnectionWatch> watch_;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

  // Placeholder indexes start at 1, as in SQLite.
  int parameter_count() const;
  Result<void> bind_null(int index);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_text(int index, std::string_view value);
  // The same without a copy: the text must stay alive and unchanged until
  // the statement is finalized or the parameter bound again. For large
  // values the caller already holds.
  Result<void> bind_text_in_place(int index, std::string_view value);
  Result<void> bind_blob(int index, std::span<const std::uint8_t> value);

  // true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done, ignoring rows.
  Result<void> run();
  void reset();
  // True when the statement has stepped at least once since its last reset.
  bool busy() const;
  bool read_only() const;

  int column_count() const;
  std::string column_name(int index) const;
  std::vector<std::string> column_names() const;
  ColumnType column_type(int index) const;
  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db, ConnectionWatch* watch) : stmt_(stmt), db_(db), watch_(watch) {}
  Result<void> check_bind(int rc, int index);
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  ConnectionWatch* watch_ = nullptr;
};

// Convenience: the first column of the first row as an integer, or an error
// when there is no row.
Result<std::int64_t> query_int64(Connection& db, std::string_view sql);

}  // namespace vontrel::localdb
