#pragma once
// Restore of the main database (and its image database) from a backup: the
// backup is taken apart and checked in a work folder first; then, under the
// shared connection's lock, the current files are set aside (kept under a
// dated name, or dropped after success), the restored files moved into
// place and the connection reopened. A failed exchange puts the previous
// files back; one cut short by the end of the process is settled at the next
// start (backup_leftovers.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "localdb/backup_io.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// Both answer the main database's path text.
Result<std::string> restore_backup_bytes(LocalDb& local_db, std::span<const std::uint8_t> data,
                                         bool backup_before_replace);
Result<std::string> restore_backup_path(LocalDb& local_db, UniqueFd file, bool backup_before_replace);

// Body of pos_db_restore: a SQLite file's bytes; the option is true when
// absent.
Result<std::string> pos_db_restore_data(LocalDb& local_db, std::span<const std::uint8_t> data,
                                        std::optional<bool> backup_before_replace);
// Body of pos_db_restore_backup_path: opens the file and restores from it,
// keeping the current files.
Result<std::string> pos_db_restore_backup_path(LocalDb& local_db, const std::filesystem::path& path);

}  // namespace vontrel::localdb
