#pragma once
// The stock categories and the items' category assignments, and the
// /st_category route that serves them from the accounting database.
#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// {"categories": ST_CATEGORY rows by description, "itemCategories":
// ST_ITEM_CATEGORY rows}, each list read on connections of its own under
// the read fallback. Failure "stock categories: {}" or
// "stock item categories: {}".
Result<Json> stock_categories_query(const AccountingDbSettings& settings);

// POST /st_category: failures answer {"error": text}. A body that asks for
// the accounting cloud API is refused: this program has no cloud client.
http_api::Response st_category_route(const http_api::Request& request, const AccountingLoginDefaults& login);
http_api::Response st_category_answer(const AccountingDbSettings& settings);

}  // namespace vontrel::accounting::stock_documents
