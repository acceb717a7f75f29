#pragma once
// The local HTTP API routes of the accounting customers: POST
// /customer_list, /find_customer, /new_customer, /save_customer and
// /sales_history. Each
// builds its connection settings from the request headers and answers JSON.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/customers/date_of_birth.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::customers {

// `login` and `udf_dob` belong to the program and must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, UdfDobColumn& udf_dob);

}  // namespace vontrel::accounting::customers
