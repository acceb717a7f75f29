#pragma once
// Statements of the loyalty writers that need what the access layer's
// helpers do not answer, and the answer they share.
#include <cstdint>
#include <string>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// The number of rows the statement changed; failure "{} | SQL: {}".
Result<std::uint64_t> execute_changing(Connection& connection, const std::string& sql);

// {"status":0,"deleted":n}, the answer of every loyalty delete.
Json deleted_reply(std::uint64_t deleted);

}  // namespace vontrel::accounting::loyalty
