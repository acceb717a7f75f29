#pragma once
// Whether a supplier code exists in the accounting database, and the
// supplier's company name. Suppliers live in AP_SUPPLIER; databases without
// that table keep them in AR_SUPPLIER.
#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"

namespace vontrel::accounting::master_data {

// POST /validate_supplier with {"code": ...}: 200 {"status":"OK","found":...},
// 400 for a blank code (before the headers are read), the settings' refusal,
// or 500 with the lookup's failure; "found" is false on every error.
http_api::Response validate_supplier_route(const http_api::Request& request, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::master_data
