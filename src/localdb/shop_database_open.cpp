#include "localdb/shop_database_open.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "localdb/backup_io.hpp"
#include "localdb/database_project.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/database_file_names.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/wal_log_reading.hpp"
#include "platform/core/disk_space.hpp"
#include "platform/core/file_holders.hpp"
#include "platform/core/files.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/ascii.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

struct FirstOpenRecord::State {
  struct Verdict {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::optional<std::string> refusal;  // none: the file passed
  };
  std::string part;
  mutable std::mutex mutex;
  std::map<std::string, Verdict> verdicts;
  std::map<std::string, CompanionReport> first_reports;

  // Keeps the run's first report of a file; later ones are not the first.
  void note_first(const std::string& key, CompanionReport& report) {
    report.first_opening = !first_reports.contains(key);
    if (report.first_opening) first_reports.emplace(key, report);
  }

  // The record write that failed for a file, in words, until one
  // succeeds (taken apart from `mutex`: commits and closes report here
  // too).
  mutable std::mutex trouble_mutex;
  std::map<std::string, std::string> record_troubles;
  void record_failed(const std::filesystem::path& path, const Error& cause);
  void record_outcome(const std::filesystem::path& path, const Result<void>& written);
};

std::optional<std::string> FirstOpenRecord::record_trouble(const fs::path& path) const {
  std::lock_guard held(state_->trouble_mutex);
  auto found = state_->record_troubles.find(database_path_key(path));
  if (found == state_->record_troubles.end()) return std::nullopt;
  return found->second;
}

FirstOpenRecord::FirstOpenRecord(std::string part) : state_(std::make_shared<State>()) {
  state_->part = std::move(part);
}

std::optional<CompanionReport> FirstOpenRecord::first_report(const fs::path& path) const {
  std::lock_guard held(state_->mutex);
  auto found = state_->first_reports.find(database_path_key(path));
  if (found == state_->first_reports.end()) return std::nullopt;
  return found->second;
}

namespace {

constexpr std::size_t shown_check_rows = 5;
constexpr std::string_view check_prefix = "SQLite quick_check: ";
constexpr std::chrono::milliseconds settle_wait{pos_db_busy_timeout_ms};

std::optional<platform::FileStatus> described(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status || !*status) return std::nullopt;
  return **status;
}

std::uint64_t size_of(const fs::path& path) {
  auto status = described(path);
  return status ? status->size : 0;
}

// A log or journal that holds bytes; an empty one or a lone shared-memory
// index changes nothing SQLite would read.
bool has_companion_content(const fs::path& path) {
  return size_of(companion_path(path, "-wal")) > 0 || size_of(companion_path(path, "-journal")) > 0;
}

// A log or journal SQLite would read something from: committed frames of
// the log, pages the journal rolls back. A full disk or a crash at the
// first write of a transaction leaves one with bytes and nothing in them
// (a log's header and a torn first frame, a journal whose pages were never
// counted), which SQLite passes over. One that cannot be read counts.
bool companion_carries_content(const fs::path& path) {
  const fs::path wal = companion_path(path, "-wal");
  const fs::path journal = companion_path(path, "-journal");
  if (size_of(wal) > 0) {
    auto carries = wal_log_carries_content(wal);
    if (!carries || *carries) return true;
  }
  if (size_of(journal) > 0) {
    auto carries = rollback_journal_carries_content(journal);
    if (!carries || *carries) return true;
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

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// A reason as the shop reads it: bytes of the file that SQLite's texts may
// quote (a damaged schema's names) become one "?" a run.
std::string reason_in_words(std::string_view text) {
  std::string words;
  bool in_run = false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 0x20 && byte < 0x7f) || c == '\n';
    if (plain) words += c;
    if (!plain && !in_run) words += '?';
    in_run = !plain;
  }
  return words;
}

}  // namespace

void FirstOpenRecord::State::record_failed(const fs::path& path, const Error& cause) {
  const std::string key = database_path_key(path);
  std::lock_guard held(trouble_mutex);
  if (record_troubles.contains(key)) return;
  const std::string text = fmt::format(
      "The record {} of the database cannot be written: {}. Until it can, the program cannot tell the shop's own log "
      "from another's after a crash: each start after one keeps a full copy of the file, which the program never "
      "removes.",
      path_text(shop_file_record_path(path)), cause.message);
  record_troubles.emplace(key, text);
  log_line(text);
}

