/*
 * Builds the table of stock item routes and answers two requests outside it, the product list and
 * the check of the UDF columns. A table entry holds a path, a failure form, an optional check of
 * the body, the handler and an optional answer for failures; the handlers take what they need from
 * the body and pass the work on. One UdfFieldsOnce is shared by the handlers that need it.
 * add_routes registers the table first and the two separate routes after it.
 */
#include "accounting/stock_items/routes.hpp"

#include <iterator>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/access/list_helpers.hpp"
#include "accounting/access/request_helpers.hpp"
#include "accounting/stock_items/cloud_product_list.hpp"
#include "accounting/stock_items/item_barcodes.hpp"
#include "accounting/stock_items/item_code_usage.hpp"
#include "accounting/stock_items/item_insert.hpp"
#include "accounting/stock_items/item_lookup.hpp"
#include "accounting/stock_items/item_pictures.hpp"
#include "accounting/stock_items/item_price_rules.hpp"
#include "accounting/stock_items/item_save.hpp"
#include "accounting/stock_items/item_units.hpp"
#include "accounting/stock_items/product_change_list.hpp"
#include "accounting/stock_items/scale_items.hpp"
#include "http_api/extract.hpp"
#include "platform/core/memory.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::accounting::stock_items {

namespace {

using stock_documents::failure_answer;
using stock_documents::FailureForm;
using stock_documents::guarded_text;
using stock_documents::StockRoute;

constexpr std::string_view scale_request_refusal = "Department must be 00-99 and code length must be 6 or 7.";

// Only a JSON true counts: 1, "true", null and a missing key give false. The type is tested first
// because get<bool>() throws on a value of another type.
bool only_json_true(const Json& body, std::string_view key) {
  const Json* value = shared::find_member(body, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Used by both the check and the handler of /fill_scale_items, so the length that was checked is
// the length that runs. A missing or unreadable codeLength gives 6.
std::int64_t scale_code_length(const Json& body) {
  return shared::json_int_get(shared::find_member(body, "codeLength")).value_or(6);
}

std::optional<http_api::Response> scale_fill_check(const Json& body) {
  const std::string department = guarded_text(body, "department");
  const std::int64_t length = scale_code_length(body);
  // The department goes in as a list of one and comes back as a list of one only if it is a
  // two-digit code: "05" passes, while "5" and "A1" leave the list empty.
  const bool digits = digit_codes_of_length({department}, 2).size() == 1;
  if (!digits || (length != 6 && length != 7)) {
    return failure_answer(FailureForm::ok_false(), 400, scale_request_refusal);
  }
  return std::nullopt;
}

std::optional<http_api::Response> scale_import_check(const Json& body) {
  const Json* items = shared::find_member(body, "items");
  // The handler converts `items` to a vector, which would throw on a missing key or another type,
  // so both are refused here. An empty array is refused too, and no transaction is opened for it.
  if (items == nullptr || !items->is_array() || items->empty()) {
    return failure_answer(FailureForm::ok_false(), 400, "No scale items were supplied.");
  }
  return std::nullopt;
}

stock_documents::OperationFailure ok_failure(std::string message) {
  // The message is moved into the closure because the closure outlives this call. The settings go
  // unused, so the answer does not name the database; the error's own text is passed as a separate
  // argument.
  return [message = std::move(message)](const AccountingDbSettings&, const Error& error) {
    return failure_answer(FailureForm::ok_false(), 500, message, error.message);
  };
}

// Items, their units and barcodes written.
std::vector<StockRoute> item_write_routes(UdfFieldsOnce* udf) {
  // Where an entry has a check, the same form is given to the entry and to the check, so a refused
  // body and a failed write are answered in one shape.
  const FailureForm item_form = FailureForm::status_number(10);
  const FailureForm text_form = FailureForm::status_text();
  return {
      {"/new_item",
       item_form,
       stock_documents::required_texts_check(item_form, {"product", "UOM"}, "Missing stock item code or UOM"),
       [udf](const AccountingDbSettings& settings, const Json& body) {
         // The lambda holds a copy of the pointer, not of the object, so what is remembered about
         // a database's columns is shared between requests and between routes.
         return new_item_with_fallback(settings, body, *udf);
       },
       {}},
      {"/new_item_uom",
       item_form,
       stock_documents::required_texts_check(item_form, {"product", "UOM"}, "Missing stock item code or UOM"),
       new_item_uom_with_fallback,
       {}},
      {"/new_barcode", item_form, {}, new_barcode_with_fallback, {}},
      {"/delete_barcode", item_form, {}, delete_barcode_with_fallback, {}},
      {"/delete_item_uom", text_form, {}, item_uom_delete, {}},
      {"/save_stock_item",
       item_form,
       stock_documents::required_texts_check(item_form, {"code"}, "Missing stock item code"),
       [udf](const AccountingDbSettings& settings, const Json& body) {
         return save_stock_item_with_fallback(settings, body, *udf);
       },
       {}},
      {"/activate_item", text_form, {}, stock_item_activate, {}},
  };
}

// Batches, price rules and the item code's usage.
std::vector<StockRoute> item_price_and_code_routes() {
  const FailureForm text_form = FailureForm::status_text();
  return {
      {"/get_batch_list", text_form, {}, item_batch_list, {}},
      {"/new_st_item_price",
       text_form,
       {},
       [](const AccountingDbSettings& settings, const Json& body) { return item_price_save(settings, body, "new"); },
       {}},
      {"/save_st_item_price",
       text_form,
       {},
       [](const AccountingDbSettings& settings, const Json& body) { return item_price_save(settings, body, "save"); },
       {}},
      {"/delete_st_item_price", text_form, {}, item_price_delete, {}},
      {"/check_item_code_usage",
       text_form,
       {},
       [](const AccountingDbSettings& settings, const Json& body) {
         // This route and /delete_item_code run the same function, and the last argument alone
         // separates them: false here, true there. Exchanging the two would make the check delete.
         return item_code_usage_delete(settings, body, false);
       },
       {}},
      {"/delete_item_code",
       text_form,
       {},
       [](const AccountingDbSettings& settings, const Json& body) {
         return item_code_usage_delete(settings, body, true);
       },
       {}},
  };
}

// An item read whole, its scale items and its pictures.
std::vector<StockRoute> item_read_and_scale_routes(UdfFieldsOnce* udf) {
  const FailureForm item_form = FailureForm::status_number(10);
  const FailureForm ok_form = FailureForm::ok_false();
  return {
      {"/get_stock_item", item_form,
       stock_documents::required_texts_check(item_form, {"code"}, "Missing stock item code"),
       [udf](const AccountingDbSettings& settings, const Json& body) {
         return stock_item_get_with_fallback(settings, guarded_text(body, "code"), only_json_true(body, "barcodeFirst"),
                                             *udf);
       },
       stock_documents::failure_naming_database(item_form, "Fail to load Ardeno Accounting stock item. [{}]")},
      {"/fill_scale_items", ok_form, scale_fill_check,
       [udf](const AccountingDbSettings& settings, const Json& body) {
         const std::string department = guarded_text(body, "department");
         const std::int64_t length = scale_code_length(body);
         const bool revert = only_json_true(body, "priceRevertQty");
         // The callable may be given settings other than those of the request, so it must use
         // `attempt` and not `settings`. The values from the body are read once outside it and
         // stay the same for each attempt.
         return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) {
           return scale_items_fill(attempt, department, length, revert, *udf);
         });
       },
       ok_failure("Failed to fill Ardeno Accounting scale items.")},
      {"/import_scale_items", ok_form, scale_import_check,
       [udf](const AccountingDbSettings& settings, const Json& body) {
         // Relies on scale_import_check having refused a body where this key is missing or not an
         // array; otherwise at() or the conversion would throw. The entries themselves may still
         // be of any JSON type.
         const std::vector<Json> items = body.at("items").get<std::vector<Json>>();
         return ardenoacc_with_fallback(
             settings, [&](const AccountingDbSettings& attempt) { return scale_items_import(attempt, items, *udf); });
       },
       ok_failure("Failed to import Ardeno Accounting scale items.")},
      {"/get_stock_item_picture",
       ok_form,
       stock_documents::required_texts_check(ok_form, {"code"}, "Missing stock item code"),
       [](const AccountingDbSettings& settings, const Json& body) {
         return item_picture_get_with_fallback(settings, guarded_text(body, "code"));
       },
       {}},
      {"/sync_stock_item_pictures",
       ok_form,
       {},
       [](const AccountingDbSettings& settings, const Json& body) {
         return item_pictures_sync_with_fallback(settings, body);
       },
       {}},
  };
}

}  // namespace

