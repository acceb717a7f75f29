#include "localdb/backup_restore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "localdb/backup_reader.hpp"
#include "localdb/database_file_lock.hpp"
#include "localdb/database_project.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/product_images.hpp"
#include "localdb/sqlite.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr const char* required_tables[] = {"users", "setting_preference", "sl_cs"};
// A fixed UTC+8 day for the kept copies' names, whatever the computer's zone.
constexpr std::chrono::hours kept_copy_offset{8};

bool file_info_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<void> check_restored_main(const fs::path& tm, const fs::path& ti) {
  {
    auto file = open_for_reading(tm);
    if (!file) return std::unexpected(file.error());
    std::array<std::uint8_t, sqlite_header_size> header{};
    auto got = read_full(file->get(), header);
    if (!got) return std::unexpected(got.error());
    if (*got < header.size()) return fail("failed to fill whole buffer");
    if (auto checked = sqlite_header_check(header); !checked) return checked;
  }
  if (file_info_exists(ti))
    if (auto valid = product_images_validate_file(ti); !valid) return valid;
  auto db = Connection::open(tm.native(), pos_db_open_flags);
  if (!db) return std::unexpected(db.error());
  for (const char* table : required_tables) {
    auto stmt = db->prepare("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_text(1, table); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->column_int64(0) == 0) return fail(fmt::format("The backup is missing the POS table {}.", table));
  }
  return database_project_check(*db);
}

bool companion_in_use(const fs::path& path) {
  for (std::string_view suffix : {"-wal", "-journal"}) {
    std::error_code ec;
    const auto size = fs::file_size(companion_path(path, suffix), ec);
    if (!ec && size > 0) return true;
  }
  return false;
}

// The exchange of the files under the connection lock (slot empty).
Result<void> exchange_files(ConnectionGuard& guard, const fs::path& w, const fs::path& x, const fs::path& t,
                            const fs::path& tm, const fs::path& ti, bool keep) {
  // Other holders of the files (the center agent, a migration session) are
  // refused before anything moves; the locks keep new ones out until the
  // files are exchanged.
  auto main_lock = lock_database_file_exclusive(w);
  if (!main_lock) return std::unexpected(main_lock.error());
  auto image_lock = lock_database_file_exclusive(x);
  if (!image_lock) return std::unexpected(image_lock.error());

  for (const fs::path* path : {&w, &x})
    if (companion_in_use(*path))
      return fail(fmt::format("Close other connections to {} before restoring.", path_text(*path)));

  std::optional<fs::path> set_aside;
  if (keep) {
    auto picked = restore_name_pick(w);
    if (!picked) return std::unexpected(picked.error());
    set_aside = *picked;
  } else if (file_info_exists(w)) {
    const fs::path previous = t / "previous.sqlite";
    if (auto moved = rename_file(w, previous); !moved) return moved;
    set_aside = previous;
  }
  const fs::path z = set_aside ? product_images_path(*set_aside) : t / "previous-images.sqlite";

  bool image_moved_aside = false;
  bool main_replaced = false;
  bool image_placed = false;
  auto swap = [&]() -> Result<void> {
    if (file_info_exists(x)) {
      if (file_info_exists(z)) return fail("Restore backup image file already exists");
      if (auto moved = rename_file(x, z); !moved) return moved;
      image_moved_aside = true;
    }
    remove_sqlite_companions(w);
    remove_sqlite_companions(x);
    if (auto moved = rename_file(tm, w); !moved) return moved;
    main_replaced = true;
    if (file_info_exists(ti)) {
      if (auto moved = rename_file(ti, x); !moved) return moved;
      image_placed = true;
    }
    main_lock->release();
    image_lock->release();
    sync_folder(w.parent_path());
    auto opened = pos_db_open();
    if (!opened) return std::unexpected(opened.error());
    guard.store(std::move(*opened));
    return {};
  };
  auto swapped = swap();
  if (swapped) {
    if (!keep) {
      remove_database_file(t / "previous.sqlite");
      remove_database_file(z);
    }
    return {};
  }

  main_lock->release();
  image_lock->release();
  // Whatever an attempt to open the restored files left beside them belongs
  // to them, not to the files that come back.
  remove_sqlite_companions(w);
  remove_sqlite_companions(x);
  std::vector<std::pair<fs::path, fs::path>> undo;
  if (main_replaced) undo.emplace_back(w, tm);
  if (image_placed) undo.emplace_back(x, ti);
  if (image_moved_aside) undo.emplace_back(z, x);
  if (set_aside) undo.emplace_back(*set_aside, w);
  for (const auto& [from, to] : undo)
    if (auto back = rename_file(from, to); !back) return back;
  return std::unexpected(swapped.error());
}

using ReadBackup = std::function<Result<void>(const fs::path& tm, const fs::path& ti)>;

Result<std::string> restore_backup(const ReadBackup& read, bool keep) {
  if (auto ensured = pos_db_folder_ensure(); !ensured) return std::unexpected(ensured.error());
  const fs::path w = pos_db_path();
  const fs::path x = product_images_path(w);
  const fs::path f = pos_db_folder();
  const fs::path t = f / fmt::format(".vontrel-restore-{}-{}", ::getpid(), unix_time_nanos());
  {
    std::error_code ec;
    if (!fs::create_directory(t, ec) || ec) return fail(ec ? ec.message() : system_error_text(EEXIST));
  }
  const fs::path tm = t / "vontrel-0001.sqlite";
  const fs::path ti = t / "vontrel-0001-images.sqlite";
  auto cleanup = [&] {
    remove_database_file(tm);
    remove_database_file(ti);
    std::error_code ignored;
    // Only an empty folder goes: after a failed undo it may still hold the
    // user's previous database.
    fs::remove(t, ignored);
  };

  auto outcome = [&]() -> Result<void> {
    if (auto done = read(tm, ti); !done) return done;
    if (auto checked = check_restored_main(tm, ti); !checked) return checked;
    auto guard = shared_connection_slot().lock();
    if (!guard) return std::unexpected(guard.error());
    guard->close();
    return exchange_files(*guard, w, x, t, tm, ti, keep);
  }();
  cleanup();
  if (!outcome) return std::unexpected(outcome.error());
  return path_text(w);
}

}  // namespace

