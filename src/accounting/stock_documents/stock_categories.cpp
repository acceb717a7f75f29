/*
 * Builds one answer, a list of categories and a list of item assignments, from either the cloud
 * API or the accounting database. The route reads the body first: cloud credentials found there
 * pick the cloud path, otherwise the request headers must yield database settings. Both paths
 * return an object with the same two keys, so a client need not know the source. Errors travel as
 * Result values up to the route or st_category_answer, which turn them into JSON error responses.
 */
#include "accounting/stock_documents/stock_categories.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/cloud_api/row_shapers.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "http_api/extract.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

// The caller picks the status: 500 for a load that failed, or the status carried by the settings
// error when the headers do not yield a database.
http_api::Response category_error(std::uint16_t status, std::string text) {
  return http_api::json_response(status, Json{{"error", std::move(text)}});
}

// Spellings of one resource, singular and plural, with and without the closing slash; the whole
// list goes to a single fetch.
const cloud_api::EndpointList category_endpoints = {"/stockcategory/",  "/stockcategory", "/stockcategories/",
                                                    "/stockcategories", "/stcategory/",   "/stcategory"};
const cloud_api::EndpointList item_category_endpoints = {"/stockitemcategory/",   "/stockitemcategory",
                                                         "/stockitemcategories/", "/stockitemcategories",
                                                         "/stitemcategory/",      "/stitemcategory"};
const cloud_api::EndpointList item_endpoints = {"/stockitem/", "/stockitem", "/stockitems/", "/stockitems"};

// The keys are parameters because assignments pair "code" with "category" while derived categories
// pair "code" with "description".
Json code_pair(std::string first_key, std::string first, std::string second_key, std::string second) {
  Json pair = Json::object();
  pair[first_key] = std::move(first);
  pair[second_key] = std::move(second);
  return pair;
}

}  // namespace

// Both lists are fetched before either result is judged, since one can stand in for the other. The
// two fill-in steps below depend on their order: assignments first, then categories, which may be
// derived from assignments just built from the items.
Result<Json> stock_categories_cloud(const cloud_api::ArdenoApi& api,
                                    const cloud_api::ArdenoApiCredentials& credentials) {
  auto category_rows = cloud_api::api_master_data_fetch(api, category_endpoints, credentials);
  auto item_category_rows = cloud_api::api_master_data_fetch(api, item_category_endpoints, credentials);
  // Only a double failure ends here, without asking for the items. When one fetch fails, its error
  // is dropped and its list counts as empty.
  if (!category_rows && !item_category_rows) {
    return fail(fmt::format("Category and item-category endpoints failed: {}; {}", category_rows.error().message,
                            item_category_rows.error().message));
  }
  Json categories = Json::array();
  if (category_rows) categories = Json(cloud_api::stock_category_rows(*category_rows));
  Json item_categories = Json::array();
  if (item_category_rows) item_categories = Json(cloud_api::item_category_rows(*item_category_rows));
  // Reached when the assignment fetch failed and also when it succeeded with no usable rows.
  if (item_categories.empty()) {
    auto items = cloud_api::api_master_data_fetch(api, item_endpoints, credentials);
    // From here a failure ends the whole answer, even if categories were already read.
    if (!items) return std::unexpected(std::move(items.error()));
    for (const Json& row : *items) {
      std::string code = shared::json_text_any(row,
                                               {"code", "itemcode", "item_code", "stockcode", "stock_code", "product"});
      std::string category = shared::json_text_any(row, {"category", "itemcategory", "stockcategory"});
      // An item lacking either value makes no assignment, so {"code":"A1"} alone is skipped while
      // {"itemcode":"A1","category":"DRINK"} becomes {"code":"A1","category":"DRINK"}.
      if (code.empty() || category.empty()) continue;
      item_categories.push_back(code_pair("code", std::move(code), "category", std::move(category)));
    }
  }
  if (categories.empty()) {
    // Keeps the order of first appearance: assignments to DRINK, FOOD and DRINK give DRINK, then
    // FOOD. The comparison is exact, so Drink and DRINK stay two categories.
    std::vector<std::string> seen;
    for (const Json& assignment : item_categories) {
      std::string category = shared::json_text_any(assignment, {"category", "stockcategory"});
      if (category.empty() || std::find(seen.begin(), seen.end(), category) != seen.end()) continue;
      seen.push_back(category);
      // An assignment carries no description, so the code serves as both.
      categories.push_back(code_pair("code", category, "description", category));
    }
  }
  Json answer = Json::object();
  answer["categories"] = std::move(categories);
  answer["itemCategories"] = std::move(item_categories);
  return answer;
}

// All or nothing: a failed first read returns before the second starts, and a failed second read
// discards the categories already held.
Result<Json> stock_categories_query(const AccountingDbSettings& settings) {
  auto categories = select_with_read_fallback(settings, "stock categories",
                                              "SELECT CODE, DESCRIPTION FROM ST_CATEGORY ORDER BY DESCRIPTION");
  if (!categories) return std::unexpected(categories.error());
  // There is no ORDER BY here, so callers cannot rely on the order of the assignments.
  auto item_categories = select_with_read_fallback(settings, "stock item categories",
                                                   "SELECT CODE, CATEGORY FROM ST_ITEM_CATEGORY");
  if (!item_categories) return std::unexpected(item_categories.error());
  Json answer = Json::object();
  answer["categories"] = std::move(*categories);
  answer["itemCategories"] = std::move(*item_categories);
  return answer;
}

http_api::Response st_category_answer(const AccountingDbSettings& settings) {
  auto categories = stock_categories_query(settings);
  if (!categories) {
    return category_error(
        500, fmt::format("Fail to load Ardeno Accounting stock categories: {}", categories.error().message));
  }
  return http_api::json_response(200, *categories);
}

http_api::Response st_category_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                     const cloud_api::ArdenoApi& api) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  // Once credentials are found the cloud decides the answer: a failed cloud load gives a 500 and
  // does not turn to the database.
  if (auto credentials = cloud_api::ardenoapi_credentials_from_json(*body)) {
    auto categories = stock_categories_cloud(api, *credentials);
    if (!categories) {
      return category_error(500,
                            fmt::format("Fail to load Ardeno API stock categories: {}", categories.error().message));
    }
    return http_api::json_response(200, *categories);
  }
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return category_error(settings.error().status, settings.error().message);
  return st_category_answer(*settings);
}

}  // namespace vontrel::accounting::stock_documents