std::vector<StockRoute> stock_item_routes(UdfFieldsOnce& udf_fields) {
  std::vector<StockRoute> routes = item_write_routes(&udf_fields);
  auto append = [&routes](std::vector<StockRoute> group) {
    // `group` is a by-value parameter that ends here, so its entries, with their closures, are
    // moved and not copied.
    routes.insert(routes.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
  };
  append(item_price_and_code_routes());
  append(item_read_and_scale_routes(&udf_fields));
  return routes;
}

// Refusals come in a fixed order: an unreadable body, then, when no cloud credentials are found,
// literals that fail their check (400), then the connection headers. The database is asked last.
http_api::Response product_list_answer(const http_api::Request& request, const AccountingLoginDefaults& login,
                                       UdfFieldsOnce& udf_fields, const cloud_api::ArdenoApi& api) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  // Finding credentials commits the request to the cloud API: a failed load there is answered with
  // 500 and does not go on to the database below.
  if (const auto credentials = cloud_api::ardenoapi_credentials_from_json(*body)) {
    auto batch = product_list_cloud_load(api, *body, *credentials);
    if (!batch) {
      return failure_answer(FailureForm::ok_false(), 500,
                            "Fail to load Ardeno API product list. " + batch.error().message);
    }
    return http_api::json_response(200, *batch);
  }
  const FailureForm form = FailureForm::ok_false();
  if (auto checked = request_literals_check(*body); !checked) return failure_answer(form, 400, checked.error().message);
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return stock_documents::settings_refusal_answer(form, settings.error());
  auto list = product_list_sync_with_fallback(*settings, product_list_request(*body), udf_fields);
  if (!list) {
    // failure_naming_database returns a function, called at once with the settings and the error,
    // because this route is answered here and not through a table entry.
    return stock_documents::failure_naming_database(form, "Fail to load Ardeno Accounting product list. [{}]")(
        *settings, list.error());
  }
  // The rows the list was written from are freed by now. Handed back at
  // once, their memory does not stay with the arena of the pool thread that
  // served this list, and twenty lists in a row leave the program its size.
  if (list->size() >= platform::free_memory_release_bytes) (void)platform::malloc_free_memory_release();
  // The text moves into the answer: no second copy of a large list.
  http_api::Response answer;
  answer.status = 200;
  answer.content_type = "application/json";
  // Must come after the size test above, since the move leaves the list's text in an unspecified
  // state.
  answer.body = std::move(*list);
  return answer;
}

