// The entry of the guarded open. Its rooms, and how a start flows through
// them, are told in shop_open_state.hpp: settling (shop_open_settling),
// copying (shop_open_copying), checks (shop_open_checks), judging
// (shop_open_judging) and the connection's watch (shop_open_watch).
#include "localdb/shop_database_open.hpp"

#include <openssl/rand.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "localdb/database_file_names.hpp"
#include "localdb/journal_mark_vfs.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_judging.hpp"
#include "localdb/shop_open_settling.hpp"
#include "localdb/shop_open_state.hpp"
#include "localdb/shop_open_watch.hpp"

namespace vontrel::localdb {

namespace fs = std::filesystem;

std::optional<std::string> FirstOpenRecord::record_trouble(const fs::path& path) const {
  std::lock_guard held(state_->trouble_mutex);
  auto found = state_->record_troubles.find(database_path_key(path));
  if (found == state_->record_troubles.end()) return std::nullopt;
  return found->second;
}

void FirstOpenRecord::set_file_steps(RestoreStepHook steps) { state_->steps = std::move(steps); }

FirstOpenRecord::FirstOpenRecord(std::string part) : state_(std::make_shared<State>()) {
  state_->part = std::move(part);
}

std::optional<CompanionReport> FirstOpenRecord::first_report(const fs::path& path) const {
  std::lock_guard held(state_->mutex);
  auto found = state_->first_reports.find(database_path_key(path));
  if (found == state_->first_reports.end()) return std::nullopt;
  return found->second;
}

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
      if (kept.empty() && report.rolled_back)
        return fmt::format("The journal of {} left by an unclean end was rolled back", text);
      if (kept.empty()) return fmt::format("The log of {} left by an unclean end was applied", text);
      if (!report.reason.empty())
        return fmt::format("The companion files of {} were applied; the file as it was is kept as {} ({})", text, kept,
                           report.reason);
      return fmt::format("The companion files of {} were applied; the file as it was is kept as {}", text, kept);
    case CompanionOutcome::set_aside:
      if (report.renamed_aside)
        return fmt::format(
            "A companion file beside {} is not the file's own ({}); it was set aside as {}, and the file "
            "was left as it is",
            text, report.reason, kept);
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
  return shop_open::described(path) && shop_open::has_companion_content(path) && !shop_open::held_by_a_connection(path);
}

Result<CompanionReport> shop_companions_settle(FirstOpenRecord& record, const fs::path& path) {
  auto settled = shop_open::companions_settle(*record.state_, path);
  if (!settled) return settled;
  // Nothing settled here: the first opening tells what another part of the
  // program settled, if anything.
  if (settled->outcome == CompanionOutcome::none) return settled;
  std::lock_guard held(record.state_->mutex);
  record.state_->note_first(database_path_key(path), *settled);
  return settled;
}

namespace {

bool writes(int flags) { return (flags & SQLITE_OPEN_READWRITE) != 0; }

// A read-write opening SQLite made read-only (the file's permission, a
// read-only mount) would fail at the first save in SQLite's words.
std::optional<std::string> read_only_text(const fs::path& path, Connection& db) {
  if (sqlite3_db_readonly(db.handle(), "main") != 1) return std::nullopt;
  if (auto folder = read_only_folder_text(path)) return folder;
  return fmt::format("The database {} cannot be written: the file is read-only", path_text(path));
}

// The journals' mark of an opening: random, so that no other shop's file
// and no other opening of this one has it.
std::optional<JournalMarkToken> journal_mark_drawn() {
  JournalMarkToken token{};
  if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1) return std::nullopt;
  return token;
}

// The record says the file is open for writing, with the journals' mark
// of this opening, unless it says so already (another program has it open,
// or this one): the settle lock while it holds, none when it cannot be
// taken. What the opening read of the record before it settled the file is
// read again under the lock: a clean close of the last other connection
// may have cleared the mark since, and this connection's journals would
// then carry none the record holds. A mark that cannot be written is said
// as the record's trouble; the record then keeps what it said before.
std::optional<platform::UniqueFd> marked_open(FirstOpenRecord::State& state, const fs::path& path,
                                              const ShopFileRecord& on_disk) {
  const bool marked_before = on_disk.open == true && on_disk.journal_mark;
  (void)restore_step(state.steps, "open: mark the file open");
  auto lock = shop_file_lock_take(path, shop_open::shop_open_mark_wait);
  if (!lock) {
    if (!marked_before) state.record_failed(path, lock.error());
    return std::nullopt;
  }
  const ShopFileRecord now = shop_file_record_read(path);
  if (now.open == true && now.journal_mark) return std::move(*lock);
  auto written = shop_file_record_change(
      path,
      [](ShopFileRecord& record) {
        if (record.open != true || !record.journal_mark) record.journal_mark = journal_mark_drawn();
        record.open = true;
      },
      true);
  state.record_outcome(path, written);
  return std::move(*lock);
}

