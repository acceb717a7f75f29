#pragma once
// The local database state of one program run: where the main database is,
// the one shared connection to it, the start-up migration session and the
// automatic backup lock. The program owns one object for the run and hands
// it to every function that needs it; a second program (or a test) builds
// its own, so two runs never share a connection or a path.
//
// Lock order (each lock is written next to its own type as well):
//   connection (ConnectionSlot) may be held while the active path lock
//   (PosDbPaths) is taken, never the other way round;
//   connection and migration session (MigrationSessionSlot) are never held
//   together;
//   the automatic backup lock (AutomaticBackupLock) is held across a whole
//   automatic backup and takes no other lock of this object: its body works
//   on snapshots that were taken before.
#include <filesystem>
#include <optional>
#include <utility>

#include "localdb/auto_backup.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/startup_migrations.hpp"

namespace vontrel::localdb {

struct LocalDb {
  // The prepared database folder of the run; without one, the default
  // folder under the home folder.
  explicit LocalDb(std::optional<std::filesystem::path> launch_folder = std::nullopt)
      : paths(std::move(launch_folder)) {}
  LocalDb(const LocalDb&) = delete;
  LocalDb& operator=(const LocalDb&) = delete;

  PosDbPaths paths;
  ConnectionSlot connection;
  MigrationSessionSlot migration_session;
  AutomaticBackupLock automatic_backup;
  // What the run's openings of database files already judged; openings
  // through a const LocalDb still add to it.
  mutable FirstOpenRecord first_opens;
  // Asked before each file operation of a restore, a recovery, their
  // settling and a template staging; empty in the program (tests stop or
  // fail the operation there). Set before the run's first such operation.
  RestoreStepHook file_steps;
};

}  // namespace vontrel::localdb
