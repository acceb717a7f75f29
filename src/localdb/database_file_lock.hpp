#pragma once
// Exclusive access to a database file before it is deleted or replaced.
//
// On Linux a file can be renamed over or unlinked while another connection
// still has it open; that connection would go on writing into a file nobody
// will ever read again. So before such a change the file is checked for other
// holders (connections of this program, other processes) and locked against
// SQLite writers; any holder refuses the change.
#include <filesystem>
#include <optional>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

enum class LockedFile { other, shop_database };

class DatabaseFileLock {
 public:
  DatabaseFileLock() = default;
  DatabaseFileLock(DatabaseFileLock&&) noexcept = default;
  DatabaseFileLock& operator=(DatabaseFileLock&&) noexcept = default;
  ~DatabaseFileLock() { release(); }

  // Ends the lock. Call it right after the file was deleted or replaced and
  // before the new file is opened.
  void release();
  // True while SQLite's exclusive lock on the file is held (false for a file
  // that was missing or that SQLite could not read as a database).
  bool holds_sqlite_lock() const { return connection_.has_value(); }

 private:
  friend Result<DatabaseFileLock> lock_database_file_exclusive(const std::filesystem::path& path, LockedFile kind);
  std::optional<Connection> connection_;
};

// Refuses when another connection or process holds the file; otherwise holds
// SQLite's exclusive lock on it until release. The caller must already have
// closed its own connections to the file (the shared connection's lock held
// with the slot empty). A missing file gives an empty lock.
//
// `kind`: the shop's database is not opened (so SQLite applies nothing to
// it) while companions nobody holds lie beside it (shop_companions_waiting):
// they may be another database's, or the log a recovery of the file reads.
Result<DatabaseFileLock> lock_database_file_exclusive(const std::filesystem::path& path,
                                                      LockedFile kind = LockedFile::other);

}  // namespace vontrel::localdb
