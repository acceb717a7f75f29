#include "localdb/backup_restore.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "localdb/backup_io.hpp"
#include "localdb/backup_reader.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/database_file_lock.hpp"
#include "localdb/database_project.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/product_images.hpp"
#include "localdb/sqlite.hpp"
#include "platform/core/files.hpp"
#include "platform/core/owner_mark.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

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
  if (file_exists(ti))
    if (auto valid = product_images_validate_file(ti); !valid) return valid;
  // Plain open: the restore's file in its work folder.
  auto db = Connection::open(tm.native(), pos_db_open_flags);
  if (!db) return std::unexpected(db.error());
  for (const char* table : pos_core_tables) {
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

// One exchange of the live files (w the main database, x the image
// database) for the restored ones. What it has done so far decides what an
// undo puts back.
struct Exchange {
  const LocalDb& local_db;
  const fs::path& w;
  const fs::path& x;
  const RestoreWork& work;
  DatabaseFileLock main_lock{};
  DatabaseFileLock image_lock{};
  bool had_main = false;
  bool had_images = false;
  std::optional<fs::path> kept{};
  RestoreSetAside aside{};
  bool main_linked = false;
  bool images_linked = false;
  bool main_replaced = false;
  bool images_changed = false;

  Result<void> step(std::string_view next) const { return restore_step(local_db.file_steps, next); }
  void unlock() {
    main_lock.release();
    image_lock.release();
  }
};

// Other holders of the files (the center agent, a migration session) are
// refused before anything moves; the locks keep new ones out until the
// files are exchanged. The journal is written before the first change.
Result<void> exchange_begin(Exchange& exchange, bool keep) {
  auto main_lock = lock_database_file_exclusive(exchange.w, LockedFile::shop_database);
  if (!main_lock) return std::unexpected(main_lock.error());
  exchange.main_lock = std::move(*main_lock);
  auto image_lock = lock_database_file_exclusive(exchange.x);
  if (!image_lock) return std::unexpected(image_lock.error());
  exchange.image_lock = std::move(*image_lock);

  for (const fs::path* path : {&exchange.w, &exchange.x})
    if (companion_in_use(*path))
      return fail(fmt::format("Close other connections to {} before restoring.", path_text(*path)));

  exchange.had_main = file_exists(exchange.w);
  exchange.had_images = file_exists(exchange.x);
  // A kept copy takes a dated name even when only an image database is
  // there to keep.
  if (keep && (exchange.had_main || exchange.had_images)) {
    auto picked = restore_name_pick(exchange.w);
    if (!picked) return std::unexpected(picked.error());
    exchange.kept = *picked;
  }
  exchange.aside = restore_set_aside(exchange.work, exchange.kept);
  if (exchange.had_images && file_exists(exchange.aside.images))
    return fail("Restore backup image file already exists");
  return restore_journal_write(exchange.local_db.file_steps, exchange.work, exchange.aside);
}

// The live files get their set-aside names as second names, so a live main
// database exists at every instant.
Result<void> live_files_link(Exchange& exchange) {
  if (exchange.had_main) {
    if (auto step = exchange.step("link the live database"); !step) return step;
    if (auto linked = link_file(exchange.w, exchange.aside.main); !linked) {
      if (!exchange.kept) return linked;
      return fail(fmt::format("Failed to rename current SQLite database {} to {} before restore: {}",
                              path_text(exchange.w), path_text(exchange.aside.main), linked.error().message));
    }
    exchange.main_linked = true;
  }
  if (exchange.had_images) {
    if (auto step = exchange.step("link the live image database"); !step) return step;
    if (auto linked = link_file(exchange.x, exchange.aside.images); !linked) return linked;
    exchange.images_linked = true;
  }
  return {};
}

Result<void> restored_files_move_in(Exchange& exchange) {
  if (auto step = exchange.step("remove the companions"); !step) return step;
  remove_sqlite_companions(exchange.w);
  remove_sqlite_companions(exchange.x);
  if (auto step = exchange.step("replace the live database"); !step) return step;
  if (auto moved = rename_file(exchange.work.main(), exchange.w); !moved) return moved;
  exchange.main_replaced = true;
  if (file_exists(exchange.work.images())) {
    if (auto step = exchange.step("replace the live image database"); !step) return step;
    if (auto moved = rename_file(exchange.work.images(), exchange.x); !moved) return moved;
    exchange.images_changed = true;
  } else if (exchange.had_images) {
    // The backup has no image database: none stays at X (its previous
    // one is set aside with the main database).
    if (auto step = exchange.step("remove the live image database"); !step) return step;
    if (auto removed = platform::remove_file(exchange.x); !removed) return removed;
    exchange.images_changed = true;
  }
  return {};
}

Result<void> restored_files_open(Exchange& exchange, ConnectionGuard& guard) {
  exchange.unlock();
  sync_folder(exchange.w.parent_path());
  auto opened = pos_db_open(exchange.local_db);
  if (!opened) return std::unexpected(opened.error());
  guard.store(std::move(*opened));
  return {};
}

// Puts one live file back as it was: its set-aside name returns to it, or
// the restored file that took its empty place goes.
Result<void> live_file_put_back(bool changed, bool linked, const fs::path& live, const fs::path& set_aside) {
  if (changed && linked) return rename_file(set_aside, live);
  if (changed) return platform::remove_file(live);
  if (linked) remove_file_quietly(set_aside);
  return {};
}

// Undoes what the exchange did and answers the error that stopped it (or
// the undo's own, when putting a file back fails).
Result<void> exchange_undo(Exchange& exchange, Error error) {
  exchange.unlock();
  // Whatever an attempt to open the restored files left beside them belongs
  // to them, not to the files that come back.
  remove_sqlite_companions(exchange.w);
  remove_sqlite_companions(exchange.x);
  if (exchange.main_replaced) {
    // Tells a later start to put the previous files back should the undo
    // itself be cut short; the undo goes on even when this cannot be written.
    RestoreSetAside undo = exchange.aside;
    undo.kind = RestoreSetAside::Kind::undo;
    (void)restore_journal_write(exchange.local_db.file_steps, exchange.work, undo);
  }
  (void)exchange.step("undo the exchange");
  if (auto back = live_file_put_back(exchange.main_replaced, exchange.main_linked, exchange.w, exchange.aside.main);
      !back)
    return back;
  if (auto back = live_file_put_back(exchange.images_changed, exchange.images_linked, exchange.x,
                                     exchange.aside.images);
      !back)
    return back;
  return std::unexpected(std::move(error));
}

// The exchange of the files under the connection lock (slot empty). The
// live files are linked to their set-aside names and the restored files
// renamed over them, so a live main database exists at every instant; the
// journal lets a later start finish or undo an exchange cut short.
Result<void> exchange_files(const LocalDb& local_db, ConnectionGuard& guard, const fs::path& w, const fs::path& x,
                            const RestoreWork& work, bool keep) {
  Exchange exchange{.local_db = local_db, .w = w, .x = x, .work = work};
  if (auto begun = exchange_begin(exchange, keep); !begun) return begun;
  auto swapped = live_files_link(exchange);
  if (swapped) swapped = restored_files_move_in(exchange);
  if (swapped) swapped = restored_files_open(exchange, guard);
  if (!swapped) return exchange_undo(exchange, std::move(swapped.error()));
  if (!exchange.kept) {
    (void)exchange.step("remove the previous database");
    remove_database_file(work.previous());
    remove_database_file(work.previous_images());
  }
  return {};
}

using ReadBackup = std::function<Result<void>(const fs::path& tm, const fs::path& ti)>;

Result<std::string> restore_backup(LocalDb& local_db, const ReadBackup& read, bool keep) {
  if (auto ensured = pos_db_folder_ensure(local_db); !ensured) return std::unexpected(ensured.error());
  const fs::path w = pos_db_path(local_db);
  const fs::path x = product_images_path(w);
  const RestoreWork work = restore_work_new(pos_db_folder(local_db));
  if (auto step = restore_step(local_db.file_steps, "create the work folder"); !step)
    return std::unexpected(step.error());
  if (auto created = platform::create_new_folder(work.folder); !created) return std::unexpected(created.error());
  // A start elsewhere leaves the folder alone while this mark is held.
  auto mark = platform::owner_mark_create(work.owner());
  if (!mark) {
    std::error_code ignored;
    fs::remove(work.folder, ignored);
    return std::unexpected(mark.error());
  }
  auto cleanup = [&] {
    (void)restore_step(local_db.file_steps, "remove the work files");
    remove_database_file(work.main());
    remove_database_file(work.images());
    // The journal goes last, and only when no previous file is left: after
    // a failed undo the folder still holds the user's previous database,
    // and the next start needs the journal to put it back.
    if (!file_exists(work.previous()) && !file_exists(work.previous_images())) {
      remove_file_quietly(work.journal());
      remove_file_quietly(companion_path(work.journal(), ".partial"));
    }
    (void)restore_step(local_db.file_steps, "remove the work folder");
    // A folder that still holds the previous database stays this process's
    // own until it ends: only a later start settles it.
    if (file_exists(work.previous()) || file_exists(work.previous_images())) {
      mark->hold_until_exit();
      return;
    }
    mark->remove();
    std::error_code ignored;
    fs::remove(work.folder, ignored);
  };

  auto outcome = [&]() -> Result<void> {
    if (auto step = restore_step(local_db.file_steps, "take the backup apart"); !step) return step;
    if (auto done = read(work.main(), work.images()); !done) return done;
    if (auto step = restore_step(local_db.file_steps, "check the restored database"); !step) return step;
    if (auto checked = check_restored_main(work.main(), work.images()); !checked) return checked;
    auto guard = local_db.connection.lock();
    if (!guard) return std::unexpected(guard.error());
    guard->close();
    return exchange_files(local_db, *guard, w, x, work, keep);
  }();
  cleanup();
  if (!outcome) return std::unexpected(outcome.error());
  return path_text(w);
}

}  // namespace

Result<std::string> restore_backup_bytes(LocalDb& local_db, std::span<const std::uint8_t> data,
                                         bool backup_before_replace) {
  return restore_backup(
      local_db, [data](const fs::path& tm, const fs::path& ti) { return backup_zip_read_pos_dbs(data, tm, ti); },
      backup_before_replace);
}

Result<std::string> restore_backup_path(LocalDb& local_db, UniqueFd file, bool backup_before_replace) {
  return restore_backup(
      local_db,
      [&file](const fs::path& tm, const fs::path& ti) { return backup_zip_read_pos_dbs_path(std::move(file), tm, ti); },
      backup_before_replace);
}

Result<std::string> pos_db_restore_data(LocalDb& local_db, std::span<const std::uint8_t> data,
                                        std::optional<bool> backup_before_replace) {
  if (auto checked = sqlite_header_check(data); !checked) return std::unexpected(checked.error());
  return restore_backup_bytes(local_db, data, backup_before_replace.value_or(true));
}

Result<std::string> pos_db_restore_backup_path(LocalDb& local_db, const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return fail(fmt::format("Unable to read backup: {}", file.error().message));
  return restore_backup_path(local_db, std::move(*file), true);
}

}  // namespace vontrel::localdb