http_api::Response ensure_udf_fields_answer(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return stock_documents::settings_refusal_answer(FailureForm::ok_false(), settings.error());
  auto report = udf_fields_ensure_with_fallback(*settings);
  if (!report) {
    return failure_answer(FailureForm::ok_false(), 500,
                          fmt::format("Fail to check Ardeno Accounting UDF fields. [{}]", settings->database),
                          report.error().message);
  }
  // Only an "ok" that is a JSON false turns the status into 500. A report without the key, or with
  // another type under it, is answered with 200. The report is the body either way, so the caller
  // can see the details of a failed check.
  const auto ok = report->find("ok");
  const bool failed = ok != report->end() && ok->is_boolean() && !ok->get<bool>();
  return http_api::json_response(failed ? 500 : 200, *report);
}

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, UdfFieldsOnce& udf_fields,
                        const cloud_api::ArdenoApi& api) {
  // The first registration that fails ends the function with its error; nothing here takes back
  // the routes added before it.
  if (auto added = stock_documents::add_stock_routes(router, stock_item_routes(udf_fields), login); !added) {
    return added;
  }
  // The closure keeps references to all three objects and runs on later requests, after this call
  // has returned.
  auto added_list = router.add("POST", "/product_list", [&login, &api, &udf_fields](const http_api::Request& request) {
    return product_list_answer(request, login, udf_fields, api);
  });
  if (!added_list) return added_list;
  return router.add("POST", "/ensure_udf_fields",
                    [&login](const http_api::Request& request) { return ensure_udf_fields_answer(request, login); });
}

}  // namespace vontrel::accounting::stock_items
