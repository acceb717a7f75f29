#pragma once
// The e-invoice library, in the order a document flows through it.
// Open first: this file, then submit.hpp.
//   myinvois_settings, myinvois_client, refusal: every MyInvois call
//   submission_routes (this file), submit, validate, cancel, conso_submit,
//   myinvois_submission: documents (built by einvoice/ubl) sent to MyInvois
//   status_rows, status_writeback, status_writeback_api, status_db_write,
//   status_fields: the outcome written back into the accounting product
//   status_routes, fill_up: the accounting side's own e-invoice routes
//   routes, credentials_check, einvoice_taxpayer: credentials and taxpayers
//   document_viewer, document_page: a validated document shown
//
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
