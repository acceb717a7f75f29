#pragma once
// Giving one stored bill a new number: in the bill, the tables that carry its
// number and its deposit lines, optionally with a new posting status, and
// one audit row. All of it in one "BEGIN IMMEDIATE" transaction or nothing.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "records/bill_maintenance_records.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// The change itself, on the open connection whose lock the caller holds.
// `now_seconds` decides which posting leases are live; `time_text` is the
// audit row's time.
Result<void> bill_number_change(Connection& db, const records::ChangeBillNumberRequest& request,
                                std::int64_t now_seconds, std::string_view time_text);

// The command body: opens the shared connection when needed, holds its lock
// for the whole change and reads the clock once.
Result<void> bill_number_change_run(LocalDb& local_db, const records::ChangeBillNumberRequest& request,
                                    std::chrono::system_clock::time_point now);

}  // namespace vontrel::localdb
