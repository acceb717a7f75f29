#include "localdb/shop_open_settling.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/database_file_names.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/kept_copies_made.hpp"
#include "localdb/shop_open_copying.hpp"
#include "localdb/shop_open_judging.hpp"
#include "localdb/wal_log_reading.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/file_holders.hpp"
#include "platform/core/files.hpp"

namespace vontrel::localdb::shop_open {

namespace fs = std::filesystem;

namespace {

// Whether an SQLite connection uses the companions, asked under the settle
// lock, which every guarded opening of this process takes before its
// connection while companions lie beside the file: so when this process has
// no connection to the file, none can appear meanwhile, and the question's
// own descriptors drop no lock of ours. A connection of another process in
// WAL mode holds a lock on the shared-memory index for as long as it is
// open, one inside a write a lock on the file; a process that merely has the
// file open uses no log. When the locks cannot be asked, any process that
// has the file open counts.
bool companions_in_use(const fs::path& path) {
  if (platform::this_process_holds_file(path)) return true;
  const auto file_locked = platform::other_process_locks_file(path);
  const auto index_locked = platform::other_process_locks_file(companion_path(path, "-shm"));
  if (!file_locked || !index_locked) return platform::other_process_holding_file(path).has_value();
  return *file_locked || *index_locked;
}

bool companions_unused(const fs::path& path) {
  return described(path) && has_companion_content(path) && !companions_in_use(path);
}

void settled_note(FirstOpenRecord::State& state, const fs::path& path, const CompanionReport& report) {
  const std::string& part = state.part;
  auto written = shop_file_record_change(
      path,
      [&](ShopFileRecord& record) {
        // A copied companion is gone now and the file may be new; the
        // shop's own log stays for SQLite, as the record has it.
        if (report.kept) {
          kept_copy_note(record, path, report);
          copy_aside_ended(record);
          record.log_salts.reset();
          record.checkpointed = file_identity(path);
        }
        record.settled = companion_outcome_text(report.outcome);
        record.settled_kept = report.kept ? path_text(*report.kept) : "";
        record.settled_reason = report.reason;
        record.told = {part};
      },
      true);
  state.record_outcome(path, written);
}

// How many names a companion set aside tries in one millisecond.
constexpr int set_aside_names = 1000;

// A companion proven not the file's, renamed whole to a free name that says
// so: "<file>-foreign-journal-<ms>" ("-foreign-wal-..." for a log), then
// "...-<ms>-1" on. The rename never replaces a file another program put
// there meanwhile: it takes a name only while nothing holds it.
Result<fs::path> set_aside_whole(const fs::path& path, std::string_view suffix, const RestoreStepHook& steps) {
  const fs::path companion = companion_path(path, suffix);
  const std::int64_t stamp = unix_time_millis();
  if (auto step = restore_step(steps, "set aside: rename the companion"); !step) return std::unexpected(step.error());
  for (int n = 0; n < set_aside_names; ++n) {
    const fs::path name = companion_path(
        path, n == 0 ? fmt::format("-foreign{}-{}", suffix, stamp) : fmt::format("-foreign{}-{}-{}", suffix, stamp, n));
    auto renamed = platform::rename_no_replace(companion, name);
    if (!renamed) return std::unexpected(renamed.error());
    if (*renamed) return name;
  }
  return fail(fmt::format("every name from {} on is taken",
                          path_text(companion_path(path, fmt::format("-foreign{}-{}", suffix, stamp)))));
}

// Each companion with bytes renamed whole under a name of its own, which
// needs no room; the shared-memory index goes (SQLite rebuilds one).
Result<CompanionReport> strangers_set_aside(const fs::path& path, const std::string& why,
                                            const RestoreStepHook& steps) {
  CompanionReport report;
  report.outcome = CompanionOutcome::set_aside;
  report.renamed_aside = true;
  report.reason = why;
  for (std::string_view suffix : {"-journal", "-wal"}) {
    const fs::path companion = companion_path(path, suffix);
    if (size_of(companion) == 0) continue;
    auto aside = set_aside_whole(path, suffix, steps);
    if (!aside)
      return fail(fmt::format("The database {} was not opened: {} is not the file's own ({}) and could not be set "
                              "aside: {}",
                              path_text(path), path_text(companion), why, aside.error().message));
    if (!report.kept) report.kept = *aside;
  }
  remove_sqlite_companions(path);
  platform::sync_folder(database_folder_of(path));
  return report;
}

}  // namespace

Result<CompanionReport> companions_settle(FirstOpenRecord::State& state, const fs::path& path) {
  CompanionReport report;
  // Whether a connection holds the file is judged under the lock alone:
  // while another part settles the companions, its copy holds it as well.
  if (!described(path)) return report;
  // A copy-aside a kill cut short after its last companion went leaves its
  // listing alone; the record is read only then.
  if (!has_companion_content(path) && shop_file_record_read(path).made_files.empty()) return report;
  // The till and the center agent may both meet the companions at once;
  // one settles them, the other then finds nothing left (or the file held).
  auto lock = shop_file_lock_take(path, settle_wait);
  // Without the lock because the folder cannot be written, the look through
  // every process's open files answers, which opens nothing of the file. A
  // lock another part still holds is no such case: that part's own copy of
  // the file would be taken for a connection.
  if (!lock && read_only_folder_text(path) && !shop_companions_waiting(path)) return report;
  if (!lock) return std::unexpected(lock.error());
  // What a copy-aside cut short by a kill left goes first: it takes no room
  // from the next one, and companions it had applied are never read again.
  // Only a copy-aside holding this lock makes such files, and the ones it
  // removes of the file's are proven by their whole identity.
  if (auto leftovers = copy_aside_leftovers_settle(path)) log_line(*leftovers);
  if (!companions_unused(path)) return report;
  // A leftover of nothing, which SQLite would pass over: gone, as after a
  // clean stop, with no copy and no room asked for.
  if (!companion_carries_content(path)) {
    remove_sqlite_companions(path);
    return report;
  }
  auto log = wal_log_read(companion_path(path, "-wal"));
  if (!log) return fail(fmt::format("The log of {} could not be read: {}", path_text(path), log.error().message));
  const CompanionJudgement judged = companion_judged(path, shop_file_record_read(path), *log);
  if (judged.kind == CompanionKind::own) {
    report.outcome = CompanionOutcome::applied;
    report.rolled_back = size_of(companion_path(path, "-journal")) > 0;
  } else if (judged.kind == CompanionKind::stranger) {
    auto aside = strangers_set_aside(path, judged.why, state.steps);
    if (!aside) return std::unexpected(aside.error());
    report = *aside;
  } else {
    auto settled = foreign_settle(state, path, *log);
    if (!settled) return settled;
    report = *settled;
    if (auto step = restore_step(state.steps, "copy aside: note the settling"); !step)
      return std::unexpected(step.error());
  }
  settled_note(state, path, report);
  log_line(companion_report_line(path, report));
  return report;
}

bool companion_set_aside(const fs::path& path, std::string_view suffix, const std::string& why, bool lock_held) {
  CompanionReport report;
  report.outcome = CompanionOutcome::set_aside;
  report.renamed_aside = true;
  report.reason = why;
  auto aside = set_aside_whole(path, suffix, {});
  if (!aside) {
    log_line(
        fmt::format("{} beside {} was left as it was: it is not the file's own ({}) and could not be set aside: {}",
                    suffix == "-wal" ? "A log" : "A journal", path_text(path), why, aside.error().message));
    return false;
  }
  platform::sync_folder(database_folder_of(path));
  report.kept = *aside;
  // Told by each part of the program at its next start, and said now.
  auto written = shop_file_record_change(
      path,
      [&report](ShopFileRecord& record) {
        record.settled = companion_outcome_text(report.outcome);
        record.settled_kept = path_text(*report.kept);
        record.settled_reason = report.reason;
        record.told.clear();
      },
      lock_held);
  if (!written)
    log_line(fmt::format("The record beside {} could not be written: {}", path_text(path), written.error().message));
  log_line(companion_report_line(path, report));
  return true;
}

namespace {
constexpr const char* unmarked_journal_why =
    "it carries no mark of the program's present opening of the file, so nothing proves it the shop's own";
}  // namespace

JournalPlay hot_journal_judged(const fs::path& path) {
  const CompanionJudgement judged = journal_judged(path, shop_file_record_read(path));
  if (judged.kind == CompanionKind::own) return JournalPlay::play;
  const std::string why = judged.kind == CompanionKind::stranger ? judged.why : unmarked_journal_why;
  return companion_set_aside(path, "-journal", why, false) ? JournalPlay::set_aside : JournalPlay::failed;
}

bool journal_settled_at_close(const fs::path& path) {
  const ShopFileRecord record = shop_file_record_read(path);
  const CompanionJudgement judged = journal_judged(path, record);
  if (judged.kind == CompanionKind::stranger) return companion_set_aside(path, "-journal", judged.why, true);
  // Every journal of the present opening carries its mark: one without
  // any is no journal of it.
  const auto reading = rollback_journal_read(companion_path(path, "-journal"));
  const bool unmarked = reading && reading->header && !reading->mark && record.open == true && record.journal_mark;
  return unmarked && companion_set_aside(path, "-journal", unmarked_journal_why, true);
}

CompanionReport untold_settle(FirstOpenRecord::State& state, const fs::path& path, const ShopFileRecord& record) {
  const std::string& part = state.part;
  CompanionReport report;
  if (record.settled.empty() || std::ranges::find(record.told, part) != record.told.end()) return report;
  for (auto outcome : {CompanionOutcome::applied, CompanionOutcome::set_aside})
    if (record.settled == companion_outcome_text(outcome)) report.outcome = outcome;
  if (!record.settled_kept.empty()) report.kept = fs::path(record.settled_kept);
  report.reason = record.settled_reason;
  state.record_outcome(
      path, shop_file_record_change(path, [&part](ShopFileRecord& changed) { changed.told.push_back(part); }));
  return report;
}

}  // namespace vontrel::localdb::shop_open
