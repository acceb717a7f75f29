/*
 * Ties the loyalty route names to the functions that do their work and registers each as a POST
 * handler. A request passes through loyalty_route_handle, which reads the JSON, and then
 * ardenoacc_route_run, which takes the database settings from the headers, checks the values and
 * calls the body. The body's result or error becomes the response there, so bodies know nothing of
 * HTTP. Routes that put numbers sent as text into SQL are wrapped in a further check, which runs
 * between the frame's own check and the body.
 */
#include "accounting/loyalty/routes.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounting/loyalty/free_qr_rules.hpp"
#include "accounting/loyalty/free_qr_vouchers.hpp"
#include "accounting/loyalty/member_points.hpp"
#include "accounting/loyalty/membership.hpp"
#include "accounting/loyalty/voucher_batches.hpp"
#include "accounting/loyalty/voucher_check.hpp"
#include "accounting/loyalty/voucher_history.hpp"
#include "accounting/access/request_helpers.hpp"
#include "http_api/extract.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::loyalty {
namespace {

struct LoyaltyRoute {
  // Views a string literal of the table below, so copies of the route kept in handlers stay valid.
  std::string_view name;  // the path without its "/"
  LoyaltyBody body;
};

// A body whose members `keys` it reads as numbers also when sent as text,
// for its SQL: such a text is refused as the same number sent as a number
// is, before the body runs.
LoyaltyBody numbers_also_as_text(std::vector<std::string> keys, LoyaltyBody body) {
  // The keys and body are moved into the closure because it is called long after this function has
  // returned.
  return [keys = std::move(keys), body = std::move(body)](const AccountingDbSettings& settings,
                                                          const Json& request) -> Result<Json> {
    // A "points" of "1e300" is refused here, naming the field, as the number 1e300 is by the
    // frame.
    if (auto checked = request_number_texts_check(request, keys); !checked) return std::unexpected(checked.error());
    return body(settings, request);
  };
}

std::vector<LoyaltyRoute> loyalty_routes(LoyaltyState& state) {
  // Two names cross over: "check_voucher" only looks a voucher up, while "voucher_lookup" judges
  // it against the bill. Callers depend on the paths, so do not swap the functions to match them.
  return {
      {"check_voucher", voucher_lookup_request},
      {"voucher_lookup", voucher_check_request},
      {"save_vouchers", numbers_also_as_text({"value", "redeemPoints", "minBillAmount"},
                                             [&state](const AccountingDbSettings& settings, const Json& body) {
                                               // Captured by reference: all requests of the run
                                               // work on the same voucher_batches.
                                               return vouchers_save(settings, body, state.voucher_batches);
                                             })},
      {"delete_voucher_batch", voucher_batch_delete_request},
      {"voucher_history",
       [](const AccountingDbSettings& settings, const Json& body) {
         return voucher_history_list(settings, shared::json_field_text(body, "batchId"), body);
       }},
      {"get_point_balance", member_point_balance},
      {"save_point_adjustment", numbers_also_as_text({"points"}, point_adjustment_save_request)},
      {"renew_membership", membership_renew},
      {"member_history", member_history_get},
      {"member_sales_history", customer_cash_sales_list},
      {"free_qr_rules", [](const AccountingDbSettings& settings, const Json&) { return free_qr_rules_list(settings); }},
      {"save_free_qr_rule",
       numbers_also_as_text({"amount", "minAmount", "validAfterDay", "validDay"}, free_qr_rule_save_request)},
      {"delete_free_qr_rule", free_qr_rule_delete_request},
      {"issue_free_qr_voucher", numbers_also_as_text({"billAmount"},
                                                     [&state](const AccountingDbSettings& settings, const Json& body) {
                                                       return free_qr_issue_request_read(settings, body,
                                                                                         state.free_qr_bills);
                                                     })},
      {"free_qr_issued", free_qr_issued_request_read},
  };
}

}  // namespace

http_api::Response ardenoacc_route_run(std::string_view route_name, const http_api::HeaderList& headers,
                                       const Json& request, const LoyaltyBody& body,
                                       const AccountingLoginDefaults& login) {
  auto settings = ardenoacc_settings_from_headers(headers, login);
  // This refusal carries its own status and no "direct handler failed" prefix, unlike a failure of
  // the body.
  if (!settings) return http_api::error_envelope(settings.error().status, settings.error().message);
  // A NUL would end the statement text early and a number beyond what a
  // literal carries would not be read back: refused as the body's failure,
  // naming the field, before the body opens a connection.
  auto checked = request_literals_check(request);
  auto answer = checked ? body(*settings, request) : Result<Json>(std::unexpected(checked.error()));
  if (!answer) {
    // Refusals by a business rule, such as a cancelled voucher, also end here as 500; the text
    // after the prefix is what tells them apart.
    return http_api::error_envelope(500,
                                    fmt::format("/{} direct handler failed: {}", route_name, answer.error().message));
  }
  return http_api::json_response(200, *answer);
}

http_api::Response loyalty_route_handle(std::string_view route_name, const http_api::Request& request,
                                        const LoyaltyBody& body, const AccountingLoginDefaults& login) {
  auto value = http_api::json_value_body(request);
  // The error is already a finished response, such as 415 for a missing content type or 400 for
  // broken JSON, and is passed on as it is.
  if (!value) return std::move(value.error());
  return ardenoacc_route_run(route_name, request.headers, *value, body, login);
}

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, LoyaltyState& state) {
  for (LoyaltyRoute& route : loyalty_routes(state)) {
    // The route is copied because the table lives only as long as this loop, while the handler
    // stays in the router.
    auto handler = [&login, route](const http_api::Request& request) {
      return loyalty_route_handle(route.name, request, route.body, login);
    };
    // The first failure ends the registration; routes added before it are not taken back here.
    if (auto added = router.add("POST", fmt::format("/{}", route.name), handler); !added) return added;
  }
  return {};
}

}  // namespace vontrel::accounting::loyalty
