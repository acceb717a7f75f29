#pragma once
// The stock categories and the items' category assignments, and the
// /st_category route that serves them from the accounting database.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "http_api/http_types.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// {"categories": ST_CATEGORY rows by description, "itemCategories":
// ST_ITEM_CATEGORY rows}, each list read on connections of its own under
// the read fallback. Failure "stock categories: {}" or
// "stock item categories: {}".
Result<Json> stock_categories_query(const AccountingDbSettings& settings);

// The same two lists from the accounting cloud API: categories and
// assignments from their endpoints, the assignments from the items when
// there are none, and the categories from the assignments when there are
// none. Failure: the text after "Fail to load Ardeno API stock categories: ".
Result<Json> stock_categories_cloud(const cloud_api::ArdenoApi& api,
                                    const cloud_api::ArdenoApiCredentials& credentials);

// POST /st_category: the body's enabled "ardenoapi" object chooses the
// cloud API, else the database of the headers; failures answer
// {"error": text}.
http_api::Response st_category_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                     const cloud_api::ArdenoApi& api);
http_api::Response st_category_answer(const AccountingDbSettings& settings);

}  // namespace vontrel::accounting::stock_documents
