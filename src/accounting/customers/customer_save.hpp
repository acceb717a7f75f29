#pragma once
// Saving the front end's edit of an existing customer: its AR_CUSTOMER row,
// the description of its ledger sub-account and its billing branch, in one
// transaction. Answers success or a "no record" refusal as JSON, every other
// failure as an error text.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/customers/date_of_birth.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

Result<Json> customer_save(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob);

// The save of the /save_customer route, under the same connection fallback
// as a creation.
Result<Json> customer_save_task(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob);

}  // namespace vontrel::accounting::customers
