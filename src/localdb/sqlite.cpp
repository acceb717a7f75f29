#include "localdb/sqlite.hpp"

#include <sqlite3.h>

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/core/files.hpp"

namespace vontrel::localdb {

namespace {

std::string message_of(sqlite3* db, int rc) {
  if (db != nullptr) {
    const char* text = sqlite3_errmsg(db);
    if (text != nullptr && *text != '\0') return text;
  }
  return sqlite3_errstr(rc);
}

// The failure's text, as the connection's watch reads damage and a file
// that moved since the connection opened it.
std::string failure_text(sqlite3* db, int rc, ConnectionWatch* watch, std::string text) {
  if (watch != nullptr && db != nullptr && sqlite3_extended_errcode(db) == SQLITE_READONLY_DBMOVED)
    if (auto moved = watch->file_moved()) return std::move(*moved);
  const int primary = rc & 0xff;
  if (watch == nullptr || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)) return text;
  auto answer = watch->damage_met(text);
  if (!answer) return text;
  watch->damage_answer_keep(*answer);
  return std::move(*answer);
}

std::string failure_text(sqlite3* db, int rc, ConnectionWatch* watch) {
  return failure_text(db, rc, watch, message_of(db, rc));
}

// The connection ends in the words of a file that moved; its close judges
// again whether it may checkpoint (Connection::close).
Result<void> ended_moved(ConnectionWatch* watch, std::string moved) {
  watch->end(moved);
  return fail(std::move(moved));
}

// Before a prepare or a step of a watched connection. SQLite reaches the
// journal and the log by the file's name: a read that begins looks for a
// hot journal there, rolls it back into the open file and removes it; a
// write that begins makes the journal there, and a commit across the file
// and an attached one makes its super-journal there. So a step checks
// inside a transaction too, a COMMIT included; a statement already
// stepping holds its locks and its journal, and a prepare inside a
// transaction reads nothing by name. A connection whose path no longer
// leads to its file ends.
enum class Before { prepare, step };

Result<void> at_its_file(sqlite3* db, ConnectionWatch* watch, Before before) {
  if (watch == nullptr) return {};
  if (const auto& ended = watch->ended()) return fail(*ended);
  if (before == Before::prepare && sqlite3_txn_state(db, nullptr) != SQLITE_TXN_NONE) return {};
  auto moved = watch->file_moved();
  if (!moved) return {};
  return ended_moved(watch, std::move(*moved));
}

// The last moment before SQLite writes a commit (its super-journal, the
// file's pages, the log's frames): a path that leads elsewhere since the
// statement began turns the commit into its rollback, which in the
// connection's journal mode touches nothing by name.
int commit_at_its_file(void* watch) { return static_cast<ConnectionWatch*>(watch)->file_moved() ? 1 : 0; }

}  // namespace

Result<void> sqlite_header_check(std::span<const std::uint8_t> bytes) {
  static constexpr char header[sqlite_header_size + 1] = "SQLite format 3";  // the zero byte ends the header
  if (bytes.size() < sqlite_header_size || std::memcmp(bytes.data(), header, sqlite_header_size) != 0)
    return fail("Not a valid SQLite database file.");
  return {};
}

