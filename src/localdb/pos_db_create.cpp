#include "localdb/pos_db_create.hpp"

#include <array>
#include <fstream>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/database_file_lock.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/product_images.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/startup_migrations.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/files.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

bool path_described(const fs::path& path) {
  auto status = platform::file_status(path);
  return status && *status;
}

// Puts the bytes in place of a database file without tables, in one step.
// No other connection may hold the file meanwhile, and its companions go
// first: SQLite would read them as the new file's own.
Result<void> empty_database_replace(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto exclusive = lock_database_file_exclusive(path, LockedFile::shop_database);
  if (!exclusive) return std::unexpected(exclusive.error());
  remove_sqlite_companions(path);
  auto written = platform::write_file_atomically(path, bytes, {platform::ExistingFile::replace, 0600});
  exclusive->release();
  return written;
}

}  // namespace

Result<void> write_new_file_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return platform::write_file_atomically(path, bytes, {platform::ExistingFile::refuse, 0600});
}

Result<DatabaseFile> pos_db_init(LocalDb& local_db, std::string_view window_label,
                                 const std::optional<std::vector<std::uint8_t>>& initial_data,
                                 const BlankTemplateReader& read_blank_template) {
  if (auto guarded = startup_migration_guard(local_db, window_label); !guarded) return std::unexpected(guarded.error());
  fs::path path;
  bool existed = false;
  bool wrote_template = false;
  CompanionReport companions;
  {
    auto guard = lock_sqlite_connection_at_its_file(local_db);
    if (!guard) return std::unexpected(guard.error());
    if (auto ensured = pos_db_folder_ensure(local_db); !ensured) return std::unexpected(ensured.error());
    path = pos_db_path(local_db);
    existed = path_described(path);
    // A file without tables (no bytes at all, or an SQLite file with an
    // empty schema), left by another program or by a copy that broke off,
    // holds nothing yet: it is taken as missing and the new database takes
    // its place. Any other file stays, readable or not; recovery deals with
    // those. The test opens the file through the guard, which settles the
    // companions first; its connection becomes the shared one.
    std::optional<Connection> probe;
    const bool empty = existed &&
                       shop_database_empty(local_db.first_opens, path, pos_db_open_flags, &companions, &probe);
    if (empty) existed = false;
    auto write = [&path, empty](std::span<const std::uint8_t> bytes) {
      return empty ? empty_database_replace(path, bytes) : write_new_file_atomically(path, bytes);
    };
    if (!existed) {
      if (initial_data) {
        if (auto checked = sqlite_header_check(*initial_data); !checked) return std::unexpected(checked.error());
        if (auto done = write(*initial_data); !done)
          return fail(
              fmt::format("Failed to write initial SQLite database {}: {}", path_text(path), done.error().message));
      } else {
        auto blank = read_blank_template();
        if (!blank) return std::unexpected(blank.error());
        if (auto checked = sqlite_header_check(*blank); !checked) return std::unexpected(checked.error());
        if (auto done = write(*blank); !done)
          return fail(fmt::format("Failed to write blank SQLite to {}: {}", path_text(path), done.error().message));
        wrote_template = true;
      }
    }
    auto db = pos_db_open(local_db, nullptr, std::move(probe));
    // What this settling did, else what the run's first opening of the file
    // found, whichever part of the program opened it (a reader at start-up,
    // the center agent at boot).
    if (auto first = local_db.first_opens.first_report(path); first && companions.outcome == CompanionOutcome::none)
      companions = *first;
    if (!db) return std::unexpected(db.error());
    guard->store(std::move(*db));
  }
  if (wrote_template && !path_described(product_images_path(path))) product_image_storage_set(local_db);
  return DatabaseFile{path_text(path), existed, std::move(companions), local_db.first_opens.record_trouble(path)};
}

Result<std::optional<std::string>> open_pos_db_once(LocalDb& local_db, const std::optional<std::string>& path,
                                                    OpenFileDialog& dialog) {
  fs::path chosen;
  if (path && !shared::trim(*path).empty()) {
    chosen = fs::path(*path);
  } else {
    if (!dialog.main_window_available()) return fail("The main window is unavailable for database selection.");
    auto picked = dialog.choose_file("Open Vontrel Database (This Time Only)",
                                     {FileFilter{"SQLite database", {"sqlite", "db", "sqlite3"}}});
    if (!picked) return std::optional<std::string>();
    chosen = *picked;
  }
  const std::string text = path_text(chosen);
  // The shop's own path, which may no longer lead to the file open.
  const bool at_active_path = database_path_key(chosen) == database_path_key(pos_db_path(local_db));
  if (at_active_path)
    if (auto moved = lock_sqlite_connection_at_its_file(local_db, false); !moved) return std::unexpected(moved.error());
  std::error_code ec;
  if (!fs::is_regular_file(chosen, ec)) return fail(fmt::format("Database file not found: {}", text));
  {
    auto file = open_for_reading(chosen);
    if (!file) return fail(fmt::format("Failed to read {}: {}", text, file.error().message));
    std::array<std::uint8_t, sqlite_header_size> header{};
    auto got = read_full(file->get(), header);
    if (!got) return fail(fmt::format("Failed to read {}: {}", text, got.error().message));
    if (*got < header.size()) return fail(fmt::format("Failed to read {}: failed to fill whole buffer", text));
    if (auto checked = sqlite_header_check(header); !checked) return std::unexpected(checked.error());
  }
  auto guard = at_active_path ? lock_sqlite_connection_at_its_file(local_db) : lock_sqlite_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  auto slot = pos_db_path_slot(local_db);
  if (!slot) return std::unexpected(slot.error());
  if (auto replaced = slot->replace(chosen); !replaced) return std::unexpected(replaced.error());
  auto db = pos_db_open(local_db);
  if (!db) return std::unexpected(db.error());
  guard->store(std::move(*db));
  return std::optional<std::string>(text);
}

DatabaseFileInfo pos_db_exists(const LocalDb& local_db) {
  const fs::path path = pos_db_path(local_db);
  auto status = platform::file_status(path);
  const std::uint64_t size = status && *status ? (*status)->size : 0;
  const bool exists = path_described(path);
  return DatabaseFileInfo{path_text(path), exists, exists ? size : 0};
}

}  // namespace vontrel::localdb
