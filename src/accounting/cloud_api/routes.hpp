#pragma once
// The cloud API's own route of the local HTTP API: POST
// /check_ardeno_api_credentials.
#include "accounting/cloud_api/ardeno_api.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::cloud_api {

// `api` must outlive the router.
Result<void> add_routes(http_api::Router& router, const ArdenoApi& api);

}  // namespace vontrel::accounting::cloud_api
