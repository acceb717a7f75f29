#include "accounting/stock_documents/stock_categories.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "accounting/master_data/cloud_choice.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "http_api/extract.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

http_api::Response category_error(std::uint16_t status, std::string text) {
  return http_api::json_response(status, Json{{"error", std::move(text)}});
}

}  // namespace

Result<Json> stock_categories_query(const AccountingDbSettings& settings) {
  auto categories =
      select_with_read_fallback(settings, "stock categories", "SELECT CODE, DESCRIPTION FROM ST_CATEGORY ORDER BY DESCRIPTION");
  if (!categories) return std::unexpected(categories.error());
  auto item_categories =
      select_with_read_fallback(settings, "stock item categories", "SELECT CODE, CATEGORY FROM ST_ITEM_CATEGORY");
  if (!item_categories) return std::unexpected(item_categories.error());
  Json answer = Json::object();
  answer["categories"] = std::move(*categories);
  answer["itemCategories"] = std::move(*item_categories);
  return answer;
}

http_api::Response st_category_answer(const AccountingDbSettings& settings) {
  auto categories = stock_categories_query(settings);
  if (!categories) {
    return category_error(500, fmt::format("Fail to load Ardeno Accounting stock categories: {}",
                                           categories.error().message));
  }
  return http_api::json_response(200, *categories);
}

http_api::Response st_category_route(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  if (master_data::cloud_api_requested(*body)) {
    return category_error(500,
                          fmt::format("Fail to load Ardeno API stock categories: {}", master_data::cloud_api_unavailable));
  }
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return category_error(settings.error().status, settings.error().message);
  return st_category_answer(*settings);
}

}  // namespace vontrel::accounting::stock_documents
