#pragma once
// The local HTTP API routes of the e-invoice subsystem: POST
// /check_einv_credentials and POST /taxpayer_lookup. Both take the body as
// JSON (the extraction answers a body that is not JSON) and answer status
// 200 with their reply object.
#include "einvoice/myinvois_settings.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::einvoice {

// `settings` is asked on every request; when it fails, the route answers
// {"ok": false, "error": ...} without calling MyInvois.
Result<void> add_routes(http_api::Router& router, MyInvoisSettingsSource settings);

}  // namespace vontrel::einvoice
