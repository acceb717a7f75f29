/*
 * Turns two POST requests into e-invoice work on the accounting side and wraps the outcome as a
 * JSON response. The sync handler checks the document number, then takes the cloud road if the
 * body yields credentials, and otherwise builds database settings from the headers. The fill-up
 * handler goes straight to the header settings. Failures found before the work starts keep their
 * own status code, while a failure of the work itself becomes a 500 that names the route.
 */
#include "einvoice/status_routes.hpp"

#include <fmt/format.h>

#include <string>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/credentials.hpp"
#include "einvoice/fill_up.hpp"
#include "einvoice/refusal.hpp"
#include "einvoice/status_db_write.hpp"
#include "einvoice/status_writeback_api.hpp"
#include "http_api/extract.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {
namespace {

http_api::Response einvoice_sync_route(const http_api::Request& request, const accounting::cloud_api::ArdenoApi& api,
                                       const accounting::AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  // The body may be any JSON value, so the lookup is made on objects alone. The checks below must
  // keep their order: the text may be taken only once the member is known to exist and to be a
  // string. Both {"docno": 12} and {"docno": "  "} end in the 400.
  const auto docno = body->is_object() ? body->find("docno") : body->end();
  if (!body->is_object() || docno == body->end() || !docno->is_string() ||
      shared::trim(docno->get_ref<const std::string&>()).empty()) {
    return http_api::json_response(400, einvoice_refusal("Missing docno"));
  }
  // Both outcomes return inside this block, so a failed cloud call is reported and not retried on
  // the database.
  if (auto credentials = accounting::cloud_api::ardenoapi_credentials_from_json(*body)) {
    auto answer = einvoice_status_writeback_api(api, *body, *credentials);
    if (!answer) {
      return http_api::json_response(
          500, einvoice_refusal(
                   fmt::format("/sync_einvoice_ardenoacc Ardeno API handler failed: {}", answer.error().message)));
    }
    return http_api::json_response(200, *answer);
  }
  auto settings = accounting::ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::json_response(settings.error().status, einvoice_refusal(settings.error().message));
  auto answer = einvoice_status_db_write(*settings, *body);
  if (!answer) {
    return http_api::json_response(
        500,
        einvoice_refusal(fmt::format("/sync_einvoice_ardenoacc direct handler failed: {}", answer.error().message)));
  }
  return http_api::json_response(200, *answer);
}

// The fill-up route answers refusals in this shape, not with einvoice_refusal as the sync route
// does.
Json fill_up_refusal(std::string message) { return Json{{"status", "error"}, {"error_message", std::move(message)}}; }

http_api::Response einvoice_fill_up_route(const http_api::Request& request,
                                          const accounting::AccountingLoginDefaults& login) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  auto settings = accounting::ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::json_response(settings.error().status, fill_up_refusal(settings.error().message));
  // The body is handed on unchecked beyond being JSON, so judging the action in it is left to the
  // callee.
  auto answer = einvoice_fill_up(*settings, *body);
  if (!answer) {
    return http_api::json_response(
        500, fill_up_refusal(fmt::format("/einv_fillup direct handler failed: {}", answer.error().message)));
  }
  return http_api::json_response(200, *answer);
}

}  // namespace

Result<void> add_status_routes(http_api::Router& router, const accounting::cloud_api::ArdenoApi& api,
                               const accounting::AccountingLoginDefaults& login) {
  // If the first route cannot be added, its error is returned and the second is not tried. The
  // handlers hold references, not copies, of what they capture.
  if (auto added = router.add(
          "POST", "/sync_einvoice_ardenoacc",
          [&api, &login](const http_api::Request& request) { return einvoice_sync_route(request, api, login); });
      !added)
    return added;
  return router.add("POST", "/einv_fillup",
                    [&login](const http_api::Request& request) { return einvoice_fill_up_route(request, login); });
}

}  // namespace vontrel::einvoice
