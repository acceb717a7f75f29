#pragma once
// New stock locations (ST_LOCATION) from the front end. Codes are stored
// trimmed and upper-cased and clash with an existing code in any letter
// case or with trailing blanks; a new location is always active.
#include <string>
#include <string_view>
#include <utility>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "http_api/http_types.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

struct LocationFields {
  std::string code;
  std::string name;
};

// The normalised code and name, or the text of the first broken rule (the
// code is checked before the name). Control characters are refused in a
// code, NUL in a name: neither can be typed into the accounting product.
Result<LocationFields> location_fields_validate(std::string_view code, std::string_view name);

// Duplicate test, column sizes and INSERT in one transaction, rolled back
// on any failure.
Result<void> stock_location_insert(Connection& connection, const LocationFields& fields);

// {"status":"OK","code":...,"description":...} or the failure text. Only
// the settings' own database is tried.
Result<Json> stock_location_create(const AccountingDbSettings& settings, const Json& body);

// POST /create_location.
http_api::Response create_location_route(const http_api::Request& request, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::master_data
