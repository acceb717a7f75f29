#pragma once
// POST /export_excel_data: runs one workbook export and answers its rows,
// or reports or cancels the quantity-on-hand job of a balance export that
// is still running (body "operation": "progress" or "cancel"). Failures
// answer 400 {"error": text} with connection passwords masked; a refusal of
// the connection headers keeps its own status.
#include <utility>

#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/router.hpp"
#include "import_export/excel_export_queries.hpp"
#include "import_export/qoh_jobs.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// The export once per connection attempt (the request's settings, then each
// alternate connection string) until one succeeds; otherwise every
// attempt's masked failure joined with " | ". A cancelled job fails each
// remaining attempt without running it.
Result<Json> excel_export_attempts(const accounting::AccountingDbSettings& settings, const Json& body, QohJob* job,
                                   const ExportConnect& connect);

// The route's status and body for one request.
std::pair<std::uint16_t, Json> excel_export_route(const http_api::HeaderList& headers, const Json& body,
                                                  QohJobTable& jobs, const accounting::AccountingLoginDefaults& login,
                                                  const ExportConnect& connect);

// `jobs` and `login` must outlive the router.
Result<void> add_export_routes(http_api::Router& router, QohJobTable& jobs,
                               const accounting::AccountingLoginDefaults& login,
                               ExportConnect connect = default_export_connect());

}  // namespace vontrel::import_export
