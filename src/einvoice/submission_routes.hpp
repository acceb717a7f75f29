#pragma once
// The MyInvois document routes: POST /submit_einvoice, /validate_einvoice,
// /cancel_einvoice and /submit_conso_einvoice (the last with a 16 MiB body
// limit). Each takes the body as JSON (the extraction answers a body that is
// not JSON or too large) and answers its body's status and reply object.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "einvoice/myinvois_settings.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::einvoice {

// `settings` is asked on every request; when it fails, the route answers
// {"ok": false, "error": ...} without calling MyInvois. `api` and `login`
// belong to the program and must outlive the router.
Result<void> add_submission_routes(http_api::Router& router, MyInvoisSettingsSource settings,
                                   const accounting::cloud_api::ArdenoApi& api,
                                   const accounting::AccountingLoginDefaults& login);

}  // namespace vontrel::einvoice
