#pragma once
// The posting list: what a counter can post over a range of document dates,
// the bills one by one or, under close-counter posting ("2"), the sessions
// with their bill counts and totals. Reads only; opens no transaction.
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// {"postingMethod":"1"|"2","rows":[...]} for the request's dateFrom and dateTo.
Result<Json> build_posting_list(localdb::Connection& db, const Json& request);

}  // namespace vontrel::roraru_agent
