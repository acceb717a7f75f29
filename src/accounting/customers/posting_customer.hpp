#pragma once
// The customer that a bill posting finds missing, inserted inside the
// posting's own transaction so that the customer and the bill's documents
// commit together or not at all. Never commits or rolls back itself: after
// a failure the caller rolls the whole posting back.
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

// True: inserted; false: the customer already exists. `new_customer` is the
// bill's customer details, whose "code" must equal `customer_code` exactly.
Result<bool> create_missing_customer(Transaction& transaction, std::string_view customer_code,
                                     const Json& new_customer);

// A text of the details, read by its exact key: a string unchanged, a number
// as its decimal text, anything else empty.
std::string posting_customer_field_text(const Json& object, std::string_view key);

}  // namespace vontrel::accounting::customers
