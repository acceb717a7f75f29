#pragma once
// The database studio's routes of the local HTTP API, all POST:
// /corvane/tables, /corvane/columns, /corvane/indexes, /corvane/primarykeys
// and /corvane/query. Running the given statement on the chosen database is
// their purpose; the API's token gate is what guards them. Every failure
// answers 500 {"error": text}.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/studio/studio_database.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::studio {

// `login` must outlive the router; `settings` is asked on every request.
Result<void> add_routes(http_api::Router& router, StudioSettingsSource settings, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::studio
