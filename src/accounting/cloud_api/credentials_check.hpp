#pragma once
// The front end's test of a cloud API access key and secret key: one signed
// GET with them, judged by whether it succeeds. Always answered with 200.
#include "accounting/cloud_api/ardeno_api.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// {"ok":true,"message":...} or {"ok":false,"error":...}; blank keys are
// refused before anything is sent.
Json ardeno_api_credentials_check(const ArdenoApi& api, const Json& body);

}  // namespace vontrel::accounting::cloud_api
