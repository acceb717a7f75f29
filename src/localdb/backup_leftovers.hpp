#pragma once
// Files that restores and backups cut short by the end of their process
// leave behind: the restore's work folders beside the main database and the
// backups' snapshots in the temporary folder. Each name carries the id of
// the process that made it. A restore's work folder holds its owner's mark
// (platform/core/owner_mark.hpp) and stays while the mark is held; a
// snapshot stays while a process of its id runs.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "localdb/backup_restore_work.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// The owner of a leftover named "{prefix}{pid}-{digits}{rest}", when the
// name has that form and `rest` is one of `rests`.
std::optional<pid_t> leftover_owner(std::string_view name, std::string_view prefix,
                                    std::initializer_list<std::string_view> rests);
// The "{prefix}{pid}-{digits}" part of such a name, which names the work it
// belongs to.
std::optional<std::string_view> leftover_stem(std::string_view name, std::string_view prefix,
                                              std::initializer_list<std::string_view> rests);

// Removes the snapshot files (with their image siblings and companions) of
// backups whose process has ended.
void backup_snapshots_clean(const std::filesystem::path& temporary_folder);

// Finishes or undoes one abandoned restore, whichever leaves a complete
// database at `main_path`, and removes its work folder. When neither can be
// done the folder stays and the error names where the previous database is.
// The caller holds the shared connection's lock with the slot empty.
Result<void> restore_work_folder_settle(const RestoreStepHook& steps, const RestoreWork& work,
                                        const std::filesystem::path& main_path);

// At start-up and before each backup, for the active main database:
// settles every restore work folder whose owner's mark is not held and removes ended
// backups' snapshots. The error names a work folder that had to stay.
Result<void> backup_leftovers_clean(LocalDb& local_db);

}  // namespace vontrel::localdb
