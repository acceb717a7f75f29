#pragma once
// The one way the shop's database file is opened, by the till and by the
// center agent alike (the agent may start first, at boot).
//
// SQLite applies whatever "-wal" or "-journal" lies beside a file at its
// first open, and those may be another database's: a file copied in by hand
// beside the old one's log, another copy's log, a log whose header tore.
// The common case, a power cut's log or journal beside the file the program
// left, is told from the others by the record beside the file
// (shop_file_record.hpp), which says whether the program had the file open
// when it ended: the log's salts are the generation the program last saw,
// the file is the one it left after its last checkpoint, and SQLite keeps
// every committed frame of the log (wal_log_reading.hpp); a journal carries
// the mark of the opening the record holds, written by the program's own
// VFS into every journal of its connections, with the file's change counter
// as the journal began (journal_mark_vfs.hpp, rollback_journal_reading.hpp).
// That log or journal is SQLite's to apply or roll back in place, as at any
// open, however big its transaction. A companion proven not the file's
// (beside a file the program closed clean, a journal of another page size,
// of another mark or of a change counter the file has left behind) is set
// aside whole by a rename, and the file opened as it is when its quick
// check passes. A hot journal that appears while the program runs is
// judged the same way where SQLite would play it: none is played unjudged.
// Any other companion is copied aside with the file under the recovery's
// dated name (kept_copies.hpp) and applied to a second copy, which takes
// the file's place only when it passes SQLite's integrity check, the
// project check and holds the shop's core tables; otherwise the companions
// are set aside (their copies stay) and the file is opened alone. A log
// whose committed frames SQLite would drop is set aside unapplied.
//
// A log or journal with nothing SQLite would read in it (a crash at the
// first write of a transaction, a full disk there) is a leftover of
// nothing: it is removed as SQLite would pass it over, with no copy.
//
// At the first open of a file in a run it must also pass the quick check,
// unless it is a file the record knows (its device and inode) with nothing
// beside it, or carries its own log: a crash alone is no sign of damage. A
// damaged file is not opened, so nothing is written to it, and a copy of it
// is kept before the answer sends the shop to the recovery. Damage SQLite
// meets later, on any statement of a connection opened here, answers the
// same way.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "localdb/file_steps.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

inline constexpr int pos_db_busy_timeout_ms = 15000;
// Pages in the log after which a commit checkpoints it (SQLite's own
// automatic checkpoint, which the program's replaces).
inline constexpr int checkpoint_pages = 1000;

enum class CompanionOutcome { none, applied, set_aside, refused };

struct CompanionReport {
  CompanionOutcome outcome = CompanionOutcome::none;
  // Where the file and its companions were copied before anything else.
  std::optional<std::filesystem::path> kept;
  // Why companions were set aside, or the file refused.
  std::string reason;
  // This opening was the run's first of the file.
  bool first_opening = false;
  // Applied: the shop's own journal, which SQLite rolls back in place.
  bool rolled_back = false;
  // Set aside: the companion proven not the file's, `kept` itself under a
  // name that says so (no copy of the file was made).
  bool renamed_aside = false;
};

// "none", "applied", "setAside" or "refused", as replies give it.
const char* companion_outcome_text(CompanionOutcome outcome);
// One line for a log: the outcome, its reason and the kept copy.
std::string companion_report_line(const std::filesystem::path& path, const CompanionReport& report);

// What a run has already judged of each database file: a file that passed
// the check is not checked again while it is the same file (device and
// inode); a refused one keeps its answer (and its one copy) until it changes.
// It also keeps what the first opening of each file found, for the part of
// the program (`part`: "till", "agent") to tell. Safe to share between
// threads; connections opened through it may outlive it.
class FirstOpenRecord {
 public:
  explicit FirstOpenRecord(std::string part = "till");
  FirstOpenRecord(const FirstOpenRecord&) = delete;
  FirstOpenRecord& operator=(const FirstOpenRecord&) = delete;

  // What the run's first opening of the file found; none before it.
  std::optional<CompanionReport> first_report(const std::filesystem::path& path) const;
  // Why the record beside the file could not be written, the first time in
  // this run it could not (said once to the log too); none when it could.
  std::optional<std::string> record_trouble(const std::filesystem::path& path) const;
  // Asked before each file operation of a copy-aside (file_steps.hpp); set
  // by tests before the run's first opening.
  void set_file_steps(RestoreStepHook steps);

  struct State;

 private:
  friend std::expected<Connection, struct ShopOpenFailure> shop_database_open(FirstOpenRecord& record,
                                                                              const std::filesystem::path& path,
                                                                              int flags, CompanionReport* report);
  friend Result<CompanionReport> shop_companions_settle(FirstOpenRecord& record, const std::filesystem::path& path);
  std::shared_ptr<State> state_;
};

// A "-wal" or "-journal" with bytes lies beside the file and no connection
// (of this program or another) holds the file.
bool shop_companions_waiting(const std::filesystem::path& path);

// The companion part alone: nothing to do for a missing file, a file whose
// "-wal" and "-journal" hold no bytes, or one that a connection (of this
// program or another) holds, since its companions are then in use. Fails,
// having written nothing to the file, when a copy cannot be made (with the
// space it needs and where). The first settling of the run is what the
// record's first_report answers.
Result<CompanionReport> shop_companions_settle(FirstOpenRecord& record, const std::filesystem::path& path);

// Why an opening failed: the guard's own answer, shown as it is, or SQLite's
// text of the open itself, which each caller words its own way.
struct ShopOpenFailure {
  bool refused = false;
  std::string text;
};
using ShopOpening = std::expected<Connection, ShopOpenFailure>;

// Opens the shop's database with SQLite's `flags` after the companions are
// settled and after the first-open check of the run. `report`, when given,
// receives what happened to the companions. A read-write opening of a file
// or folder that cannot be written is refused in words.
ShopOpening shop_database_open(FirstOpenRecord& record, const std::filesystem::path& path, int flags,
                               CompanionReport* report = nullptr);

// When `path` no longer leads to the file `db` has open (its device and
// inode), as when the shop's folder was moved or replaced while the program
// ran: the text that says so and where the open file is now. None while it
// does, and for a connection not opened by shop_database_open.
std::optional<std::string> shop_file_moved_text(const Connection& db, const std::filesystem::path& path);

// Whether the shop's file holds no tables yet: no bytes at all, or an
// SQLite file with an empty schema, read through the guarded open (so that
// its companions are settled first, and its own log is never applied behind
// the record's back). A file that cannot be opened or read holds data.
// `report`, when given, receives what the opening did with the companions;
// `opened`, when given, receives the connection (opened with `flags`) of a
// file that holds tables, for the caller to use: a second opening would set
// up a connection and read the schema again, and the last connection's close
// checkpoints the log.
bool shop_database_empty(FirstOpenRecord& record, const std::filesystem::path& path, int flags,
                         CompanionReport* report = nullptr, std::optional<Connection>* opened = nullptr);

}  // namespace vontrel::localdb
