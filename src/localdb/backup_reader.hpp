#pragma once
// Taking the databases out of a backup: a ZIP archive (the main database
// under "vontrel-0001.sqlite" or, failing that, the first other database
// entry; the image database under "vontrel-0001-images.sqlite") or a bare
// SQLite file. Entries are copied to disk 8 KiB at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "localdb/backup_io.hpp"
#include "platform/core/disk_space.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// Free space of the file system that holds `folder` (platform::free_disk_space
// outside tests).
using FreeSpaceReader = std::function<Result<std::uint64_t>(const std::filesystem::path& folder)>;

// Writes the main database to main_dest and, when the archive holds one,
// the image database to image_dest (else image_dest is not created). An
// archive whose databases would not fit into the free space of main_dest's
// folder is refused before anything is written.
Result<void> backup_zip_read_pos_dbs(std::span<const std::uint8_t> data, const std::filesystem::path& main_dest,
                                     const std::filesystem::path& image_dest,
                                     const FreeSpaceReader& free_space = platform::free_disk_space);
// The same for an open backup file, which it consumes.
Result<void> backup_zip_read_pos_dbs_path(UniqueFd file, const std::filesystem::path& main_dest,
                                          const std::filesystem::path& image_dest,
                                          const FreeSpaceReader& free_space = platform::free_disk_space);

// The most backup_unzip_sqlite hands to the page.
inline constexpr std::uint64_t unzip_database_limit = std::uint64_t{1} << 30;

// Body of backup_unzip_sqlite: the first database entry of an archive, or
// the data itself when it is no archive. An entry that expands to more than
// `limit` bytes is refused ("Invalid ZIP backup: database entry larger than
// {limit} bytes"); its size is counted while it expands, whatever the
// archive claims, and it is held in memory only once it is known to fit.
Result<std::vector<std::uint8_t>> backup_unzip_sqlite(std::span<const std::uint8_t> data, std::uint64_t limit);

}  // namespace vontrel::localdb
