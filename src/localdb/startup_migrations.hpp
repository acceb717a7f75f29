#pragma once
// Start-up migrations: the front end brings the main database up to its
// migration version one statement at a time, inside one write transaction
// on a connection of the session's own. One window migrates at a time.
//
// Lock order: the session lock is never held together with the shared
// connection's lock; the active path lock may be taken while it is held,
// never the other way round.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "localdb/pos_db_sql.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::localdb {

struct LocalDb;

// The running migration of one window: its own connection with the write
// transaction open.
struct MigrationSession {
  std::string token;
  std::string version;
  std::filesystem::path database_path;
  std::string owner;
  std::optional<std::string> failure;
  Connection connection;
};

// The run's one migration session (held in its LocalDb). A holder that
// fails mid-step poisons it for the run. Only this file's functions take
// its lock.
class MigrationSessionSlot {
 private:
  friend class MigrationSessionLock;
  std::mutex mutex_;
  std::optional<MigrationSession> session_;
  bool poisoned_ = false;
};

struct MigrationRequest {
  std::string action;  // begin, execute, query, commit, rollback
  std::optional<std::string> token;
  std::optional<std::string> version;
  std::optional<std::string> sql;
  const Json* params = nullptr;  // the `params` list; null or absent: none
};

// What one step did. begin: the session's token, none when the database is
// already at the requested version (no session starts); commit and
// rollback: the session ended; execute: the statement's changes; query: its
// rows.
struct MigrationBegun {
  std::optional<std::string> token;
};
struct MigrationEnded {};
using MigrationStepOutcome = std::variant<MigrationBegun, MigrationEnded, ExecuteResult, QueryRows>;

// One step of a migration for the window labelled `window_label`; what it
// did, or the refusal text.
Result<MigrationStepOutcome> startup_migration_run(LocalDb& local_db, std::string_view window_label,
                                                   const MigrationRequest& request);

// Before the main database is (re)created: refuses while another window
// migrates; ends this window's own session, discarding its changes.
Result<void> startup_migration_guard(LocalDb& local_db, std::string_view window_label);

// Errors that show a schema change was already applied.
bool migration_sql_tolerant(std::string_view sql, std::string_view error);

// "{pid}-{nanoseconds since 1970}".
Result<std::string> migration_token();

}  // namespace vontrel::localdb
