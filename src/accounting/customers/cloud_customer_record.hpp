#pragma once
// Customer records of the accounting cloud API in the shape of the customer
// list, so the front end gets one customer shape whichever back end serves
// the list, and the list's filter applied to them.
#include <cstdint>
#include <string_view>
#include <vector>

#include "accounting/customers/customer_lookup.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

// The 27 keys of a customer list row, CODE to LASTMODIFIED, read from the
// record's loosely spelled keys and its billing branch. Never fails.
Json customer_record_normalise(const Json& record);

// The list filter of a kind and code on one cloud record: kind 2 matches
// all, kinds 3..7 compare the trimmed code ignoring ASCII case, others none.
bool customer_filter_match(const Json& record, std::int64_t kind, std::string_view code);

// The records that pass the filter and the change-time bound, normalised,
// in their order.
Json customer_api_records_filter(const std::vector<Json>& records, const CustomerListFilter& filter);

}  // namespace vontrel::accounting::customers
