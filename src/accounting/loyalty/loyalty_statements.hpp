#pragma once
// Statements of the loyalty writers that need what the access layer's
// helpers do not answer.
#include <cstdint>
#include <string>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::loyalty {

// The number of rows the statement changed; failure "{} | SQL: {}".
Result<std::uint64_t> execute_changing(Connection& connection, const std::string& sql);

}  // namespace vontrel::accounting::loyalty
