#pragma once
// The one way the shop's database file is opened, by the till and by the
// center agent alike (the agent may start first, at boot).
//
// SQLite applies whatever "-wal" or "-journal" lies beside a file at its
// first open, and those may be another database's: a file copied in by hand
// beside the old one's log. So before a file whose companions nobody holds
// is opened, it and its companions are copied aside under the recovery's
// dated name; the companions are applied to a second copy, which takes the
// file's place only when it passes SQLite's quick check, the project check
// and holds the shop's core tables. Otherwise the companions are set aside
// (their copies stay) and the file is opened alone.
//
// At the first open of a file in a run it must also pass the quick check:
// a damaged file is not opened, so nothing is written to it, and a copy of
// it is kept before the answer sends the shop to the recovery.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

enum class CompanionOutcome { none, applied, set_aside };

struct CompanionReport {
  CompanionOutcome outcome = CompanionOutcome::none;
  // Where the file and its companions were copied before anything else.
  std::optional<std::filesystem::path> kept;
  // Why companions were set aside.
  std::string reason;
};

// "none", "applied" or "setAside", as replies give it.
const char* companion_outcome_text(CompanionOutcome outcome);

// What a run has already judged of each database file: a file that passed
// the quick check is not checked again while it is the same file (device and
// inode); a refused one keeps its answer (and its one copy) until it changes.
// Safe to share between threads.
class FirstOpenRecord {
 public:
  FirstOpenRecord() = default;
  FirstOpenRecord(const FirstOpenRecord&) = delete;
  FirstOpenRecord& operator=(const FirstOpenRecord&) = delete;

 private:
  friend std::expected<Connection, struct ShopOpenFailure> shop_database_open(FirstOpenRecord& record,
                                                                              const std::filesystem::path& path,
                                                                              int flags, CompanionReport* report);
  struct Verdict {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::optional<std::string> refusal;  // none: the file passed
  };
  std::mutex mutex_;
  std::map<std::string, Verdict> verdicts_;
};

// A "-wal" or "-journal" with bytes lies beside the file and no connection
// (of this program or another) holds the file.
bool shop_companions_waiting(const std::filesystem::path& path);

// The companion part alone: nothing to do for a missing file, a file whose
// "-wal" and "-journal" hold no bytes, or one that a connection (of this
// program or another) holds, since its companions are then in use. Fails,
// having written nothing to the file, when a copy cannot be made.
Result<CompanionReport> shop_companions_settle(const std::filesystem::path& path);

// Why an opening failed: the guard's own answer, shown as it is, or SQLite's
// text of the open itself, which each caller words its own way.
struct ShopOpenFailure {
  bool refused = false;
  std::string text;
};
using ShopOpening = std::expected<Connection, ShopOpenFailure>;

// Opens the shop's database with SQLite's `flags` after the companions are
// settled and after the first-open quick check of the run. `report`, when
// given, receives what happened to the companions.
ShopOpening shop_database_open(FirstOpenRecord& record, const std::filesystem::path& path, int flags,
                               CompanionReport* report = nullptr);

}  // namespace vontrel::localdb
