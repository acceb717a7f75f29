#include "localdb/backup_leftovers.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_archive.hpp"
#include "localdb/backup_io.hpp"
#include "localdb/database_file_lock.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/product_images.hpp"
#include "platform/core/files.hpp"
#include "platform/core/owner_mark.hpp"
#include "platform/core/process.hpp"
#include "platform/core/temp_files.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

// Leading decimal digits of text, removed from it; none when there are none.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// Moves a previous database (and its image database) that the work folder
// holds to the dated names a kept copy takes, so the folder can go without
// losing it. Never replaces a file.
Result<void> keep_previous(const RestoreStepHook& steps, const RestoreWork& work, const fs::path& main_path) {
  const bool has_main = file_exists(work.previous());
  const bool has_images = file_exists(work.previous_images());
  if (!has_main && !has_images) return {};
  auto kept = restore_name_pick(main_path, has_images);
  if (!kept) return std::unexpected(kept.error());
  if (has_main) {
    if (auto step = restore_step(steps, "keep the previous database"); !step) return step;
    if (auto linked = link_file(work.previous(), *kept); !linked) return linked;
  }
  if (has_images) {
    if (auto step = restore_step(steps, "keep the previous image database"); !step) return step;
    if (auto linked = link_file(work.previous_images(), product_images_path(*kept)); !linked) return linked;
  }
  (void)restore_step(steps, "remove the previous links");
  remove_file_quietly(work.previous());
  remove_file_quietly(work.previous_images());
  return {};
}

Result<void> place(const RestoreStepHook& steps, const fs::path& from, const fs::path& live, std::string_view step) {
  if (auto done = restore_step(steps, step); !done) return done;
  remove_sqlite_companions(live);
  return rename_file(from, live);
}

// The restored image database goes where the restored main database went;
// without one, the previous image database does not stay at the live path.
Result<void> finish_images(const RestoreStepHook& steps, const RestoreWork& work, const RestoreSetAside& aside,
                           const fs::path& x) {
  if (file_exists(work.images())) return place(steps, work.images(), x, "settle: place the restored image database");
  if (file_exists(aside.images) && same_file(aside.images, x)) {
    if (auto step = restore_step(steps, "settle: remove the previous image database"); !step) return step;
    if (auto removed = platform::remove_file(x); !removed) return removed;
  }
  return {};
}

// Puts a set-aside file back at its live path; a link of the live file is
// only dropped.
Result<void> put_back(const RestoreStepHook& steps, const fs::path& set_aside, const fs::path& live,
                      std::string_view step) {
  if (!file_exists(set_aside)) return {};
  if (same_file(set_aside, live)) {
    if (auto done = restore_step(steps, step); !done) return done;
    remove_file_quietly(set_aside);
    return {};
  }
  return place(steps, set_aside, live, step);
}

}  // namespace

std::optional<pid_t> leftover_owner(std::string_view name, std::string_view prefix,
                                    std::initializer_list<std::string_view> rests) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  auto pid = take_number(name);
  if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  if (!name.starts_with('-')) return std::nullopt;
  name.remove_prefix(1);
  if (!take_number(name)) return std::nullopt;
  for (std::string_view rest : rests)
    if (name == rest) return static_cast<pid_t>(*pid);
  return std::nullopt;
}

std::optional<std::string_view> leftover_stem(std::string_view name, std::string_view prefix,
                                              std::initializer_list<std::string_view> rests) {
  if (!leftover_owner(name, prefix, rests)) return std::nullopt;
  // The digits end where the rest begins.
  std::size_t end = prefix.size();
  while (end < name.size() && name[end] != '-') ++end;
  ++end;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  return name.substr(0, end);
}

void backup_snapshots_clean(const fs::path& temporary_folder) {
  std::vector<std::string> prefixes;
  for (std::string_view prefix : backup_snapshot_prefixes) prefixes.push_back(fmt::format(".{}-", prefix));
  std::error_code ec;
  fs::directory_iterator it(temporary_folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    for (const auto& prefix : prefixes) {
      auto owner = leftover_owner(name, prefix,
                                  {".sqlite", ".sqlite-wal", ".sqlite-shm", ".sqlite-journal", "-images.sqlite",
                                   "-images.sqlite-wal", "-images.sqlite-shm", "-images.sqlite-journal"});
      if (owner && !platform::process_running(*owner)) remove_file_quietly(it->path());
    }
  }
}

