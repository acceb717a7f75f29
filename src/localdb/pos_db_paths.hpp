#pragma once
// The main database's place for one run: the active path, set once at
// start-up from the run's database folder and replaced only when the user
// opens another database file for the rest of the run. The run's LocalDb
// (local_db.hpp) owns it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/database_file_names.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

inline constexpr std::string_view main_database_file_name = "vontrel-0001.sqlite";

// The default database folder when the launch folder was never recorded:
// the Windows form "C:\lumacrest\vontrel7" maps to <home>/lumacrest/vontrel7;
// an error when the home folder is unknown.
Result<std::filesystem::path> fallback_database_folder();

// The launch folder of the run and its active path.
//
// Lock order: the active path lock is held only for a copy or a
// replacement, never across other work; it may be taken while the shared
// connection's lock is held, never the other way round.
class PosDbPaths {
 public:
  // `launch_folder`: the prepared database folder of the run; none falls
  // back to fallback_database_folder.
  explicit PosDbPaths(std::optional<std::filesystem::path> launch_folder);

  // The launch folder joined with "vontrel-0001.sqlite" (the fallback folder
  // when none was given). Without either the program ends: the start-up has
  // refused to run before.
  std::filesystem::path default_path() const;
  // Stores the default path into the active slot once; later calls keep the
  // first value.
  void init_active();
  // A copy of the active path; before init_active the program ends.
  std::filesystem::path active() const;
  // "Database path is not initialized" before init_active.
  Result<void> replace_active(const std::filesystem::path& path);
  bool initialized() const;

 private:
  const std::optional<std::filesystem::path> launch_folder_;
  mutable std::mutex active_mutex_;
  std::optional<std::filesystem::path> active_;
};

// The run's default path (PosDbPaths::default_path).
std::filesystem::path default_pos_db_path(const LocalDb& local_db);

// Stores the default path into the active slot once; later calls keep the
// first value. Then settles what restores, recoveries, backups and template
// stagings of ended processes left behind (backup_leftovers.hpp,
// pos_db_recovery.hpp, template_staging.hpp); the error names a restore work
// folder that had to stay because it may hold the only copy of the previous
// database, or a recovered database that could not be put in place, and is
// for the user to see.
Result<void> init_pos_db_paths(LocalDb& local_db);

// A copy of the active path. Calling it before init_pos_db_paths is a
// programming error and ends the program.
std::filesystem::path pos_db_path(const LocalDb& local_db);

// The writer's handle on the active path; only database choice replaces it.
class PosDbPathSlot {
 public:
  explicit PosDbPathSlot(PosDbPaths& paths) : paths_(&paths) {}
  Result<void> replace(const std::filesystem::path& path);

 private:
  PosDbPaths* paths_;
};
Result<PosDbPathSlot> pos_db_path_slot(LocalDb& local_db);

// The parent folder of the active path, "." when it has none.
std::filesystem::path pos_db_folder(const LocalDb& local_db);

// Creates the database folder with all missing parents.
Result<void> pos_db_folder_ensure(const LocalDb& local_db);

// Reply of get_pos_db_path: the default path's text when `original`,
// otherwise the active path's.
std::string get_pos_db_path(const LocalDb& local_db, bool original);

}  // namespace vontrel::localdb
