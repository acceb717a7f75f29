/*
 * Describes the query routes as data and registers them together with /st_category. The table
 * entries run through the shared frame, while /st_category gets a plain handler because it also
 * needs the cloud API client. Both kinds refer to `login` after registration has returned.
 */
#include "accounting/stock_documents/routes.hpp"

#include <nlohmann/json.hpp>

#include "accounting/stock_documents/scale_barcode.hpp"
#include "accounting/stock_documents/serial_numbers.hpp"
#include "accounting/stock_documents/stock_balance_detail.hpp"
#include "accounting/stock_documents/stock_card.hpp"
#include "accounting/stock_documents/stock_categories.hpp"

namespace vontrel::accounting::stock_documents {

std::vector<StockRoute> stock_query_routes() {
  const FailureForm status_error = FailureForm::status_text();
  // Empty braces in the check or failure place give an empty std::function, which the frame tests
  // before calling: no field check, or the default failure text.
  return {
      {"/stock_card",
       status_error,
       required_texts_check(status_error, {"product"}, "Product is required"),
       stock_card_with_fallback,
       {}},
      {"/stock_balance_detail_all", status_error,
       required_texts_check(FailureForm::status_number(3), {"product"}, "Missing stock item code"),
       [](const AccountingDbSettings& settings, const Json& body) {
         // Reads the product as the check did, so the query gets the trimmed text that was found
         // not blank. A location that is missing or not a text becomes "" and is not refused.
         return stock_balance_with_fallback(settings, guarded_text(body, "product"), guarded_text(body, "location"));
       },
       failure_naming_database(status_error, "Fail to load Ardeno Accounting stock balance. [{}]")},
      {"/get_serial_list", status_error, {}, item_serial_list, {}},
      {"/find_serial_number", status_error, {}, serial_number_find, {}},
      {"/check_serial_number", status_error, {}, serial_number_check, {}},
      {"/scale_barcode_lookup", status_error, {}, scale_barcode_item_lookup, {}},
  };
}

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login,
                        const cloud_api::ArdenoApi& api) {
  // A refused registration returns here, before /st_category is added.
  if (auto added = add_stock_routes(router, stock_query_routes(), login); !added) return added;
  return router.add("POST", "/st_category", [&login, &api](const http_api::Request& request) {
    return st_category_route(request, login, api);
  });
}

}  // namespace vontrel::accounting::stock_documents