namespace {

// What a work folder left behind still asks of the live files.
enum class SettleAction { none, undo, place_restored, put_previous_back, finish_images };

// Decided before the live files are locked: the lock's own connection would
// keep the checks here from reading them.
Result<SettleAction> settle_action_decide(const RestoreWork& work, const fs::path& w,
                                          const std::optional<RestoreSetAside>& journal, const RestoreSetAside& aside,
                                          bool restored_waiting, bool exchange_began) {
  if (journal && journal->kind == RestoreSetAside::Kind::undo) return SettleAction::undo;
  if (live_database_state(w) != LiveDatabase::holds_data) {
    // Nothing of value at the live path: a complete database from the
    // folder takes it, the restored one first (it passed every check and
    // the user asked for it).
    if (restored_waiting && database_file_complete(work.main())) return SettleAction::place_restored;
    if (file_exists(aside.main) && !same_file(aside.main, w) && database_file_complete(aside.main))
      return SettleAction::put_previous_back;
    const fs::path previous = file_exists(aside.main) ? aside.main : work.folder;
    return fail(fmt::format("A database restore was interrupted and no complete database could be put back at {}. "
                            "The previous database is in {}.",
                            path_text(w), path_text(previous)));
  }
  // The restored main database is in place: its image database follows.
  if (!restored_waiting && exchange_began) return SettleAction::finish_images;
  return SettleAction::none;
}

Result<void> settle_action_run(const RestoreStepHook& steps, SettleAction action, const RestoreWork& work,
                               const RestoreSetAside& aside, const fs::path& w, const fs::path& x) {
  // A holder of the live files would go on writing into a file that is
  // replaced under it.
  auto main_lock = lock_database_file_exclusive(w, LockedFile::shop_database);
  if (!main_lock) return std::unexpected(main_lock.error());
  auto image_lock = lock_database_file_exclusive(x);
  if (!image_lock) return std::unexpected(image_lock.error());
  Result<void> done;
  switch (action) {
    case SettleAction::none:
      break;
    case SettleAction::undo:
      done = put_back(steps, aside.main, w, "settle: put the previous database back");
      if (done) done = put_back(steps, aside.images, x, "settle: put the previous image database back");
      break;
    case SettleAction::place_restored:
      done = place(steps, work.main(), w, "settle: place the restored database");
      if (done) done = finish_images(steps, work, aside, x);
      break;
    case SettleAction::put_previous_back:
      done = place(steps, aside.main, w, "settle: put the previous database back");
      if (done && file_exists(aside.images) && !file_exists(x))
        done = place(steps, aside.images, x, "settle: put the previous image database back");
      break;
    case SettleAction::finish_images:
      done = finish_images(steps, work, aside, x);
      break;
  }
  return done;
}

// With the live files settled: the folder's files go, the previous database
// dropped when the restore finished with "drop", else kept.
Result<void> settled_work_folder_clear(const RestoreStepHook& steps, const RestoreWork& work, const fs::path& w,
                                       const fs::path& x, const std::optional<RestoreSetAside>& journal,
                                       const RestoreSetAside& aside, bool restore_done) {
  // Links of the live files are no copies of them.
  for (const auto& [set_aside, live] : {std::pair{aside.main, w}, std::pair{aside.images, x}}) {
    if (file_exists(set_aside) && same_file(set_aside, live)) {
      (void)restore_step(steps, "settle: remove a link of a live file");
      remove_file_quietly(set_aside);
    }
  }
  (void)restore_step(steps, "settle: remove the restored files");
  remove_database_file(work.main());
  remove_database_file(work.images());
  if (restore_done && journal && journal->kind == RestoreSetAside::Kind::drop) {
    (void)restore_step(steps, "settle: remove the previous database");
    remove_database_file(work.previous());
    remove_database_file(work.previous_images());
  } else if (auto kept = keep_previous(steps, work, w); !kept) {
    return fail(fmt::format("A database restore was interrupted; its previous database could not be kept: {}. "
                            "It is in {}.",
                            kept.error().message, path_text(work.folder)));
  }
  (void)restore_step(steps, "settle: remove the work folder");
  remove_file_quietly(work.owner());
  remove_file_quietly(work.journal());
  remove_file_quietly(companion_path(work.journal(), ".partial"));
  std::error_code ec;
  fs::remove(work.folder, ec);
  return {};
}

}  // namespace

Result<void> restore_work_folder_settle(const RestoreStepHook& steps, const RestoreWork& work, const fs::path& w) {
  const fs::path x = product_images_path(w);
  const auto journal = restore_journal_read(work, w);
  const RestoreSetAside aside = journal ? *journal : restore_set_aside(work, std::nullopt);
  const bool restored_waiting = file_exists(work.main());
  const bool exchange_began = journal.has_value() || file_exists(work.previous());

  auto action = settle_action_decide(work, w, journal, aside, restored_waiting, exchange_began);
  if (!action) return std::unexpected(action.error());
  if (auto done = settle_action_run(steps, *action, work, aside, w, x); !done) return done;
  const bool restore_done = !restored_waiting && exchange_began;
  return settled_work_folder_clear(steps, work, w, x, journal, aside, restore_done);
}

Result<void> backup_leftovers_clean(LocalDb& local_db) {
  backup_snapshots_clean(platform::temp_folder());
  const fs::path w = pos_db_path(local_db);
  std::vector<RestoreWork> abandoned;
  {
    std::error_code ec;
    fs::directory_iterator it(database_folder_of(w), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const RestoreWork work{it->path()};
      if (leftover_owner(it->path().filename().native(), restore_work_prefix, {""}) &&
          !platform::owner_mark_held(work.owner()) && it->is_directory(ec))
        abandoned.push_back(work);
    }
  }
  if (abandoned.empty()) return {};
  auto guard = lock_sqlite_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  Result<void> outcome;
  for (const auto& work : abandoned)
    if (auto settled = restore_work_folder_settle(local_db.file_steps, work, w); !settled && outcome) outcome = settled;
  return outcome;
}

}  // namespace vontrel::localdb
