#include "einvoice/routes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "einvoice/credentials_check.hpp"
#include "einvoice/einvoice_taxpayer.hpp"
#include "http_api/extract.hpp"

namespace vontrel::einvoice {
namespace {

using RouteBody = EinvoiceAnswer (*)(const MyInvoisSettings&, const Json&);

http_api::Handler route_handler(const MyInvoisSettingsSource& settings, RouteBody run) {
  return [settings, run](const http_api::Request& request) -> http_api::Response {
    auto body = http_api::json_value_body(request);
    if (!body) return std::move(body.error());
    auto current = settings();
    if (!current) {
      return http_api::json_response(
          200, Json{{"ok", false},
                    {"error", fmt::format("Cannot read the MyInvois settings: {}", current.error().message)}});
    }
    const EinvoiceAnswer answer = run(*current, *body);
    return http_api::json_response(answer.status, answer.body, answer.passed_on);
  };
}

EinvoiceAnswer credentials_check_answer(const MyInvoisSettings& settings, const Json& body) {
  return {200, einvoice_credentials_check(settings, body)};
}

}  // namespace

Result<void> add_routes(http_api::Router& router, MyInvoisSettingsSource settings) {
  if (auto added = router.add("POST", "/check_einv_credentials", route_handler(settings, credentials_check_answer));
      !added)
    return added;
  return router.add("POST", "/taxpayer_lookup", route_handler(settings, taxpayer_lookup));
}

}  // namespace vontrel::einvoice
