#pragma once
// The accounting-side e-invoice routes: POST /sync_einvoice_ardenoacc (one
// bill's status brought into step with its posted document, by the cloud
// API when the body enables it, else the accounting database of the
// headers) and POST /einv_fillup (one bulk fill-up action). Both do
// blocking database or cloud work and run on the blocking pool.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::einvoice {

// `api` and `login` belong to the program and must outlive the router.
Result<void> add_status_routes(http_api::Router& router, const accounting::cloud_api::ArdenoApi& api,
                               const accounting::AccountingLoginDefaults& login);

}  // namespace vontrel::einvoice