// A record written holds what it must: the trouble is over.
void FirstOpenRecord::State::record_outcome(const fs::path& path, const Result<void>& written) {
  if (!written) return record_failed(path, written.error());
  std::lock_guard held(trouble_mutex);
  record_troubles.erase(database_path_key(path));
}

namespace {

// ---- checks -----------------------------------------------------------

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

CheckVerdict check_verdict(const fs::path& path, std::string_view pragma, std::string& reason,
                           int busy_ms = pos_db_busy_timeout_ms) {
  auto db = Connection::open(path.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return CheckVerdict::unknown;
  (void)db->set_busy_timeout(busy_ms);
  auto stmt = db->prepare(fmt::format("PRAGMA {};", pragma));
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
  reason = reason_in_words(fmt::format("SQLite {}: {}", pragma, rows_text(rows)));
  return CheckVerdict::damaged;
}

// The companions applied (SQLite does so at the first read of the copy),
// then the copy judged as a shop database, indexes against their tables
// too. The log is folded back into the file when the connection closes.
Result<void> work_copy_check(const fs::path& work) {
  {
    auto db = Connection::open(work.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!db) return fail(reason_in_words(db.error().message));
    // SQLite's own message may quote names it read from the file.
    if (auto read = db->exec("SELECT count(*) FROM sqlite_schema"); !read)
      return fail(fmt::format("SQLite could not read the file with its companion files applied: {}",
                              sqlite3_errstr(db->last_error_code())));
    if (auto checked = database_project_check(*db); !checked) return fail(reason_in_words(checked.error().message));
    if (auto complete = pos_database_complete(*db); !complete) return fail(reason_in_words(complete.error().message));
  }
  std::string reason;
  const CheckVerdict verdict = check_verdict(work, "integrity_check", reason);
  if (verdict == CheckVerdict::passed) return {};
  return fail(verdict == CheckVerdict::damaged ? reason : "SQLite integrity_check could not run");
}

// ---- settling ---------------------------------------------------------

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

Result<CompanionOutcome> work_copy_settle(const fs::path& path, const fs::path& work, std::string& reason) {
  if (auto made = work_copy_make(path, work); !made) return std::unexpected(made.error());
  if (auto checked = work_copy_check(work); !checked) {
    reason = checked.error().message;
    remove_with_companions(work);
    remove_sqlite_companions(path);
    return CompanionOutcome::set_aside;
  }
  remove_sqlite_companions(work);
  if (auto renamed = rename_file(work, path); !renamed) {
    remove_with_companions(work);
    return fail(fmt::format("Failed to put the checked copy {} in place of {}: {}", path_text(work), path_text(path),
                            renamed.error().message));
  }
  remove_sqlite_companions(path);
  platform::sync_folder(database_folder_of(path));
  return CompanionOutcome::applied;
}

// The log is the one the program last wrote, beside the file it left, and
// SQLite keeps every committed frame of it: SQLite's to apply.
bool own_log(const fs::path& path, const ShopFileRecord& record, const WalLogReading& log) {
  return log.dropped.empty() && log.salts && record.log_salts == log.salts && record.checkpointed &&
         record.checkpointed == file_identity(path) && size_of(companion_path(path, "-journal")) == 0;
}

// The copies need the file and its companions twice over: the dated copy
// and the second copy the companions are applied to.
Result<void> space_for_copies(const fs::path& path) {
  const std::uint64_t needed =
      2 * (size_of(path) + size_of(companion_path(path, "-wal")) + size_of(companion_path(path, "-journal")));
  const fs::path folder = database_folder_of(path);
  auto free = platform::free_disk_space(folder);
  if (!free || *free >= needed) return {};
  constexpr double mb = 1024.0 * 1024.0;
  return fail(fmt::format(
      "The database {} was not opened: its companion files must be copied aside first, which needs {:.1f} MB free "
      "in {}, and {:.1f} MB are free. Free some space there and try again.",
      path_text(path), static_cast<double>(needed) / mb, path_text(folder), static_cast<double>(*free) / mb));
}

// The bound over the dated copies of the shop's own companions: entries the
// program cannot prove (a record copied from another folder, edited, a name
// listed twice, a copy changed since) leave the list and keep their files;
// of the proven ones, the oldest past the bound are removed, unless a
// program has one of its files open (someone reading the copy): that one
// stays listed, for a later bound once it is let go.
void own_copies_bound(ShopFileRecord& record, const fs::path& path) {
  std::vector<KeptCopy> proven;
  for (auto& copy : record.own_log_copies) {
    const bool again = std::ranges::any_of(proven, [&copy](const KeptCopy& p) { return p.name == copy.name; });
    if (!again && kept_copy_proven(path, copy)) proven.push_back(std::move(copy));
  }
  const std::size_t past = proven.size() > own_log_copies_kept ? proven.size() - own_log_copies_kept : 0;
  std::vector<KeptCopy> kept;
  for (std::size_t i = 0; i < proven.size(); ++i) {
    const fs::path copy = database_folder_of(path) / proven[i].name;
    const bool held = std::ranges::any_of(
        proven[i].files, [&copy](const auto& file) { return held_by_a_connection(companion_path(copy, file.first)); });
    if (i >= past || held) {
      kept.push_back(std::move(proven[i]));
      continue;
    }
    for (const auto& [suffix, id] : proven[i].files) remove_file_quietly(companion_path(copy, suffix));
  }
  record.own_log_copies = std::move(kept);
}

// The copy's entry, listed before the copy was made: its files once the
// shop's own companions were applied (the bound's to remove), gone when they
// were set aside (that copy is never removed).
void own_copy_note(ShopFileRecord& record, const fs::path& path, const CompanionReport& report) {
  const std::string name = report.kept->filename().native();
  for (auto& copy : record.own_log_copies)
    if (copy.name == name && copy.files.empty() && report.outcome == CompanionOutcome::applied)
      copy.files = kept_copy_files(path, name);
  own_copies_bound(record, path);
}

void settled_note(FirstOpenRecord::State& state, const fs::path& path, const CompanionReport& report) {
  const std::string& part = state.part;
  auto written = shop_file_record_change(
      path,
      [&](ShopFileRecord& record) {
        // A copied companion is gone now and the file may be new; the
        // shop's own log stays for SQLite, as the record has it.
        if (report.kept) {
          own_copy_note(record, path, report);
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

// A stranger's companions: copied aside with the file, then judged.
Result<CompanionReport> foreign_settle(FirstOpenRecord::State& state, const fs::path& path, const WalLogReading& log) {
  CompanionReport report;
  const std::string text = path_text(path);
  if (auto room = space_for_copies(path); !room) return std::unexpected(room.error());
  auto kept = damaged_copy_path(path);
  if (!kept) return std::unexpected(kept.error());
  // Listed before it is made, so that the bound can later prove it.
  auto listed = shop_file_record_change(
      path,
      [&kept](ShopFileRecord& record) {
        record.own_log_copies.push_back(KeptCopy{kept->filename().native(), {}});
      },
      true);
  state.record_outcome(path, listed);
  const fs::path work = work_copy_path(path);
  if (auto copied = damaged_file_keep(path, work, *kept); !copied)
    return fail(fmt::format("The database {} was not opened: its companion files could not be copied aside: {}", text,
                            copied.error().message));
  report.kept = *kept;
  if (!log.dropped.empty()) {
    report.outcome = CompanionOutcome::set_aside;
    report.reason = log.dropped;
    remove_sqlite_companions(path);
    return report;
  }
  auto outcome = work_copy_settle(path, work, report.reason);
  if (!outcome) {
    // Nothing was settled: the next attempt copies afresh.
    remove_with_companions(*kept);
    return std::unexpected(outcome.error());
  }
  report.outcome = *outcome;
  // A copy the record could not list is one the program can never prove:
  // it stays as a set-aside copy does.
  if (!listed && report.outcome == CompanionOutcome::applied)
    report.reason = fmt::format("the record beside the file could not be written ({}), so the copy stays until it is "
                                "removed by hand",
                                listed.error().message);
  return report;
}

}  // namespace

const char* companion_outcome_text(CompanionOutcome outcome) {
  switch (outcome) {
    case CompanionOutcome::applied:
      return "applied";
    case CompanionOutcome::set_aside:
      return "setAside";
    case CompanionOutcome::refused:
      return "refused";
    case CompanionOutcome::none:
      break;
  }
  return "none";
}

std::string companion_report_line(const fs::path& path, const CompanionReport& report) {
  const std::string text = path_text(path);
  const std::string kept = report.kept ? path_text(*report.kept) : std::string();
  switch (report.outcome) {
    case CompanionOutcome::applied:
      if (kept.empty()) return fmt::format("The log of {} left by an unclean end was applied", text);
      if (!report.reason.empty())
        return fmt::format("The companion files of {} were applied; the file as it was is kept as {} ({})", text, kept,
                           report.reason);
      return fmt::format("The companion files of {} were applied; the file as it was is kept as {}", text, kept);
    case CompanionOutcome::set_aside:
      return fmt::format("The companion files of {} were set aside ({}); they are kept with a copy of the file as {}",
                         text, report.reason, kept);
    case CompanionOutcome::refused:
      return fmt::format("The database {} was refused: {}", text, report.reason);
    case CompanionOutcome::none:
      break;
  }
  return fmt::format("The database {} opened with no companion files to settle", text);
}

bool shop_companions_waiting(const fs::path& path) {
  return described(path) && has_companion_content(path) && !held_by_a_connection(path);
}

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

Result<CompanionReport> companions_settle(FirstOpenRecord::State& state, const fs::path& path) {
  CompanionReport report;
  // Whether a connection holds the file is judged under the lock alone:
  // while another part settles the companions, its copy holds it as well.
  if (!described(path) || !has_companion_content(path)) return report;
  // The till and the center agent may both meet the companions at once;
  // one settles them, the other then finds nothing left (or the file held).
  auto lock = shop_file_lock_take(path, settle_wait);
  // Without the lock because the folder cannot be written, the look through
  // every process's open files answers, which opens nothing of the file. A
  // lock another part still holds is no such case: that part's own copy of
  // the file would be taken for a connection.
  if (!lock && read_only_folder_text(path) && !shop_companions_waiting(path)) return report;
  if (!lock) return std::unexpected(lock.error());
  if (!companions_unused(path)) return report;
  // A leftover of nothing, which SQLite would pass over: gone, as after a
  // clean stop, with no copy and no room asked for.
  if (!companion_carries_content(path)) {
    remove_sqlite_companions(path);
    return report;
  }
  auto log = wal_log_read(companion_path(path, "-wal"));
  if (!log) return fail(fmt::format("The log of {} could not be read: {}", path_text(path), log.error().message));
  if (own_log(path, shop_file_record_read(path), *log)) {
    report.outcome = CompanionOutcome::applied;
  } else {
    auto settled = foreign_settle(state, path, *log);
    if (!settled) return settled;
    report = *settled;
  }
  settled_note(state, path, report);
  log_line(companion_report_line(path, report));
  return report;
}

}  // namespace

Result<CompanionReport> shop_companions_settle(FirstOpenRecord& record, const fs::path& path) {
  auto settled = companions_settle(*record.state_, path);
  if (!settled) return settled;
  // Nothing settled here: the first opening tells what another part of the
  // program settled, if anything.
  if (settled->outcome == CompanionOutcome::none) return settled;
  std::lock_guard held(record.state_->mutex);
  record.state_->note_first(database_path_key(path), *settled);
  return settled;
}

namespace {

// The refusal of a file that fails the check, after a copy of it is kept
// (the companions' copy when there is one).
// `while_open`: SQLite met the damage on a connection already open.
std::string damaged_refusal(const fs::path& path, std::optional<fs::path>& kept, const std::string& reason,
                            bool while_open = false) {
  if (!kept) {
    auto chosen = damaged_copy_path(path);
    if (chosen && damaged_file_keep(path, work_copy_path(path), *chosen)) kept = *chosen;
  }
  const std::string kept_text = kept ? fmt::format("A copy of it is kept as {}.", path_text(*kept))
                                     : "No copy of it could be made.";
  const std::string found = while_open ? "was found damaged while it was open"
                                       : "is damaged and was not opened, so nothing was written to it";
  return fmt::format("The database {} {}. {} Use Recover Database to rebuild it.\n\n{}", path_text(path), found,
                     kept_text, reason_in_words(reason));
}

// What the last settling found, when this part of the program has not told
// it yet (another part settled, or a run before this one).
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

// The file is one the record knows: the one the program left at its last
// clean close or after its last checkpoint, told by its device and inode.
// Its size and times are no part of it: in a rollback journal mode every
// committed write changes them, and no commit there writes the record.
bool record_knows_file(const fs::path& path, const ShopFileRecord& record) {
  const auto status = described(path);
  if (!status) return false;
  auto same = [&status](const std::optional<FileIdentity>& known) {
    return known && known->device == status->device && known->inode == status->inode;
  };
  return same(record.closed) || same(record.checkpointed);
}

// ---- the connection's watch ------------------------------------------

// When `path` no longer leads to the file opened as `open`: the words.
std::optional<std::string> moved_text(const fs::path& path, const platform::FileStatus& open);

class ShopWatch : public ConnectionWatch {
 public:
  ShopWatch(std::shared_ptr<FirstOpenRecord::State> state, fs::path path, std::optional<WalSalts> salts)
      : state_(std::move(state)), path_(std::move(path)), salts_(salts), opened_(described(path_)) {}

  // The file as it was just after the connection opened it.
  const std::optional<platform::FileStatus>& opened() const { return opened_; }

  // In a rollback journal mode SQLite refuses to write a file that moved
  // (it would make the journal at the old path): said in the same words.
  std::optional<std::string> file_moved() override {
    if (!opened_) return std::nullopt;
    return moved_text(path_, *opened_);
  }

  std::optional<std::string> damage_met(const std::string& text) override {
    std::lock_guard held(state_->mutex);
    if (!refusal_ && !main_sound_) {
      // The damage may be an attached database's (the product images):
      // the shop's file is refused only when its own check fails. A check
      // that cannot run (the file busy) leaves the damage the file's.
      std::string reason;
      const CheckVerdict verdict = check_verdict(path_, "quick_check", reason, 0);
      main_sound_ = verdict == CheckVerdict::passed;
      if (main_sound_) return std::nullopt;
      std::optional<fs::path> kept;
      refusal_ = damaged_refusal(path_, kept, verdict == CheckVerdict::damaged ? reason : text, true);
      if (const auto status = described(path_))
        state_->verdicts.insert_or_assign(
            database_path_key(path_),
            FirstOpenRecord::State::Verdict{status->device, status->inode, status->size, refusal_});
    }
    return refusal_;
  }

  // The last connection's end folds the log into the file and removes it:
  // the file as it is now is the one the program left.
  //
  // A close whose checkpoint failed part way (a full disk) leaves the log of
  // the same generation and a file it changed: the record follows the file.
  void closed() override {
    if (held_by_a_connection(path_)) return;
    const auto identity = file_identity(path_);
    if (!identity) return;
    const bool log_stays = has_companion_content(path_);
    if (log_stays && (!salts_ || wal_log_salts(companion_path(path_, "-wal")) != salts_)) return;
    auto written = shop_file_record_change(path_, [&identity, log_stays](ShopFileRecord& record) {
      record.checkpointed = identity;
      if (log_stays) return;
      record.closed = identity;
      record.log_salts.reset();
    });
    state_->record_outcome(path_, written);
  }

  // After each commit: the program's checkpoint, and the record of a new
  // generation of the log or of the file a checkpoint changed. A checkpoint
  // that failed part way (a full disk) changed the file all the same.
  static int after_commit(void* self, sqlite3* db, const char* schema, int pages) {
    auto* watch = static_cast<ShopWatch*>(self);
    if (std::string_view(schema) != "main") return SQLITE_OK;
    bool checkpoint_ran = false;
    if (pages >= checkpoint_pages) {
      (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      checkpoint_ran = true;
    }
    const auto salts = wal_log_salts(companion_path(watch->path_, "-wal"));
    const bool changed = salts != watch->salts_ || (checkpoint_ran && file_identity(watch->path_) != watch->identity_);
    if (!changed && !watch->unrecorded_) return SQLITE_OK;
    watch->salts_ = salts;
    watch->identity_ = file_identity(watch->path_);
    watch->unrecorded_ = !watch->record_now();
    return SQLITE_OK;
  }

 private:
  std::shared_ptr<FirstOpenRecord::State> state_;
  fs::path path_;
  std::optional<WalSalts> salts_;
  std::optional<FileIdentity> identity_;
  std::optional<platform::FileStatus> opened_;
  std::optional<std::string> refusal_;
  // The file passed its check after damage was met on this connection.
  bool main_sound_ = false;
  // The record does not have the log's generation or the file yet.
  bool unrecorded_ = false;

  // The record of the generation and the file, unless another program
  // holds the record's lock: a commit never waits for it, the next commit
  // writes the record then.
  bool record_now() {
    auto lock = shop_file_lock_take(path_, std::chrono::milliseconds(0));
    if (!lock) return false;
    auto written = shop_file_record_change(
        path_,
        [this](ShopFileRecord& record) {
          record.log_salts = salts_;
          record.checkpointed = identity_;
          record.closed.reset();
        },
        true);
    state_->record_outcome(path_, written);
    return written.has_value();
  }
};

bool writes(int flags) { return (flags & SQLITE_OPEN_READWRITE) != 0; }

// A read-write opening SQLite made read-only (the file's permission, a
// read-only mount) would fail at the first save in SQLite's words.
std::optional<std::string> read_only_text(const fs::path& path, Connection& db) {
  if (sqlite3_db_readonly(db.handle(), "main") != 1) return std::nullopt;
  if (auto folder = read_only_folder_text(path)) return folder;
  return fmt::format("The database {} cannot be written: the file is read-only", path_text(path));
}

// The first-open judgement of a file not judged yet in this run.
FirstOpenRecord::State::Verdict first_judgement(const fs::path& path, const platform::FileStatus& status,
                                                CompanionReport& settled, bool clean, bool& judged) {
  FirstOpenRecord::State::Verdict verdict{status.device, status.inode, status.size, std::nullopt};
  std::string reason;
  const bool trusted = clean || settled.outcome == CompanionOutcome::applied;
  const CheckVerdict checked = trusted ? CheckVerdict::passed : check_verdict(path, "quick_check", reason);
  // A check that cannot run leaves the judgement to the opening, which
  // reads and fails before it writes, and to the next opening's check.
  judged = checked != CheckVerdict::unknown;
  if (checked == CheckVerdict::damaged) {
    verdict.refusal = damaged_refusal(path, settled.kept, reason);
    settled = CompanionReport{CompanionOutcome::refused, settled.kept, reason, false};
  }
  return verdict;
}

// The run's verdict on the file as it is now, if it has one.
const FirstOpenRecord::State::Verdict* verdict_held(const FirstOpenRecord::State& state, const fs::path& path) {
  const auto status = described(path);
  if (!status) return nullptr;
  auto found = state.verdicts.find(database_path_key(path));
  const bool known = found != state.verdicts.end() && found->second.device == status->device &&
                     found->second.inode == status->inode &&
                     (!found->second.refusal || found->second.size == status->size);
  return known ? &found->second : nullptr;
}

// A file that passed its first judgement with nothing beside it, which the
// record does not know yet (a new shop, a file put in by hand): known from
// now on, so that a crash alone never costs it the whole-file check.
void record_learns_file(FirstOpenRecord::State& state, const fs::path& path, const ShopFileRecord& on_disk) {
  if (has_companion_content(path) || record_knows_file(path, on_disk)) return;
  const auto identity = file_identity(path);
  if (!identity) return;
  auto written = shop_file_record_change(path, [&identity](ShopFileRecord& record) { record.checkpointed = identity; });
  if (!written) state.record_failed(path, written.error());
}

// The refusal the run holds for the file, judging it first when it is new.
std::optional<std::string> file_judged(FirstOpenRecord::State& state, const fs::path& path, CompanionReport& settled,
                                       const ShopFileRecord& on_disk, bool clean) {
  const auto status = described(path);
  if (!status) return std::nullopt;
  if (const auto* held = verdict_held(state, path)) return held->refusal;
  const std::string key = database_path_key(path);
  state.verdicts.erase(key);
  // Said at the first opening, before any write meets it.
  if (auto writable = shop_file_record_writable(path); !writable) state.record_failed(path, writable.error());
  if (settled.outcome == CompanionOutcome::none) settled = untold_settle(state, path, on_disk);
  bool judged = false;
  auto verdict = first_judgement(path, *status, settled, clean, judged);
  std::optional<std::string> refusal = verdict.refusal;
  if (judged && !refusal) record_learns_file(state, path, on_disk);
  if (judged) state.verdicts.insert_or_assign(key, std::move(verdict));
  state.note_first(key, settled);
  return refusal;
}

}  // namespace

ShopOpening shop_database_open(FirstOpenRecord& record, const fs::path& path, int flags, CompanionReport* report) {
  FirstOpenRecord::State& state = *record.state_;
  std::lock_guard held(state.mutex);
  if (writes(flags) && described(path))
    if (auto read_only = read_only_folder_text(path)) return std::unexpected(ShopOpenFailure{true, *read_only});
  const bool companions = has_companion_content(path);
  ShopFileRecord on_disk = shop_file_record_read(path);
  // Judged before the settling removes what lies beside the file, and only
  // for a file the run has not judged yet: the log is read for it.
  const bool clean = !verdict_held(state, path) && !(companions && companion_carries_content(path)) &&
                     record_knows_file(path, on_disk);
  auto settled = companions_settle(state, path);
  if (!settled) return std::unexpected(ShopOpenFailure{true, settled.error().message});
  // A settling changed the record.
  if (companions) on_disk = shop_file_record_read(path);
  auto refusal = file_judged(state, path, *settled, on_disk, clean);
  if (report) *report = *settled;
  if (refusal) return std::unexpected(ShopOpenFailure{true, *refusal});
  auto db = Connection::open(path.native(), flags);
  if (!db) return std::unexpected(ShopOpenFailure{false, db.error().message});
  if (writes(flags))
    if (auto read_only = read_only_text(path, *db)) return std::unexpected(ShopOpenFailure{true, *read_only});
  auto watch = std::make_unique<ShopWatch>(record.state_, path, on_disk.log_salts);
  sqlite3_wal_hook(db->handle(), &ShopWatch::after_commit, watch.get());
  db->watch(std::move(watch));
  return std::move(*db);
}

std::optional<std::string> shop_file_moved_text(const Connection& db, const fs::path& path) {
  const auto* watch = dynamic_cast<const ShopWatch*>(db.watcher());
  if (!watch || !watch->opened()) return std::nullopt;
  return moved_text(path, *watch->opened());
}

namespace {

std::optional<std::string> moved_text(const fs::path& path, const platform::FileStatus& open) {
  const auto now = described(path);
  if (now && now->device == open.device && now->inode == open.inode) return std::nullopt;
  const auto place = platform::this_process_open_file_place(open.device, open.inode);
  std::string where = "the program cannot tell where it is now";
  if (place && place->removed) where = fmt::format("it was removed (its last name was {})", path_text(place->path));
  if (place && !place->removed) where = fmt::format("it is now {}", path_text(place->path));
  return fmt::format(
      "The shop's folder was moved or replaced while the program ran: {} no longer leads to the database the program "
      "has open, and {}. Nothing was made at {}; what was saved is in the open file. Put the folder back where it was "
      "and try again.",
      path_text(path), where, path_text(path));
}

}  // namespace

bool shop_database_empty(FirstOpenRecord& record, const fs::path& path, int flags, CompanionReport* report,
                         std::optional<Connection>* opened) {
  const auto status = described(path);
  if (!status) return false;
  if (status->size == 0 && !has_companion_content(path)) return true;
  auto db = shop_database_open(record, path, flags, report);
  if (!db) return false;
  auto tables = query_int64(*db, "SELECT count(*) FROM sqlite_schema");
  const bool empty = tables && *tables == 0;
  if (!empty && opened) *opened = std::move(*db);
  return empty;
}

}  // namespace vontrel::localdb
