#pragma once
// Item templates: named lists of stock item lines kept in the accounting
// database (ST_ITEM_TPL headers, ST_ITEM_TPLDTL lines). A save rewrites the
// header and every line of one template in one transaction; databases of
// older schemas lack some line columns, which are then left out.
#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

// {"templates": header rows, "details": line rows}, or the failure text.
Result<Json> item_template_list(const AccountingDbSettings& settings);

// Checks the request (code, description, details with an item code, a UOM
// and a positive quantity each) before any connection, then saves it.
// {"status": 0, "code": the code trimmed and in ASCII upper case}.
Result<Json> item_template_request_check(const AccountingDbSettings& settings, const Json& body);

// POST /st_item_templates and POST /save_stock_template; failures answer
// {"error": text} with 500 for the list and 400 for the save.
http_api::Response st_item_templates_route(const http_api::Request& request, const AccountingLoginDefaults& login);
http_api::Response save_stock_template_route(const http_api::Request& request, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::master_data
