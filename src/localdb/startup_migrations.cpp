/*
 * Runs a startup migration as one SQLite transaction that spans several requests. A begin request
 * opens a connection, starts the transaction and returns a token; execute and query steps then run
 * on that connection until commit or rollback ends it. The session sits in a single slot of
 * LocalDb, guarded by a mutex that is held for one request at a time, so later requests must show
 * the same window and token. The first failure that is not tolerated is remembered and blocks the
 * commit.
 */
#include "localdb/startup_migrations.hpp"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/sqlite.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

// The held lock of the session slot.
class MigrationSessionLock {
 public:
  // Notes how many exceptions are in flight, so the destructor can tell one thrown while the lock
  // was held from one already unwinding before.
  explicit MigrationSessionLock(MigrationSessionSlot& slot)
      : slot_(slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {}
  // The body runs before lock_ is destroyed, so the mark is written with the mutex still held.
  // Later requests then refuse the slot, whose session may be half changed.
  ~MigrationSessionLock() {
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned_ = true;
  }
  MigrationSessionLock(const MigrationSessionLock&) = delete;
  MigrationSessionLock& operator=(const MigrationSessionLock&) = delete;
  bool poisoned() const { return slot_.poisoned_; }
  // The reference may be used only while this lock object lives; callers check poisoned() first.
  std::optional<MigrationSession>& session() { return slot_.session_; }

 private:
  MigrationSessionSlot& slot_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

namespace {

constexpr const char* session_poisoned_text = "Startup migration lock poisoned";

Result<Connection> open_session_connection(const LocalDb& local_db, const std::filesystem::path& path) {
  auto db = shop_database_open(local_db.first_opens, path, pos_db_open_flags);
  if (!db) return fail(db.error().text);
  if (auto done = db->set_busy_timeout(pos_db_busy_timeout_ms); !done) return std::unexpected(done.error());
  if (auto done = db->exec("PRAGMA synchronous = FULL"); !done) return std::unexpected(done.error());
  if (auto done = db->exec("PRAGMA foreign_keys = OFF"); !done) return std::unexpected(done.error());
  return std::move(*db);
}

Result<MigrationStepOutcome> begin_session(LocalDb& local_db, std::string_view window_label,
                                           const MigrationRequest& request) {
  if (auto opened = pos_db_lock(local_db); !opened) return std::unexpected(opened.error());
  MigrationSessionLock lock(local_db.migration_session);
  if (lock.poisoned()) return fail(session_poisoned_text);
  auto& slot = lock.session();
  // A new begin from the owning window replaces its session, and the uncommitted steps are lost.
  // This happens before the version is checked, so even a begin that fails below has dropped the
  // old session.
  if (slot) {
    if (slot->owner != window_label) return fail("A startup migration is already running in another window");
    slot.reset();  // closing the connection discards its open transaction
  }
  const std::filesystem::path path = pos_db_path(local_db);
  auto db = open_session_connection(local_db, path);
  if (!db) return std::unexpected(db.error());
  if (!request.version || request.version->empty()) return fail("Missing migration version");
  const std::string& version = *request.version;

  auto has_table = query_int64(*db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND "
                                    "name='_vontrel_startup')");
  if (!has_table) return std::unexpected(has_table.error());
  if (*has_table != 0) {
    auto stmt = db->prepare("SELECT version FROM _vontrel_startup WHERE id=1");
    if (stmt) {
      auto row = stmt->step();
      // The version is compared as text for equality, with no ordering: a stored "1.10" matches
      // only "1.10". On a match the reply has no token and the slot stays empty. If the row cannot
      // be read, the migration goes ahead.
      if (row && *row && stmt->column_type(0) != ColumnType::null && stmt->column_text(0) == version) {
        return MigrationBegun{std::nullopt};
      }
    }
  }
  // IMMEDIATE takes the write lock now, so a competing writer makes begin fail rather than a later
  // step. The table is created inside the transaction and vanishes with a rollback.
  if (auto begun = db->exec("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS _vontrel_startup "
                            "(id INTEGER PRIMARY KEY CHECK(id=1), version TEXT NOT NULL);");
      !begun)
    return std::unexpected(begun.error());
  auto token = migration_token();
  if (!token) return std::unexpected(token.error());
  // The slot is filled last, so an earlier error return leaves it empty and the local connection
  // closes with its transaction.
  slot.emplace(MigrationSession{*token, version, path, std::string(window_label), std::nullopt, std::move(*db)});
  return MigrationBegun{std::move(*token)};
}

// Runs the statement of an "execute" or "query" step.
Result<MigrationStepOutcome> run_step(MigrationSession& session, const MigrationRequest& request) {
  // The caller has already checked that sql is present.
  const std::string& sql = *request.sql;
  const std::vector<ParamValue> values = request.params != nullptr ? json_params_to_values(*request.params)
                                                                   : std::vector<ParamValue>{};
  Connection& db = session.connection;
  if (request.action == "execute") {
    if (values.empty()) {
      if (auto done = run_sql_batch(db, sql); !done) return fail(fmt::format("{}; SQL: {}", done.error().message, sql));
    } else {
      if (auto done = execute_with_values(db, sql, values); !done)
        return fail(fmt::format("{}; SQL: {}", done.error().message, sql));
    }
    return ExecuteResult{static_cast<std::uint64_t>(db.changes()), db.last_insert_rowid()};
  }
  if (request.action == "query") {
    // Unlike the execute branches, the error goes back without the SQL appended.
    auto rows = pos_db_query_rows(db, sql, values);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::move(*rows);
  }
  return fail("Unknown startup migration action");
}

}  // namespace

// Joins the process id and the clock in nanoseconds, for example "4321-1700000000000000000", so
// that a token from an earlier session does not match the current one.
Result<std::string> migration_token() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("system clock is set before 1970-01-01");
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format("{}-{}", static_cast<long long>(getpid()), static_cast<long long>(nanos));
}

// Tells whether a failed step may be passed over because the schema already has the change or
// lacks an optional source. "ALTER TABLE t ADD COLUMN a" with "duplicate column name: a" gives
// true. The patterns expect single spaces and the word COLUMN, so "ALTER TABLE t ADD a" gives
// false.
bool migration_sql_tolerant(std::string_view sql, std::string_view error) {
  const std::string s = shared::ascii_lower(shared::trim(sql));
  const std::string e = shared::ascii_lower(error);
  // Searching for a part is needed because run_step appends "; SQL: ..." to the error of an
  // execute step.
  auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
  if (s.starts_with("alter table ")) {
    if ((has(s, " add column ") || has(s, " rename column ")) && has(e, "duplicate column name")) return true;
    // A rename is in both checks: the new name may exist already, or the old one may be gone.
    if ((has(s, " rename column ") || has(s, " drop column ")) && has(e, "no such column")) return true;
  }
  if (s.starts_with("insert or ignore into customers ") && has(s, "from ar_customer") &&
      has(e, "no such table: ar_customer"))
    return true;
  if (s.starts_with("update sl_cs set usc_pricetag=") && has(e, "no such column: udf_pricetag")) return true;
  return false;
}

Result<MigrationStepOutcome> startup_migration_run(LocalDb& local_db, std::string_view window_label,
                                                   const MigrationRequest& request) {
  // begin_session takes the session lock itself. Taking it here first would lock the same
  // non-recursive mutex twice.
  if (request.action == "begin") return begin_session(local_db, window_label, request);

  MigrationSessionLock lock(local_db.migration_session);
  if (lock.poisoned()) return fail(session_poisoned_text);
  auto& slot = lock.session();
  if (!slot) return fail("No startup migration is running");
  if (slot->owner != window_label) return fail("Startup migration belongs to another window");
  if (!request.token || *request.token != slot->token) return fail("Invalid startup migration token");

  // Handled before the path check, so a session can still be rolled back after the active database
  // has changed.
  if (request.action == "rollback") {
    // Moving the session out frees the slot even if ROLLBACK fails, for instance because SQLite
    // has already ended the transaction. The connection closes when this block is left.
    MigrationSession session = std::move(*slot);
    slot.reset();
    auto rolled_back = session.connection.exec("ROLLBACK");
    if (!rolled_back) return std::unexpected(rolled_back.error());
    return MigrationEnded{};
  }

  // The session stays in the slot after this error, so its window can still roll it back.
  if (!same_path(pos_db_path(local_db), slot->database_path))
    return fail("Active database changed during startup migration");

  if (request.action == "commit") {
    // Later successful steps do not clear the failure, so a session with one can no longer commit.
    if (slot->failure) return fail(fmt::format("Startup migration failed: {}", *slot->failure));
    Connection& db = slot->connection;
    // Without the session's transaction the version row would commit on its
    // own and mark a migration that never committed as done.
    if (db.autocommit()) return fail("The startup migration transaction has ended");
    // The row is written in the migration's own transaction, so version and schema changes become
    // visible together or not at all.
    auto stmt = db.prepare("INSERT INTO _vontrel_startup (id,version) VALUES (1,?1) ON CONFLICT(id) DO UPDATE SET "
                           "version=excluded.version");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_text(1, slot->version); !bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    // Releases the statement before slot.reset() closes the connection it belongs to.
    stmt = Statement{};
    // When COMMIT fails the slot keeps the session, so the caller can try again or roll back.
    if (auto committed = db.exec("COMMIT"); !committed) return std::unexpected(committed.error());
    slot.reset();
    return MigrationEnded{};
  }

  if (!request.sql) return fail("Missing migration SQL");
  if (request.action == "execute" && slot->connection.autocommit()) {
    // SQLite ended the session's transaction itself after a failure (a full
    // disk, ON CONFLICT ROLLBACK): from here on each statement would commit
    // on its own, outside the migration.
    constexpr const char* ended = "The startup migration transaction has ended";
    // An earlier failure is kept because it is the likelier cause: after a full disk, commit
    // reports that error and not this one.
    if (!slot->failure) slot->failure = ended;
    return fail(ended);
  }
  auto result = run_step(*slot, request);
  if (!result) {
    // The caller gets the error either way; tolerance only decides whether it blocks the commit.
    // Just the first failure is stored.
    if (!migration_sql_tolerant(*request.sql, result.error().message) && !slot->failure)
      slot->failure = result.error().message;
  }
  return result;
}

// Refuses while another window owns a session. For the owner it discards the session, and closing
// the connection rolls back its uncommitted steps.
Result<void> startup_migration_guard(LocalDb& local_db, std::string_view window_label) {
  MigrationSessionLock lock(local_db.migration_session);
  if (lock.poisoned()) return fail(session_poisoned_text);
  auto& slot = lock.session();
  if (!slot) return {};
  if (slot->owner != window_label) return fail("A startup migration is running in another window");
  slot.reset();
  return {};
}

}  // namespace vontrel::localdb
