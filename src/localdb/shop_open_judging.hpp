#pragma once
// Whose the companions beside the shop's file are, whether the record knows
// the file, and the run's first-open judgement of the file
// (shop_open_state.hpp says how a start flows through the rooms of the
// guarded open).
#include <filesystem>
#include <optional>
#include <string>

#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_state.hpp"
#include "localdb/wal_log_reading.hpp"

namespace vontrel::localdb::shop_open {

// A log or journal SQLite would read something from: committed frames of
// the log, pages the journal rolls back. A full disk or a crash at the
// first write of a transaction leaves one with bytes and nothing in them
// (a log's header and a torn first frame, a journal whose pages were never
// counted), which SQLite passes over. One that cannot be read counts.
bool companion_carries_content(const std::filesystem::path& path);

// The log is the one the program last wrote, beside the file it left, and
// SQLite keeps every committed frame of it: SQLite's to apply.
bool own_log(const std::filesystem::path& path, const ShopFileRecord& record, const WalLogReading& log);

// The file is one the record knows: after a clean stop (the mark cleared)
// the one the program closed, told whole (device, inode, size, times);
// otherwise (a crash, an old record) the one it left at its last clean
// close or after its last checkpoint, told by device, inode and birth time
// where the file system keeps one. A copy written over the file with `cp`
// after a crash keeps all three and passes unseen.
bool record_knows_file(const std::filesystem::path& path, const ShopFileRecord& record);

// Whose a companion found at a start is, judged before anything applies
// it:
// - own: the record says the program had the file open when it ended, and
//   the companion fits the file: a log by the salts the record holds; a
//   journal by the mark its writer left in it (journal_mark_vfs.hpp), the
//   record's own, made when the file had its present change counter or one
//   less (its transaction had written the file's first page), beside the
//   file the record knows: SQLite's to roll back or apply, in place;
// - stranger: proven not the file's (any companion beside a file the
//   record says was closed clean and is as it was then, a journal of
//   another page size, of another mark or of a change counter the file
//   has left behind): set aside whole by a rename;
// - unknown: neither (no record or mark, a log of salts the record missed,
//   a journal without a mark, as an older version writes them): copied,
//   applied on a copy.
// A journal of the present opening made while the file had the change
// counter it has or one less passes: a copy of the last transaction's
// journal made while it was in flight is not told from its own.
enum class CompanionKind { own, stranger, unknown };
struct CompanionJudgement {
  CompanionKind kind = CompanionKind::unknown;
  // For a stranger's: why, in words.
  std::string why;
};
CompanionJudgement companion_judged(const std::filesystem::path& path, const ShopFileRecord& record,
                                    const WalLogReading& log);
// The journal alone, by its mark, whatever else lies beside the file.
CompanionJudgement journal_judged(const std::filesystem::path& path, const ShopFileRecord& record);

// The run's verdict on the file as it is now, if it has one.
const FirstOpenRecord::State::Verdict* verdict_held(const FirstOpenRecord::State& state,
                                                    const std::filesystem::path& path);

// The refusal the run holds for the file, judging it first when it is new.
// `clean`: the record knows the file and nothing SQLite would read lies
// beside it, judged before the settling.
std::optional<std::string> file_judged(FirstOpenRecord::State& state, const std::filesystem::path& path,
                                       CompanionReport& settled, const ShopFileRecord& on_disk, bool clean);

}  // namespace vontrel::localdb::shop_open
