#pragma once
// Giving one stored bill and all its lines a new project code (and its
// payment project, where it has one), with one audit row, in one
// "BEGIN IMMEDIATE" transaction or not at all.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "records/bill_maintenance_records.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// The change on the open connection whose lock the caller holds: true when
// the code changed, false when the bill already had it (nothing written).
Result<bool> project_code_change(Connection& db, const records::ChangeProjectCodeRequest& request,
                                 std::int64_t now_seconds, std::string_view time_text);

// The command body: opens the shared connection when needed and holds its
// lock for the whole change.
Result<bool> project_code_change_run(LocalDb& local_db, const records::ChangeProjectCodeRequest& request,
                                     std::chrono::system_clock::time_point now);

}  // namespace vontrel::localdb
