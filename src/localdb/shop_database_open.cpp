#include "localdb/shop_database_open.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/database_project.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "platform/core/file_holders.hpp"
#include "platform/core/files.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/ascii.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t shown_check_rows = 5;
constexpr std::string_view settle_lock_suffix = "-companions.lock";
constexpr std::string_view quick_check_prefix = "SQLite quick_check: ";

std::optional<platform::FileStatus> described(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status || !*status) return std::nullopt;
  return **status;
}

// A log or journal that holds bytes; an empty one or a lone shared-memory
// index changes nothing SQLite would read.
bool has_companion_content(const fs::path& path) {
  for (std::string_view suffix : {"-wal", "-journal"}) {
    auto status = described(companion_path(path, suffix));
    if (status && status->size > 0) return true;
  }
  return false;
}

bool held_by_a_connection(const fs::path& path) {
  return platform::this_process_holds_file(path) || platform::other_process_holding_file(path).has_value();
}

fs::path work_copy_path(const fs::path& path) {
  return database_folder_of(path) /
         fmt::format(".vontrel-companions-{}-{}.sqlite", platform::current_process_id(), unix_time_millis());
}

void remove_with_companions(const fs::path& path) {
  remove_file_quietly(path);
  remove_sqlite_companions(path);
}

// The second copy, with the companions SQLite would apply.
Result<void> work_copy_make(const fs::path& path, const fs::path& work) {
  for (std::string_view suffix : {"", "-wal", "-journal"}) {
    const fs::path from = suffix.empty() ? path : companion_path(path, suffix);
    if (!suffix.empty() && !described(from)) continue;
    const fs::path to = suffix.empty() ? work : companion_path(work, suffix);
    if (auto copied = platform::copy_to_new_file(from, to); !copied) {
      remove_with_companions(work);
      return fail(fmt::format("Failed to copy {} to {}: {}", path_text(from), path_text(to), copied.error().message));
    }
  }
  return {};
}

std::string rows_text(const std::vector<std::string>& rows) {
  std::vector<std::string> shown(rows.begin(), rows.begin() + std::min(rows.size(), shown_check_rows));
  std::string text = fmt::format("{}", fmt::join(shown, "\n"));
  if (rows.size() > shown.size()) text += fmt::format("\n({} more)", rows.size() - shown.size());
  return text;
}

// Passes for exactly one row "ok" (any case); otherwise the rows or the
// error, as the reason. Damage SQLite meets while it checks (a page it
// cannot read) is damage too; a check that cannot run at all (not a
// database, the file busy) is none of the two.
enum class CheckVerdict { passed, damaged, unknown };

CheckVerdict quick_check_verdict(const fs::path& path, std::string& reason) {
  auto db = Connection::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return CheckVerdict::unknown;
  (void)db->set_busy_timeout(pos_db_busy_timeout_ms);
  auto stmt = db->prepare("PRAGMA quick_check;");
  std::vector<std::string> rows;
  std::optional<std::string> failure;
  if (!stmt) failure = stmt.error().message;
  while (stmt && !failure) {
    auto row = stmt->step();
    if (!row) failure = row.error().message;
    if (!row || !*row) break;
    rows.push_back(stmt->column_text(0));
  }
  if (failure) {
    if ((db->last_error_code() & 0xff) != SQLITE_CORRUPT) return CheckVerdict::unknown;
    rows.push_back(*failure);
  }
  if (rows.size() == 1 && shared::eq_ignore_ascii_case(rows[0], "ok")) return CheckVerdict::passed;
  reason = fmt::format("{}{}", quick_check_prefix, rows_text(rows));
  return CheckVerdict::damaged;
}

Result<void> quick_check_passes(const fs::path& path) {
  std::string reason;
  const CheckVerdict verdict = quick_check_verdict(path, reason);
  if (verdict == CheckVerdict::passed) return {};
  return fail(verdict == CheckVerdict::damaged ? reason : "SQLite quick_check could not run");
}

