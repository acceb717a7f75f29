/*
 * Puts the four MyInvois document routes on the router, all through one shared handler. For each
 * request it reads the body as JSON, asks for the current settings, runs the route's document
 * function and turns the answer into an HTTP response. The document functions share one signature,
 * so a route is one line in a table.
 */
#include "einvoice/submission_routes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "einvoice/cancel.hpp"
#include "einvoice/conso_submit.hpp"
#include "einvoice/refusal.hpp"
#include "einvoice/submit.hpp"
#include "einvoice/validate.hpp"
#include "http_api/extract.hpp"

namespace vontrel::einvoice {
namespace {

using DocumentRouteBody = EinvoiceAnswer (*)(const MyInvoisSettings&, const StatusWritebackServices&,
                                             const accounting::HeaderList&, const Json&);

http_api::Handler document_route_handler(const MyInvoisSettingsSource& settings, StatusWritebackServices services,
                                         DocumentRouteBody run) {
  // The handler outlives this call, so it holds copies of the settings source, the services and
  // the function pointer.
  return [settings, services, run](const http_api::Request& request) -> http_api::Response {
    auto body = http_api::json_value_body(request);
    // A bad body is answered here, before the settings are read.
    if (!body) return std::move(body.error());
    auto current = settings();
    if (!current) {
      return http_api::json_response(
          200, einvoice_refusal(fmt::format("Cannot read the MyInvois settings: {}", current.error().message)));
    }
    EinvoiceAnswer answer = run(*current, services, request.headers, *body);
    return http_api::json_response(answer.status, answer.body, answer.passed_on);
  };
}

}  // namespace

Result<void> add_submission_routes(http_api::Router& router, MyInvoisSettingsSource settings,
                                   const accounting::cloud_api::ArdenoApi& api,
                                   const accounting::AccountingLoginDefaults& login) {
  // This bundle is copied into each handler.
  const StatusWritebackServices services{api, login};
  struct Entry {
    const char* path;
    DocumentRouteBody run;
    std::size_t body_limit;
  };
  const Entry entries[] = {
      {"/submit_einvoice", einvoice_submit, http_api::default_body_limit},
      {"/validate_einvoice", einvoice_validate, http_api::default_body_limit},
      {"/cancel_einvoice", einvoice_cancel, http_api::default_body_limit},
      {"/submit_conso_einvoice", einvoice_conso_submit, http_api::large_body_limit},
  };
  for (const Entry& entry : entries) {
    http_api::RouteOptions options;
    options.body_limit = entry.body_limit;
    // The first route the router refuses ends the loop with its error; routes added before it are
    // not taken back.
    if (auto added = router.add("POST", entry.path, document_route_handler(settings, services, entry.run), options);
        !added)
      return added;
  }
  return {};
}

}  // namespace vontrel::einvoice
