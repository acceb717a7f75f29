#pragma once
// The server's own routes: identity, health, liveness and the loopback end
// of a browser login (OAuth).
#include <optional>

#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::http_api {

Response api_identity(const Request& request);
Response api_health(const Request& request);
Response api_chkalive(const Request& request);
Response api_oauth_callback(const Request& request);
Response api_oauth_result(const Request& request);
Response api_oauth_clear(const Request& request);

// The login-complete page that the browser shows after the redirect.
const std::string& oauth_complete_page();

// Registers "/", "/health", "/chkalive.wc" and the three OAuth routes.
Result<void> add_core_routes(Router& router);

// Every route this library serves, as the program composes them. The
// fallback for unknown paths is not among them: the program installs it
// last (fallback_install).
Result<void> add_routes(Router& router);

}  // namespace vontrel::http_api
