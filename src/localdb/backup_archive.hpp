#pragma once
// The one layout of every backup archive: "vontrel-0001.sqlite", the
// snapshot of the main database, and, when photos are kept apart and the
// backup includes them, "vontrel-0001-images.sqlite". The snapshots are made
// with SQLite's online backup from the shared connection (its lock held by
// the caller); the archive is written from the snapshot files afterwards.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/backup_io.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/sha256.hpp"

namespace vontrel::zip {
class ZipEntryReader;
}

namespace vontrel::localdb {

using zip::ZipEntryReader;

inline constexpr std::string_view backup_main_entry = "vontrel-0001.sqlite";
inline constexpr std::string_view backup_images_entry = "vontrel-0001-images.sqlite";
inline constexpr const char* backup_transaction_open_text =
    "Database transaction is still in progress. Please retry backup.";

// SQLite's online backup of one schema of `source` ("main", or an attached
// one) into a database file at dest, opened with read-write and create
// access. The error is SQLite's text.
Result<void> sqlite_online_backup(Connection& source, const char* schema, const std::filesystem::path& dest);

// Copies schema "main" of the connection into a new database file at dest.
Result<void> backup_snapshot(Connection& db, const std::filesystem::path& dest);
// Copies the attached image database when photos are kept apart and the
// backup includes them; true when dest was written.
Result<bool> backup_product_images(Connection& db, const std::filesystem::path& dest);

// Writes the archive into dest (owned and closed in every case), flushed to
// the disk. A half-written dest is left for the caller to delete.
Result<void> backup_archive_write(const std::filesystem::path& main_snapshot,
                                  const std::optional<std::filesystem::path>& image_snapshot, UniqueFd dest);

// The SHA-256 of the entry's expanded data, read to its end 64 KiB at a time.
Result<shared::Sha256Digest> zip_entry_sha256(ZipEntryReader entry);

// Compares every entry of a written archive with its snapshot file.
// "Automatic backup verification failed for {}" names a differing entry.
Result<void> backup_archive_verify(const std::filesystem::path& archive, const std::filesystem::path& main_snapshot,
                                   const std::optional<std::filesystem::path>& image_snapshot);
// Writes the archive into dest (backup_archive_write) and verifies it.
Result<void> backup_zip_verify(const std::filesystem::path& main_snapshot,
                               const std::optional<std::filesystem::path>& image_snapshot, UniqueFd dest,
                               const std::filesystem::path& dest_path);

// "vontrel-db-before-restore-{seconds}.zip", or the suggestion's last path
// component made safe, with ".zip" added unless it ends so.
std::string before_restore_zip_name(std::optional<std::string_view> suggested);
// Whether the name is the default that before_restore_zip_name falls back to.
bool is_default_before_restore_name(std::optional<std::string_view> suggested);

// The prefixes of the snapshot files of the backups.
inline constexpr std::string_view local_backup_snapshot_prefix = "vontrel-local-backup";
inline constexpr std::string_view download_snapshot_prefix = "vontrel-download";
inline constexpr std::array<std::string_view, 2> backup_snapshot_prefixes = {local_backup_snapshot_prefix,
                                                                             download_snapshot_prefix};
// A snapshot file in the temporary folder: ".{prefix}-{pid}-{nanoseconds}.sqlite";
// the process id tells whether its owner still runs.
std::filesystem::path backup_snapshot_path(std::string_view prefix);
// Deletes a snapshot file (or any database file) and its companions,
// ignoring failures.
void remove_database_file(const std::filesystem::path& path);

}  // namespace vontrel::localdb
