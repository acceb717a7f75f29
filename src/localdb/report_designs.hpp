#pragma once
// Replacing every report design of one report type at once, with the few
// settings that belong to the kitchen slip and the A4 close-counter print.
// The whole set is checked before anything is written, and the writes run
// in one transaction: a refused or failed call leaves designs and settings
// as they were. Designs whose names survive keep their row ids.
#include <cstdint>
#include <string>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::localdb {

struct LocalDb;

inline constexpr std::size_t report_designs_max = 500;

// The compact JSON text of an object or array, or of a text that holds one;
// otherwise "Invalid report JSON".
Result<std::string> report_json_normalize(const Json& value);

// On the locked connection: the number of designs written, or the first
// refusal (see the checks in the source) or SQLite's error text.
Result<std::int64_t> replace_report_designs(Connection& db, std::string_view report_type, const Json& tables);

// The command's work: opens the shared connection when needed and runs the
// replacement under its lock.
Result<std::int64_t> report_designs_replace_run(LocalDb& local_db, std::string_view report_type, const Json& tables);

}  // namespace vontrel::localdb