Result<std::optional<fs::path>> restore_name_pick(const fs::path& w) {
  if (!file_info_exists(w)) return std::optional<fs::path>();
  const std::time_t shifted = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + kept_copy_offset);
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%y%m%d", &tm);
  const fs::path folder = w.parent_path();
  for (int n = 1; n <= 99; ++n) {
    const fs::path candidate = folder / fmt::format("vontrel-0001-{}{:02}.sqlite", date, n);
    if (file_info_exists(candidate)) continue;
    std::error_code ec;
    fs::rename(w, candidate, ec);
    if (ec)
      return fail(fmt::format("Failed to rename current SQLite database {} to {} before restore: {}", path_text(w),
                              path_text(candidate), ec.message()));
    return std::optional<fs::path>(candidate);
  }
  return fail(fmt::format("No available restore backup filename for {} on {}", path_text(w), date));
}

Result<std::string> restore_backup_bytes(std::span<const std::uint8_t> data, bool backup_before_replace) {
  return restore_backup(
      [data](const fs::path& tm, const fs::path& ti) { return backup_zip_read_pos_dbs(data, tm, ti); },
      backup_before_replace);
}

Result<std::string> restore_backup_path(UniqueFd file, bool backup_before_replace) {
  return restore_backup(
      [&file](const fs::path& tm, const fs::path& ti) {
        return backup_zip_read_pos_dbs_path(std::move(file), tm, ti);
      },
      backup_before_replace);
}

Result<std::string> pos_db_restore_data(std::span<const std::uint8_t> data, std::optional<bool> backup_before_replace) {
  if (auto checked = sqlite_header_check(data); !checked) return std::unexpected(checked.error());
  return restore_backup_bytes(data, backup_before_replace.value_or(true));
}

Result<std::string> pos_db_restore_backup_path(const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return fail(fmt::format("Unable to read backup: {}", file.error().message));
  return restore_backup_path(std::move(*file), true);
}

}  // namespace vontrel::localdb
