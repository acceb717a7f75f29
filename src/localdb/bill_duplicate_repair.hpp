#pragma once
// Repair of bill numbers that several bills share. The preview lists every
// bill of a duplicated number: the oldest keeps it, each other gets a new
// Cash Sales number or the reason it cannot be renumbered. The repair
// renumbers exactly the previewed rows, in one "BEGIN IMMEDIATE"
// transaction, after a fresh preview inside it has given the same rows; a
// stale preview is refused as a whole.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "localdb/sqlite.hpp"
#include "records/bill_maintenance_records.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

inline constexpr const char* keep_original_text = "Keep original bill";
inline constexpr const char* ready_to_fix_text = "Ready to fix";
// Renumbering a bill that was posted under its old number would make the
// posting paths post it again under the new one.
inline constexpr const char* already_posted_text = "Bill has already been posted and cannot be renumbered.";
inline constexpr const char* preview_stale_text = "Duplicate bills or their next numbers changed. Click Apply again.";

struct DuplicatePreview {
  std::vector<records::RepairRow> rows;
  // The last running number proposed (the stored one when none was).
  std::int64_t running_number = 0;
};

// Reads only; `now_seconds` decides which posting leases are live.
Result<DuplicatePreview> duplicate_bills_find(Connection& db, const records::BillSequence& sequence,
                                              std::int64_t now_seconds);

// The number of bills renumbered. Either everything is committed or nothing.
Result<std::uint64_t> duplicate_bills_repair(Connection& db, const records::BillSequence& sequence,
                                             const std::vector<records::RepairRow>& confirmed,
                                             const records::RepairAuthorizer& authorizer, std::int64_t now_seconds,
                                             std::string_view time_text);

// The preview's rows, or the repair's count.
using DuplicateRepairOutcome = std::variant<std::vector<records::RepairRow>, std::uint64_t>;

// The command body: opens the shared connection when needed, holds its lock
// for the whole preview or repair and reads the clock once.
Result<DuplicateRepairOutcome> duplicate_bills_repair_run(LocalDb& local_db, const records::RepairRequest& request,
                                                          std::chrono::system_clock::time_point now);

}  // namespace vontrel::localdb
