#pragma once
// The main database's place for this run: one process-wide active path,
// set once at start-up from the database folder and replaced only when the
// user opens another database file for the rest of the run.
#include <filesystem>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::localdb {

inline constexpr std::string_view main_database_file_name = "vontrel-0001.sqlite";

// The default database folder when the launch folder was never recorded:
// the Windows form "C:\lumacrest\vontrel7" maps to <home>/lumacrest/vontrel7;
// an error when the home folder is unknown.
Result<std::filesystem::path> fallback_database_folder();

// The start-up records the prepared database folder of the run here before
// any path is computed.
void set_launch_database_folder(const std::filesystem::path& folder);

// The launch folder joined with "vontrel-0001.sqlite" (the fallback folder
// when none was recorded). Without either the program ends: the start-up
// has refused to run before.
std::filesystem::path default_pos_db_path();

// Stores the default path into the active slot once; later calls keep the
// first value. Then settles what restores and backups of ended processes
// left behind (backup_leftovers.hpp); the error names a restore work folder
// that had to stay because it may hold the only copy of the previous
// database, and is for the user to see.
Result<void> init_pos_db_paths();

// A copy of the active path. Calling it before init_pos_db_paths is a
// programming error and ends the program.
std::filesystem::path pos_db_path();

// The writer's handle on the active path; only database choice replaces it.
class PosDbPathSlot {
 public:
  Result<void> replace(const std::filesystem::path& path);
};
Result<PosDbPathSlot> pos_db_path_slot();

// The parent folder of the active path, "." when it has none.
std::filesystem::path pos_db_folder();
std::filesystem::path database_folder_of(const std::filesystem::path& path);

// Creates the database folder with all missing parents.
Result<void> pos_db_folder_ensure();

// The path text immediately followed by the suffix ("-wal", "-journal", ...).
std::filesystem::path companion_path(const std::filesystem::path& path, std::string_view suffix);

// The path as text for replies: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Exact comparison, component by component (no case folding: the file
// system here is case-sensitive).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Reply of get_pos_db_path: the default path's text when `original`,
// otherwise the active path's.
std::string get_pos_db_path(bool original);

}  // namespace vontrel::localdb
