#pragma once
// The workbook import routes of the local HTTP API, POST with a JSON body of
// one workbook row: /import_excel_item, /import_excel_price and
// /import_excel_party. The
// accounting connection comes from the x-ardenoacc-* headers; a refusal of
// those keeps its own status. A row's failure is 400 {"error": text} with
// any password item of a connection string masked.
#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/router.hpp"
#include "platform/core/wall_clock.hpp"
#include "shared/error.hpp"

namespace vontrel::import_export {

// `login` must outlive the router; `clock` stamps LASTMODIFIED.
Result<void> add_routes(http_api::Router& router, const accounting::AccountingLoginDefaults& login,
                        platform::WallClock clock);

}  // namespace vontrel::import_export
