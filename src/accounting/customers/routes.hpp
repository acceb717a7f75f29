#pragma once
// The local HTTP API routes of the accounting customers: POST
// /customer_list, /find_customer, /new_customer, /save_customer and
// /sales_history. Each
// builds its connection settings from the request headers and answers JSON.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/customers/date_of_birth.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::customers {

// `login`, `udf_dob` and the cloud API client `api` (the list's cloud path)
// belong to the program and must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, UdfDobColumn& udf_dob,
                        const cloud_api::ArdenoApi& api);

}  // namespace vontrel::accounting::customers
