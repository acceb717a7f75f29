/*
 * Registers one POST handler that turns an unreadable JSON body into an error answer and otherwise
 * replies 200 with the result of the credentials check, whatever that result says.
 */
#include "accounting/cloud_api/routes.hpp"

#include "accounting/cloud_api/credentials_check.hpp"
#include "http_api/extract.hpp"

namespace vontrel::accounting::cloud_api {

Result<void> add_routes(http_api::Router& router, const ArdenoApi& api) {
  return router.add("POST", "/check_ardeno_api_credentials", [&api](const http_api::Request& request) {
    auto body = http_api::json_value_body(request);
    if (!body) return std::move(body.error());
    return http_api::json_response(200, ardeno_api_credentials_check(api, *body));
  });
}

}  // namespace vontrel::accounting::cloud_api
