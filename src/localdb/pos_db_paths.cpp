/*
 * Works out where the main database file lies and keeps the path the run currently uses. The
 * default path is computed afresh on each call, while the active path is stored under a mutex,
 * filled from the default and later changed through a PosDbPathSlot. The free functions go through
 * local_db.paths, and the folder functions build on the active path, so they follow a replacement.
 * init_pos_db_paths has to come first: until then pos_db_path ends the program, whereas asking for
 * a slot returns an error.
 */
#include "localdb/pos_db_paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_leftovers.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/template_staging.hpp"
#include "localdb/templates.hpp"
#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "shared/utf8.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

Result<fs::path> fallback_database_folder() { return platform::default_database_folder(); }

PosDbPaths::PosDbPaths(std::optional<fs::path> launch_folder) : launch_folder_(std::move(launch_folder)) {}

fs::path PosDbPaths::default_path() const {
  if (launch_folder_) return *launch_folder_ / main_database_file_name;
  auto folder = fallback_database_folder();
  if (!folder) {
    // The start-up refuses to run without a home folder before any
    // database path exists, so only a caller that skipped it gets here.
    std::fprintf(stderr, "default_pos_db_path: %s\n", folder.error().message.c_str());
    std::abort();
  }
  return *folder / main_database_file_name;
}

void PosDbPaths::init_active() {
  // Computed before the lock is taken, so the home folder lookup and a possible abort stay outside
  // it. It also runs when the slot is already filled.
  fs::path path = default_path();
  std::lock_guard lock(active_mutex_);
  if (!active_) active_ = std::move(path);
}

fs::path PosDbPaths::active() const {
  std::lock_guard lock(active_mutex_);
  if (!active_) {
    std::fputs("pos_db_path called before init_pos_db_paths\n", stderr);
    std::abort();
  }
  return *active_;
}

Result<void> PosDbPaths::replace_active(const fs::path& path) {
  std::lock_guard lock(active_mutex_);
  if (!active_) return fail("Database path is not initialized");
  active_ = path;
  return {};
}

bool PosDbPaths::initialized() const {
  std::lock_guard lock(active_mutex_);
  return active_.has_value();
}

fs::path default_pos_db_path(const LocalDb& local_db) { return local_db.paths.default_path(); }

Result<void> init_pos_db_paths(LocalDb& local_db) {
  local_db.paths.init_active();
  // Needs the active path stored above, since pos_db_folder reads it.
  template_staging_leftovers_clean(sqlite_templates_folder(pos_db_folder(local_db)));
  auto recovered = recovery_leftovers_settle(local_db);
  // Runs even when the recovery step failed, so one error does not keep the other cleanup from
  // happening.
  auto restored = backup_leftovers_clean(local_db);
  if (!recovered && !restored) return fail(fmt::format("{}\n{}", recovered.error().message, restored.error().message));
  // At most one of the two failed here: a failed recovery is returned itself, otherwise the
  // restore result stands for both, error or success.
  return recovered ? restored : recovered;
}

fs::path pos_db_path(const LocalDb& local_db) { return local_db.paths.active(); }

Result<void> PosDbPathSlot::replace(const fs::path& path) { return paths_->replace_active(path); }

Result<PosDbPathSlot> pos_db_path_slot(LocalDb& local_db) {
  if (!local_db.paths.initialized()) return fail("Database path is not initialized");
  return PosDbPathSlot(local_db.paths);
}

fs::path pos_db_folder(const LocalDb& local_db) { return database_folder_of(pos_db_path(local_db)); }

Result<void> pos_db_folder_ensure(const LocalDb& local_db) {
  fs::path folder = pos_db_folder(local_db);
  std::error_code ec;
  ec = platform::create_folders(folder);
  if (ec) {
    // create_directories reports an existing non-folder as an error too.
    return fail(fmt::format("Failed to create Vontrel database folder {}: {}", path_text(folder), ec.message()));
  }
  return {};
}

std::string get_pos_db_path(const LocalDb& local_db, bool original) {
  return path_text(original ? default_pos_db_path(local_db) : pos_db_path(local_db));
}

}  // namespace vontrel::localdb
