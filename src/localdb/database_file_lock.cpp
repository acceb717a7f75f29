#include "localdb/database_file_lock.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "localdb/pos_db_paths.hpp"
#include "localdb/shop_database_open.hpp"
#include "platform/core/file_holders.hpp"
#include "platform/core/files.hpp"

namespace vontrel::localdb {

void DatabaseFileLock::release() {
  if (connection_) {
    (void)connection_->exec("ROLLBACK");
    connection_.reset();
  }
}

Result<DatabaseFileLock> lock_database_file_exclusive(const std::filesystem::path& path, LockedFile kind) {
  const std::string text = path_text(path);
  auto status = platform::file_status(path);
  if (!status) return fail(fmt::format("Failed to read {}: {}", text, status.error().message));
  if (!*status) return DatabaseFileLock{};
  // Our own connections first: SQLite's in-process bookkeeping would not show
  // an idle one as a lock.
  if (platform::this_process_holds_file(path))
    return fail(fmt::format("The database file {} is in use by another connection of this program.", text));

  DatabaseFileLock lock;
  // The read-write open and its exclusive lock would apply the companions
  // beside the file, which may be another database's (or, for a file to be
  // recovered, its own log the recovery reads): the shop's database is not
  // opened while companions nobody holds lie beside it. The open-file check
  // below still stands.
  Result<Connection> db = fail("not opened");
  if (kind == LockedFile::other || !shop_companions_waiting(path))
    // Plain open: for its lock, and for the shop's file only when no companion
    // that nobody holds lies beside it: there is no log to apply.
    db = Connection::open(path.native(), SQLITE_OPEN_READWRITE);
  if (db) {
    // Closing this connection must never delete or truncate companion files
    // by name: by then they may belong to the file that replaced this one.
    int persist = 1;
    sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    (void)db->set_busy_timeout(0);
    if (auto locked = db->exec("BEGIN EXCLUSIVE"); locked) {
      lock.connection_ = std::move(*db);
    } else {
      const int code = db->last_error_code() & 0xff;
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return fail(
            fmt::format("The database file {} is in use by another connection: {}", text, locked.error().message));
      // Not readable as a database (damaged, foreign): nothing SQLite-level
      // to lock; the open-file check below still stands.
    }
  }
  if (auto holder = platform::other_process_holding_file(path)) {
    lock.release();
    return fail(fmt::format("The database file {} is in use by another program (process {}).", text, *holder));
  }
  return lock;
}

}  // namespace vontrel::localdb
