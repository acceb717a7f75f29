#pragma once
// Creating one customer of the accounting database: the ledger sub-account
// in GL_ACC, the AR_CUSTOMER row and its billing branch, written together in
// one transaction, with a code that is free when the transaction commits.
//
// Answers a JSON object for an outcome the user must see (success, or a
// refusal with status "error") and an error text for a failure, which the
// route may try again on an alternate connection when it could not connect.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/customers/date_of_birth.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

// How often a generated code is settled afresh after another creation took
// it between our read and our insert.
inline constexpr int generated_code_attempts = 5;

Result<Json> customer_create(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob);

// The creation of the /new_customer route: tried again with an alternate
// connection string only when it could not connect, never after a
// statement may have run.
Result<Json> customer_new_task(const AccountingDbSettings& settings, const Json& body, UdfDobColumn& udf_dob);

}  // namespace vontrel::accounting::customers
