/*
 * Copies the main database into memory, deletes the databases of the folder, and compacts one. An
 * export goes through a temporary snapshot file: the shared connection is held only while SQLite
 * copies, then the snapshot is read and removed. Deletion keeps the connection's lock throughout
 * and takes an exclusive file lock on each database in turn.
 */
#include "localdb/pos_db_export.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "localdb/backup_io.hpp"
#include "localdb/backup_reader.hpp"
#include "localdb/database_file_lock.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/product_images.hpp"
#include "platform/core/whole_file.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

// Two exports of one process can start in the same millisecond. The counter still keeps their
// snapshot names apart, as in endings -0 and -1.
std::atomic<std::uint64_t> export_counter{0};

// A missing file counts as deleted. The link itself is examined, so a dangling link is removed
// too. `failure` needs two placeholders: path, then reason.
Result<void> delete_database(const fs::path& path, const char* failure) {
  remove_sqlite_companions(path);
  shop_file_record_remove(path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  fs::remove(path, ec);
  if (ec) return fail(fmt::format(fmt::runtime(failure), path_text(path), ec.message()));
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> pos_db_export_run(LocalDb& local_db) {
  return pos_db_export_run(local_db, unzip_database_limit);
}

Result<std::vector<std::uint8_t>> pos_db_export_run(LocalDb& local_db, std::uint64_t limit) {
  const fs::path snapshot = database_folder_of(pos_db_path(local_db)) / fmt::format(".vontrel-export-{}-{}-{}.sqlite",
                                                                                    ::getpid(), unix_time_millis(),
                                                                                    export_counter.fetch_add(1));
  // Every outcome returns through this lambda, so the removal below also runs after a failed copy
  // or read.
  auto bytes = [&]() -> Result<std::vector<std::uint8_t>> {
    {
      auto guard = hold_shared_connection(local_db);
      if (!guard) return std::unexpected(guard.error());
      // "main" is SQLite's name for the connection's primary database; an attached image database
      // is not copied.
      if (auto copied = sqlite_online_backup(guard->connection(), "main", snapshot); !copied)
        return fail(fmt::format("Failed to create SQLite backup snapshot: {}", copied.error().message));
    }
    auto data = platform::read_whole_file_bytes(snapshot, limit);
    if (!data)
      return fail(
          fmt::format("Failed to read SQLite backup snapshot {}: {}", path_text(snapshot), data.error().message));
    return data;
  }();
  remove_database_file(snapshot);
  return bytes;
}

Result<std::string> pos_db_delete_files(LocalDb& local_db) {
  // Held to the end and given no new connection, so nothing in this process reopens a file between
  // the two deletions.
  auto guard = lock_sqlite_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  const fs::path main = pos_db_path(local_db);
  const fs::path images = product_images_path(main);
  {
    // Another holder (the center agent, a migration session) would go on
    // writing into a file that no longer has a name.
    auto exclusive = lock_database_file_exclusive(main, LockedFile::shop_database);
    if (!exclusive) return std::unexpected(exclusive.error());
    if (auto done = delete_database(main, "Failed to delete SQLite database {}: {}"); !done)
      return std::unexpected(done.error());
  }
  {
    auto exclusive = lock_database_file_exclusive(images);
    if (!exclusive) return std::unexpected(exclusive.error());
    if (auto done = delete_database(images, "Failed to delete product image database {}: {}"); !done)
      return std::unexpected(done.error());
  }
  return path_text(main);
}

Result<void> pos_db_vacuum(Connection& db) {
  // SQLite refuses this inside an open transaction, so the caller must have ended its own.
  if (auto done = db.exec("VACUUM;"); !done)
    return fail(fmt::format("Failed to compact current SQLite database: {}", done.error().message));
  return {};
}

}  // namespace vontrel::localdb