bool unreadable(const Connection& db) {
  const int primary = db.last_error_code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

ShopOpening shop_database_open(FirstOpenRecord& record, const fs::path& path, int flags, CompanionReport* report) {
  FirstOpenRecord::State& state = *record.state_;
  std::lock_guard held(state.mutex);
  if (writes(flags) && shop_open::described(path))
    if (auto read_only = read_only_folder_text(path)) return std::unexpected(ShopOpenFailure{true, *read_only});
  const bool companions = shop_open::has_companion_content(path);
  ShopFileRecord on_disk = shop_file_record_read(path);
  // Judged before the settling removes what lies beside the file, and only
  // for a file the run has not judged yet: the log is read for it.
  const bool clean = !shop_open::verdict_held(state, path) &&
                     !(companions && shop_open::companion_carries_content(path)) &&
                     shop_open::record_knows_file(path, on_disk);
  auto settled = shop_open::companions_settle(state, path);
  if (!settled) return std::unexpected(ShopOpenFailure{true, settled.error().message});
  // A settling changed the record.
  if (companions) on_disk = shop_file_record_read(path);
  auto refusal = shop_open::file_judged(state, path, *settled, on_disk, clean);
  if (report) *report = *settled;
  if (refusal) return std::unexpected(ShopOpenFailure{true, *refusal});
  // The mark is on the disk before the connection exists, so before its
  // first write; the lock stays until the connection holds the file, so
  // that a close meanwhile sees it held and leaves the mark.
  std::optional<platform::UniqueFd> mark_lock;
  if (writes(flags) && shop_open::described(path)) mark_lock = marked_open(state, path, on_disk);
  auto db = Connection::open(path.native(), flags, shop_journal_vfs(path, &shop_open::hot_journal_judged));
  mark_lock.reset();
  if (!db) return std::unexpected(ShopOpenFailure{false, db.error().message});
  if (writes(flags))
    if (auto read_only = read_only_text(path, *db)) return std::unexpected(ShopOpenFailure{true, *read_only});
  // Read before the watch, which answers damage under the state's lock
  // held here, and under the busy wait a till's connection has (callers
  // set their own after). A file SQLite cannot read as a database meets
  // its caller's first statement, in the caller's words.
  if (writes(flags) && db->set_busy_timeout(pos_db_busy_timeout_ms))
    if (auto ended = db->end_journals_in_place("main"); !ended && !unreadable(*db))
      return std::unexpected(ShopOpenFailure{false, ended.error().message});
  auto watch = std::make_unique<shop_open::ShopWatch>(record.state_, path, on_disk.log_salts);
  sqlite3_wal_hook(db->handle(), &shop_open::ShopWatch::after_commit, watch.get());
  db->watch(std::move(watch));
  return std::move(*db);
}

std::optional<std::string> shop_file_moved_text(const Connection& db, const fs::path& path) {
  const auto* watch = dynamic_cast<const shop_open::ShopWatch*>(db.watcher());
  if (!watch || !watch->opened()) return std::nullopt;
  return shop_open::moved_text(path, *watch->opened());
}

bool shop_database_empty(FirstOpenRecord& record, const fs::path& path, int flags, CompanionReport* report,
                         std::optional<Connection>* opened) {
  const auto status = shop_open::described(path);
  if (!status) return false;
  if (status->size == 0 && !shop_open::has_companion_content(path)) return true;
  auto db = shop_database_open(record, path, flags, report);
  if (!db) return false;
  auto tables = query_int64(*db, "SELECT count(*) FROM sqlite_schema");
  const bool empty = tables && *tables == 0;
  if (!empty && opened) *opened = std::move(*db);
  return empty;
}

}  // namespace vontrel::localdb
