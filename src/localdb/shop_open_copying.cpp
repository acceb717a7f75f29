/*
 * Settles companion files that nothing proves to be the database's own. foreign_settle makes sure
 * of the room, keeps a copy, and then either sets the companions aside at once or has
 * work_copy_settle try them on a work copy, which takes the file's place only if it passes the
 * check. The shop's companions are removed only after the kept copy exists. kept_copy_note enters
 * a finished report in the record, and needs the copy-aside's listing still in place to do so.
 */
#include "localdb/shop_open_copying.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "localdb/database_file_names.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/kept_copies_made.hpp"
#include "localdb/shop_open_checks.hpp"
#include "platform/core/disk_space.hpp"
#include "platform/core/files.hpp"

namespace vontrel::localdb::shop_open {

namespace fs = std::filesystem;

namespace {

// A work copy that fails its check is an outcome, not an error: the companions go, the shop's file
// stays as it was, and `reason` says why. Errors are left for steps that could not be carried out.
Result<CompanionOutcome> work_copy_settle(const fs::path& path, const fs::path& work, std::string& reason,
                                          const RestoreStepHook& steps) {
  if (auto made = listed_work_copy_make(path, work, steps); !made) return std::unexpected(made.error());
  if (auto step = restore_step(steps, "copy aside: check the work copy"); !step) return std::unexpected(step.error());
  if (auto checked = work_copy_check(work); !checked) {
    reason = checked.error().message;
    if (auto step = restore_step(steps, "copy aside: set the companions aside"); !step)
      return std::unexpected(step.error());
    remove_with_companions(work);
    remove_sqlite_companions(path);
    return CompanionOutcome::set_aside;
  }
  // Only the database file is renamed below, so companions left beside the work copy would stay
  // behind under its name.
  remove_sqlite_companions(work);
  if (auto step = restore_step(steps, "copy aside: put the work copy in the file's place"); !step)
    return std::unexpected(step.error());
  // The shop's companions are still in place here. Were they removed first, a failed rename would
  // leave the old file without the changes they hold.
  if (auto renamed = rename_file(work, path); !renamed) {
    remove_with_companions(work);
    return fail(fmt::format("Failed to put the checked copy {} in place of {}: {}", path_text(work), path_text(path),
                            renamed.error().message));
  }
  if (auto step = restore_step(steps, "copy aside: remove the applied companions"); !step)
    return std::unexpected(step.error());
  remove_sqlite_companions(path);
  // The rename and the removals are changes to the folder, so it is synced before the outcome is
  // returned.
  platform::sync_folder(database_folder_of(path));
  return CompanionOutcome::applied;
}

// A copy-aside that failed leaves nothing of its own: what it made is gone
// (the failing step removed it), and so is its listing.
void copy_aside_abandoned(FirstOpenRecord::State& state, const fs::path& path) {
  state.record_outcome(path, shop_file_record_change(path, copy_aside_ended, true));
}

}  // namespace

Result<void> space_for_copies(const fs::path& path) {
  // Twice the whole set, because the kept copy and the work copy exist side by side: a 40 MB file
  // with a 10 MB log and an empty journal needs 100 MB.
  const std::uint64_t needed =
      2 * (size_of(path) + size_of(companion_path(path, "-wal")) + size_of(companion_path(path, "-journal")));
  const fs::path folder = database_folder_of(path);
  auto free = platform::free_disk_space(folder);
  // Free space that cannot be read does not refuse the start; a copy that then fails gives its own
  // error.
  if (!free || *free >= needed) return {};
  constexpr double mb = 1024.0 * 1024.0;
  return fail(fmt::format(
      "The database {} was not opened: its companion files must be copied aside first, which needs {:.1f} MB free "
      "in {}, and {:.1f} MB are free.{} Free some space there and try again.",
      path_text(path), static_cast<double>(needed) / mb, path_text(folder), static_cast<double>(*free) / mb,
      own_files_text(path)));
}

// `report.kept` must hold a path, and the record's made files must not have been cleared yet,
// since the copy is looked up among them.
void kept_copy_note(ShopFileRecord& record, const fs::path& path, const CompanionReport& report) {
  const std::string name = report.kept->filename().native();
  // Only a copy the listing of its copy-aside holds is the program's to
  // prove later.
  const bool listed = std::ranges::any_of(
      record.made_files, [&name](const MadeFile& file) { return file.role == MadeRole::copy && file.goes_to == name; });
  const char* why = report.outcome == CompanionOutcome::set_aside ? KeptCopy::kept_beside_set_aside
                                                                  : KeptCopy::kept_before_applied;
  if (listed) record.kept_for_good.push_back(KeptCopy{name, kept_copy_files(path, name), why});
  // Builds the list again with one entry for each name, the first that is still proven. With
  // entries A (changed since), A (new) and B, the old A is dropped and the new A and B stay. Only
  // the list changes here, not the files.
  std::vector<KeptCopy> proven;
  for (auto& copy : record.kept_for_good) {
    const bool again = std::ranges::any_of(proven, [&copy](const KeptCopy& p) { return p.name == copy.name; });
    if (!again && kept_copy_proven(path, copy)) proven.push_back(std::move(copy));
  }
  record.kept_for_good = std::move(proven);
}

Result<CompanionReport> foreign_settle(FirstOpenRecord::State& state, const fs::path& path, const WalLogReading& log) {
  CompanionReport report;
  const std::string text = path_text(path);
  // Asked before anything is made or listed, so a refusal for room has nothing to undo.
  if (auto room = space_for_copies(path); !room) return std::unexpected(room.error());
  bool listed = false;
  auto kept = listed_copy_keep(path, state.steps, listed);
  if (!kept) {
    copy_aside_abandoned(state, path);
    return fail(fmt::format("The database {} was not opened: its companion files could not be copied aside: {}", text,
                            kept.error().message));
  }
  report.kept = *kept;
  // A log reading with something dropped settles the matter without a work copy: its text becomes
  // the reason, and the companions survive only in the copy just kept.
  if (!log.dropped.empty()) {
    report.outcome = CompanionOutcome::set_aside;
    report.reason = log.dropped;
    if (auto step = restore_step(state.steps, "copy aside: set the companions aside"); !step)
      return std::unexpected(step.error());
    remove_sqlite_companions(path);
    return report;
  }
  const fs::path work = work_copy_path(path);
  auto outcome = work_copy_settle(path, work, report.reason, state.steps);
  if (!outcome) {
    // Nothing was settled: the next attempt copies afresh.
    remove_with_companions(*kept);
    // The listing is ended after the copy is removed: a stop between the two leaves an entry
    // without its file, not a file that no entry accounts for.
    copy_aside_abandoned(state, path);
    return std::unexpected(outcome.error());
  }
  // For companions set aside, work_copy_settle has already filled in the reason; only the applied
  // case still needs one.
  report.outcome = *outcome;
  // Nothing proved the companions the shop's own, so the file as it was may
  // hold bills they undid: it is never the program's to remove.
  if (report.outcome == CompanionOutcome::applied)
    report.reason = listed ? "nothing showed the companion files were the file's own, so the copy is kept until it "
                             "is removed by hand"
                           : "the record beside the file could not be written, so the copy stays until it is removed "
                             "by hand";
  return report;
}

}  // namespace vontrel::localdb::shop_open
