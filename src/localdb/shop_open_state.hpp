#pragma once
// The rooms of the guarded open (shop_database_open.hpp), and what they
// share: the run's state of each file and the small reads of the file and
// its companions.
//
// A start flows through them in this order:
// - shop_database_open.cpp: the entry. Under the run's lock it takes the
//   record, asks the settling, then the judging, sets the open mark (with
//   the journals' mark of the opening), then opens the connection through
//   the program's VFS (journal_mark_vfs.hpp) and gives it its watch.
// - shop_open_settling: under the file's settle lock, what lies beside the
//   file is passed over (in use, a leftover of nothing), left to SQLite (the
//   shop's own, by the judging), set aside whole (proven a stranger's) or
//   handed to the copying. A hot journal SQLite meets later, at a start or
//   while the program runs, is judged again where SQLite would play it
//   (hot_journal_judged, asked by the VFS under the exclusive lock).
// - shop_open_copying: the dated copy, the work copy the companions are
//   applied to; a dated copy is kept for good (no bound removes one);
//   each file they make is listed as it is made (kept_copies_made.hpp),
//   and what a killed copy-aside left is settled first, in the settling.
// - shop_open_checks: SQLite's checks of a file or a work copy, and the
//   refusal of a damaged file with its kept copy.
// - shop_open_judging: whose companion it is (a journal by its mark, a log
//   by the record's salts), whether the record knows the file, and the
//   run's first-open judgement of the file.
// - shop_open_watch: the connection's watch, which keeps the record with
//   each commit (the log's salts read through the open log's descriptor;
//   while "-wal" leads elsewhere, each commit checkpointed whole into the
//   file and what lies there set aside) and close (a journal SQLite never
//   read in WAL mode judged and, not the shop's, set aside) and answers
//   damage met later.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "localdb/shop_database_open.hpp"
#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct FirstOpenRecord::State {
  struct Verdict {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::optional<std::string> refusal;  // none: the file passed
  };
  std::string part;
  RestoreStepHook steps;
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

namespace shop_open {

inline constexpr std::chrono::milliseconds settle_wait{pos_db_busy_timeout_ms};
// How long the open mark's write and its clearing at a close wait for the
// settle lock.
inline constexpr std::chrono::milliseconds shop_open_mark_wait{2000};

std::optional<platform::FileStatus> described(const std::filesystem::path& path);
std::uint64_t size_of(const std::filesystem::path& path);

// A log or journal that holds bytes; an empty one or a lone shared-memory
// index changes nothing SQLite would read.
bool has_companion_content(const std::filesystem::path& path);

// A connection of this process or another has the file open.
bool held_by_a_connection(const std::filesystem::path& path);

// Where a copy is made before it takes its place or its kept name.
std::filesystem::path work_copy_path(const std::filesystem::path& path);
void remove_with_companions(const std::filesystem::path& path);

void log_line(const std::string& line);

// A reason as the shop reads it: bytes of the file that SQLite's texts may
// quote (a damaged schema's names) become one "?" a run.
std::string reason_in_words(std::string_view text);

}  // namespace shop_open
}  // namespace vontrel::localdb
