#pragma once
// The user generators of the connected database, for postings whose
// generators are named differently from one shop's database to the next.
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::document_posting {

// Names trimmed and in ASCII upper case, in name order. Failure: the
// client's text.
Result<std::vector<std::string>> user_generator_names(Connection& connection);

}  // namespace vontrel::accounting::document_posting
