#pragma once
// The balance of one item at each active location: on hand, still to
// deliver on open sales orders, still to receive on open purchase orders,
// still to consume on open job orders (negative), and available. It only
// reads.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// [{"LOCATION", "DESCRIPTION", "QTY", "SOQTY", "POQTY", "JOQTY", "AVQTY"}]
// in location order, over one connection. Codes compare exactly. A failed
// order statement is a failure like any other, unless the database lacks
// one of its tables or columns: then that quantity stays 0.
Result<Json> stock_balance_query(const AccountingDbSettings& settings, std::string_view product,
                                 std::string_view location);
Result<Json> stock_balance_with_fallback(const AccountingDbSettings& settings, std::string_view product,
                                         std::string_view location);

// Number writers of the answer objects; both leave anything but an object
// alone. An existing key keeps its place; a missing key or a text that does
// not read as a number counts as 0 before the addition.
void json_number_set(Json& target, std::string_view key, double value);
void json_number_add(Json& target, std::string_view key, double value);

}  // namespace vontrel::accounting::stock_documents
