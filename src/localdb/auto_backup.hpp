#pragma once
// The automatic backup: a rolling set of verified archives per database,
// company and counter, in "Vontrel Automatic Backup/<key digest>" of a
// target folder. Each run writes "auto-<20 digits>-<pid>.zip.partial",
// checks every entry against its snapshot, renames it into place and keeps
// the three newest of the archives that were there before. A snapshot
// without the core tables or this program's marker is refused before
// anything is written.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::localdb {

inline constexpr std::string_view automatic_backup_folder_name = "Vontrel Automatic Backup";
inline constexpr std::size_t automatic_backups_kept = 3;

struct LocalDb;

// Serialises the automatic backups of a run (held in its LocalDb). A holder
// that leaves through an exception poisons it for the run.
//
// Lock order: held across a whole run, which works only on snapshots taken
// before; no other lock of the LocalDb is taken while it is held.
class AutomaticBackupLock {
 private:
  friend class AutomaticBackupHold;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// One run; runs of the same LocalDb follow one another (a second waits).
// The path of the new archive.
Result<std::filesystem::path> automatic_backup_run(LocalDb& local_db, const std::filesystem::path& main_snapshot,
                                                   const std::optional<std::filesystem::path>& image_snapshot,
                                                   const std::filesystem::path& target, std::string_view key);

// The sequence number of an archive name, none when the name is not one.
std::optional<std::uint64_t> automatic_backup_sequence(std::string_view file_name);

}  // namespace vontrel::localdb
