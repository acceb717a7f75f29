#pragma once
// The company profile of the accounting database (name, address,
// registration and tax numbers, database version) with the posting schema
// readiness report under "maintenance". The select adapts to the columns
// the connected SY_PROFILE has: each field takes its first candidate column
// that exists, else an empty text.
#include <set>
#include <string>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

// The fifteen select items for the columns SY_PROFILE has (upper case).
std::string company_profile_select(const std::set<std::string>& columns);

// {"status":"OK", the profile texts, "sstno", "dbversion", "maintenance"}.
// The readiness step runs last on the same connection and commits its own
// changes. Failure: the connection's or a query's text.
Result<Json> company_profile_get(const AccountingDbSettings& settings, std::string_view control_account);
Result<Json> sy_profile_get_with_fallback(const AccountingDbSettings& settings, std::string_view control_account);

// POST /get_sy_profile: the body's "arControlAccount", 200 with the
// profile, or 500 {"status":"error","error_message":"{failures} [{database}]"}.
http_api::Response get_sy_profile_route(const http_api::Request& request, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::master_data