// ---- Connection -----------------------------------------------------------

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), watch_(std::move(other.watch_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

void Connection::watch(std::unique_ptr<ConnectionWatch> watch) {
  watch_ = std::move(watch);
  if (db_ != nullptr) sqlite3_commit_hook(db_, watch_ ? &commit_at_its_file : nullptr, watch_.get());
}

namespace {

Result<std::string> journal_mode(Connection& db, std::string_view schema) {
  auto mode = db.prepare(fmt::format("PRAGMA {}.journal_mode", schema));
  if (!mode) return std::unexpected(mode.error());
  auto row = mode->step();
  if (!row) return std::unexpected(row.error());
  return *row ? mode->column_text(0) : std::string();
}

}  // namespace

Result<void> Connection::end_journals_in_place(std::string_view schema) {
  auto mode = journal_mode(*this, schema);
  if (!mode) return std::unexpected(mode.error());
  if (*mode != "delete") return {};
  return exec(fmt::format("PRAGMA {}.journal_mode = TRUNCATE", schema));
}

std::optional<std::string> Connection::damage_answer_take() {
  return watch_ ? watch_->damage_answer_take() : std::nullopt;
}

void owner_only_database_create(const std::string& path) {
  // Names SQLite reads as no file or as a URI.
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  (void)platform::create_new_owner_only_file(path);
}

Result<Connection> Connection::open(const std::string& path, int flags, const char* vfs) {
  if (flags == 0) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if ((flags & SQLITE_OPEN_CREATE) != 0 && (flags & SQLITE_OPEN_MEMORY) == 0) owner_only_database_create(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    std::string text = message_of(db, rc);
    sqlite3_close_v2(db);
    return fail(text);
  }
  sqlite3_extended_result_codes(db, 1);
  Connection conn(db);
  if (auto done = conn.exec("PRAGMA recursive_triggers=OFF"); !done) return std::unexpected(done.error());
  return conn;
}

void Connection::close() {
  // Judged now, whatever ended the connection: a folder moved back leaves
  // it closing as any other. A close without a checkpoint asked by the
  // connection's owner stays so. SQLite's own look before its checkpoint
  // compares the inode at the path alone, which a file of another device
  // can share: a checkpoint there removes the log at the path.
  bool at_file = true;
  if (db_ != nullptr) {
    if (watch_) at_file = !watch_->file_moved();
    if (!at_file) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  if (auto watch = std::move(watch_); watch && at_file) watch->closed();
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return fail(message_of(db_, rc));
  return {};
}

// Statement by statement, as sqlite3_exec runs them, so that each one that
// may begin a transaction is checked first.
Result<void> Connection::exec(std::string_view sql) {
  if (db_ == nullptr) return fail("database connection is closed");
  while (!sql.empty()) {
    std::string_view tail;
    auto stmt = prepare_first(sql, tail);
    if (!stmt) return std::unexpected(stmt.error());
    if (stmt->valid())
      if (auto done = stmt->run(); !done) return done;
    if (tail.size() >= sql.size()) break;
    sql = tail;
  }
  return {};
}

Result<Statement> Connection::prepare_first(std::string_view sql, std::string_view& tail) {
  if (db_ == nullptr) return fail("database connection is closed");
  if (auto there = at_its_file(db_, watch_.get(), Before::prepare); !there) return std::unexpected(there.error());
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &rest);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(failure_text(db_, rc, watch_.get()));
  }
  tail = rest != nullptr ? sql.substr(static_cast<std::size_t>(rest - sql.data())) : std::string_view{};
  return Statement(stmt, db_, watch_.get());
}

Result<Statement> Connection::prepare(std::string_view sql) {
  std::string_view tail;
  auto stmt = prepare_first(sql, tail);
  if (!stmt) return stmt;
  if (!stmt->valid()) return fail("no SQL statement to run");
  return stmt;
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
std::int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
bool Connection::autocommit() const { return db_ == nullptr || sqlite3_get_autocommit(db_) != 0; }
int Connection::last_error_code() const { return db_ ? sqlite3_extended_errcode(db_) : 0; }
std::string Connection::last_error() const { return db_ ? std::string(sqlite3_errmsg(db_)) : std::string(); }

// ---- Statement ------------------------------------------------------------

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      watch_(std::exchange(other.watch_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    watch_ = std::exchange(other.watch_, nullptr);
  }
  return *this;
}

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

Result<void> Statement::check_bind(int rc, int /*index*/) {
  if (rc != SQLITE_OK) return fail(message_of(db_, rc));
  return {};
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index), index); }

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value), index);
}

Result<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value), index);
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                    index);
}

Result<void> Statement::bind_text_in_place(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8), index);
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // A zero-length blob must stay a blob, not become NULL.
  if (value.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0), index);
  return check_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT), index);
}

Result<bool> Statement::step() {
  if (stmt_ == nullptr) return fail("no SQL statement to run");
  if (sqlite3_stmt_busy(stmt_) == 0)
    if (auto there = at_its_file(db_, watch_, Before::step); !there) return std::unexpected(there.error());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const int code = sqlite3_extended_errcode(db_);
  if (watch_ != nullptr && (code == SQLITE_CONSTRAINT_COMMITHOOK || code == SQLITE_READONLY_DBMOVED))
    if (auto moved = watch_->file_moved()) return std::unexpected(ended_moved(watch_, std::move(*moved)).error());
  return fail(failure_text(db_, rc, watch_));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}
bool Statement::busy() const { return stmt_ && sqlite3_stmt_busy(stmt_) != 0; }
bool Statement::read_only() const { return stmt_ && sqlite3_stmt_readonly(stmt_) != 0; }

int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string(name) : std::string();
}

std::vector<std::string> Statement::column_names() const {
  std::vector<std::string> names;
  int count = column_count();
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back(column_name(i));
  return names;
}

ColumnType Statement::column_type(int index) const {
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

bool Statement::column_is_null(int index) const { return column_type(index) == ColumnType::null; }
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const void* data = sqlite3_column_blob(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size <= 0) return {};
  auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

Result<std::int64_t> query_int64(Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("query returned no rows");
  return stmt->column_int64(0);
}

}  // namespace vontrel::localdb
