#pragma once
// The answer to every request whose path is in no route: the legacy paths
// of the former local server.
#include <string_view>

#include "http_api/hosted.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"

namespace vontrel::http_api {

// The data-sync paths that the hosted server still serves (exact case).
bool data_sync_route_match(std::string_view path);

// The fallback for one request (its body read within fallback_body_limit).
Response fallback(const HostedSettings& settings, const Request& request);

// Installs the fallback on the router.
void fallback_install(Router& router, HostedSettings settings);

}  // namespace vontrel::http_api