// The companions applied (SQLite does so at the first read of the copy),
// then the copy judged as a shop database. The log is folded back into the
// file when the connection closes.
Result<void> work_copy_check(const fs::path& work) {
  {
    auto db = Connection::open(work.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(db.error());
    if (auto read = db->exec("SELECT count(*) FROM sqlite_schema"); !read) return std::unexpected(read.error());
    if (auto checked = database_project_check(*db); !checked) return std::unexpected(checked.error());
    if (auto complete = pos_database_complete(*db); !complete) return std::unexpected(complete.error());
  }
  return quick_check_passes(work);
}

// Waits for another program's settling of the same file, as long as a
// statement waits for another connection's lock.
Result<platform::UniqueFd> settle_lock_take(const fs::path& path) {
  const fs::path name = companion_path(path, settle_lock_suffix);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pos_db_busy_timeout_ms);
  for (;;) {
    auto lock = platform::open_exclusive_lock_file(name);
    if (lock || std::chrono::steady_clock::now() >= until)
      return lock ? std::move(lock)
                  : fail(fmt::format("The companion files of {} are being settled by another program: {}",
                                     path_text(path), lock.error().message));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

Result<CompanionOutcome> work_copy_settle(const fs::path& path, const fs::path& work, std::string& reason) {
  if (auto made = work_copy_make(path, work); !made) return std::unexpected(made.error());
  if (auto checked = work_copy_check(work); !checked) {
    reason = checked.error().message;
    remove_with_companions(work);
    remove_sqlite_companions(path);
    return CompanionOutcome::set_aside;
  }
  remove_sqlite_companions(work);
  std::error_code ec;
  fs::rename(work, path, ec);
  if (ec) {
    remove_with_companions(work);
    return fail(fmt::format("Failed to put the checked copy {} in place of {}: {}", path_text(work), path_text(path),
                            ec.message()));
  }
  remove_sqlite_companions(path);
  platform::sync_folder(database_folder_of(path));
  return CompanionOutcome::applied;
}

}  // namespace

const char* companion_outcome_text(CompanionOutcome outcome) {
  switch (outcome) {
    case CompanionOutcome::applied:
      return "applied";
    case CompanionOutcome::set_aside:
      return "setAside";
    case CompanionOutcome::none:
      break;
  }
  return "none";
}

bool shop_companions_waiting(const fs::path& path) {
  return described(path) && has_companion_content(path) && !held_by_a_connection(path);
}

Result<CompanionReport> shop_companions_settle(const fs::path& path) {
  CompanionReport report;
  if (!shop_companions_waiting(path)) return report;
  const std::string text = path_text(path);
  // The till and the center agent may both meet the companions at once;
  // one settles them, the other then finds nothing left (or the file held).
  auto lock = settle_lock_take(path);
  if (!lock) return std::unexpected(lock.error());
  if (!shop_companions_waiting(path)) return report;
  auto kept = damaged_copy_path(path);
  if (!kept) return std::unexpected(kept.error());
  const fs::path work = work_copy_path(path);
  if (auto copied = damaged_file_keep(path, work, *kept); !copied)
    return fail(fmt::format("The database {} was not opened: its companion files could not be copied aside: {}", text,
                            copied.error().message));
  report.kept = *kept;
  auto outcome = work_copy_settle(path, work, report.reason);
  if (!outcome) return std::unexpected(outcome.error());
  report.outcome = *outcome;
  if (report.outcome == CompanionOutcome::applied) {
    log_line(fmt::format("The companion files of {} were applied; the file as it was is kept as {}", text,
                         path_text(*kept)));
  } else {
    log_line(fmt::format("The companion files of {} were set aside ({}); they are kept with a copy of the file as {}",
                         text, report.reason, path_text(*kept)));
  }
  return report;
}

namespace {

bool same_file(const platform::FileStatus& status, std::uint64_t device, std::uint64_t inode) {
  return status.device == device && status.inode == inode;
}

// The refusal of a file that fails the quick check, after a copy of it is
// kept (the companions' copy when there is one).
std::string damaged_refusal(const fs::path& path, const std::optional<fs::path>& kept_already,
                            const std::string& reason) {
  const std::string text = path_text(path);
  std::optional<fs::path> kept = kept_already;
  std::string kept_text;
  if (!kept) {
    auto chosen = damaged_copy_path(path);
    if (chosen && damaged_file_keep(path, work_copy_path(path), *chosen)) kept = *chosen;
  }
  kept_text = kept ? fmt::format("A copy of it is kept as {}.", path_text(*kept)) : "No copy of it could be made.";
  return fmt::format(
      "The database {} is damaged and was not opened, so nothing was written to it. {} Use Recover Database to "
      "rebuild it.\n\n{}",
      text, kept_text, reason);
}

}  // namespace

ShopOpening shop_database_open(FirstOpenRecord& record, const fs::path& path, int flags, CompanionReport* report) {
  std::lock_guard held(record.mutex_);
  auto settled = shop_companions_settle(path);
  if (!settled) return std::unexpected(ShopOpenFailure{true, settled.error().message});
  if (report) *report = *settled;
  const auto status = described(path);
  if (status) {
    const std::string key = database_path_key(path);
    auto found = record.verdicts_.find(key);
    const bool known = found != record.verdicts_.end() &&
                       same_file(*status, found->second.device, found->second.inode) &&
                       (!found->second.refusal || found->second.size == status->size);
    if (!known) {
      if (found != record.verdicts_.end()) record.verdicts_.erase(found);
      found = record.verdicts_.end();
      FirstOpenRecord::Verdict verdict{status->device, status->inode, status->size, std::nullopt};
      std::string reason;
      const CheckVerdict checked = settled->outcome == CompanionOutcome::applied ? CheckVerdict::passed
                                                                                 : quick_check_verdict(path, reason);
      // A check that cannot run leaves the judgement to the opening, which
      // reads and fails before it writes, and to the next opening's check.
      if (checked == CheckVerdict::damaged) verdict.refusal = damaged_refusal(path, settled->kept, reason);
      if (checked != CheckVerdict::unknown) found = record.verdicts_.insert_or_assign(key, std::move(verdict)).first;
    }
    if (found != record.verdicts_.end() && found->second.refusal)
      return std::unexpected(ShopOpenFailure{true, *found->second.refusal});
  }
  auto db = Connection::open(path.native(), flags);
  if (!db) return std::unexpected(ShopOpenFailure{false, db.error().message});
  return std::move(*db);
}

}  // namespace vontrel::localdb
