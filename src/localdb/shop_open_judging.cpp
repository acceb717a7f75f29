#include "localdb/shop_open_judging.hpp"

#include <array>

#include <fmt/format.h>

#include "localdb/database_file_names.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_open_checks.hpp"
#include "localdb/shop_open_settling.hpp"
#include "platform/core/files.hpp"

namespace vontrel::localdb::shop_open {

namespace fs = std::filesystem;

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

bool own_log(const fs::path& path, const ShopFileRecord& record, const WalLogReading& log) {
  return log.dropped.empty() && log.salts && record.log_salts == log.salts && record.checkpointed &&
         record.checkpointed == file_identity(path) && size_of(companion_path(path, "-journal")) == 0;
}

// After a crash its size and times are no part of it: in a rollback
// journal mode every committed write changes them, and no commit there
// writes the record.
bool record_knows_file(const fs::path& path, const ShopFileRecord& record) {
  const auto identity = file_identity(path);
  if (!identity) return false;
  if (record.open == false) return record.closed == identity;
  auto same = [&identity](const std::optional<FileIdentity>& known) { return known && known->same_file(*identity); };
  return same(record.closed) || same(record.checkpointed);
}

namespace {

constexpr std::size_t file_header_size = 100;

// The file's page size and change counter, from its header.
struct FileHeader {
  std::uint32_t page_size = 0;
  std::uint32_t change_counter = 0;
};

std::optional<FileHeader> file_header_of(const fs::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, file_header_size> bytes{};
  auto got = platform::read_full(file->get(), bytes);
  if (!got || *got < bytes.size()) return std::nullopt;
  const std::uint32_t size = (std::uint32_t{bytes[16]} << 8) | bytes[17];
  const std::uint32_t counter = (std::uint32_t{bytes[24]} << 24) | (std::uint32_t{bytes[25]} << 16) |
                                (std::uint32_t{bytes[26]} << 8) | std::uint32_t{bytes[27]};
  return FileHeader{size == 1 ? 65536u : size, counter};
}

bool carries(const fs::path& companion, bool journal) {
  if (size_of(companion) == 0) return false;
  auto content = journal ? rollback_journal_carries_content(companion) : wal_log_carries_content(companion);
  return !content || *content;
}

// The record says the program closed the file clean, and it is as it was.
bool closed_clean(const fs::path& path, const ShopFileRecord& record) {
  return record.open == false && record.closed && record.closed == file_identity(path);
}

}  // namespace

CompanionJudgement journal_judged(const fs::path& path, const ShopFileRecord& record) {
  auto reading = rollback_journal_read(companion_path(path, "-journal"));
  const auto header = file_header_of(path);
  if (!reading || !header) return {};
  if (reading->page_size != 0 && reading->page_size != header->page_size)
    return {CompanionKind::stranger, fmt::format("the journal holds pages of {} bytes and the file's are {} bytes",
                                                 reading->page_size, header->page_size)};
  // No mark: an older version's journal, or a stranger's; nothing proves it
  // either way. A mark while the record holds none proves nothing either.
  if (!reading->mark || !record.journal_mark) return {};
  if (reading->mark->token != *record.journal_mark)
    return {CompanionKind::stranger,
            "the journal carries the mark of another shop's file or of another opening of this one"};
  // The counter as the journal began, or one more once its transaction
  // wrote the file's first page.
  const std::uint32_t began = reading->mark->change_counter;
  if (header->change_counter != began && header->change_counter != began + 1)
    return {CompanionKind::stranger,
            fmt::format("the journal began at the file's change counter {} and the file's is {}", began,
                        header->change_counter)};
  if (record.open == true && record_knows_file(path, record)) return {CompanionKind::own, {}};
  return {};
}

CompanionJudgement companion_judged(const fs::path& path, const ShopFileRecord& record, const WalLogReading& log) {
  const bool journal = carries(companion_path(path, "-journal"), true);
  const bool wal = carries(companion_path(path, "-wal"), false);
  if (closed_clean(path, record))
    return {CompanionKind::stranger,
            fmt::format("the program closed the file clean and it is as it was then, so no {} beside it can be its own",
                        journal ? "journal" : "log")};
  if (!journal) {
    if (wal && record.open != false && own_log(path, record, log)) return {CompanionKind::own, {}};
    return {};
  }
  auto judged = journal_judged(path, record);
  // A log beside the shop's own journal: neither is SQLite's alone to play.
  if (judged.kind == CompanionKind::own && wal) return {};
  return judged;
}

const FirstOpenRecord::State::Verdict* verdict_held(const FirstOpenRecord::State& state, const fs::path& path) {
  const auto status = described(path);
  if (!status) return nullptr;
  auto found = state.verdicts.find(database_path_key(path));
  const bool known = found != state.verdicts.end() && found->second.device == status->device &&
                     found->second.inode == status->inode &&
                     (!found->second.refusal || found->second.size == status->size);
  return known ? &found->second : nullptr;
}

namespace {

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
    // A companion set aside whole is no copy of the file: one is made.
    std::optional<fs::path> copy = settled.renamed_aside ? std::nullopt : settled.kept;
    verdict.refusal = damaged_refusal(path, copy, reason);
    settled = CompanionReport{CompanionOutcome::refused, copy, reason, false};
  }
  return verdict;
}

// A file that passed its first judgement with nothing beside it, which the
// record does not know yet (a new shop, a file put in by hand): known from
// now on, so that a crash alone never costs it the whole-file check.
void record_learns_file(FirstOpenRecord::State& state, const fs::path& path, const ShopFileRecord& on_disk) {
  if (has_companion_content(path) || record_knows_file(path, on_disk)) return;
  const auto identity = file_identity(path);
  if (!identity) return;
  auto written = shop_file_record_change(path, [&identity](ShopFileRecord& record) {
    record.checkpointed = identity;
    if (record.open == false) record.closed = identity;
  });
  if (!written) state.record_failed(path, written.error());
}

}  // namespace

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

}  // namespace vontrel::localdb::shop_open
