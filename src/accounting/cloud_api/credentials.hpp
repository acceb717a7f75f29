#pragma once
// The keys a request carries for the accounting cloud API, and how a request
// body says that it wants the cloud API instead of the accounting database.
#include <optional>
#include <string>

#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

struct ArdenoApiCredentials {
  std::string access_key;
  std::string secret_key;
};

// The body's "ardenoapi" object (exact key) when its "enabled" reads true
// (true, a non-zero integer, or "true", "yes", "1", "t", "y" in any case):
// its "accessKey" and "secretKey" (a text trimmed, a number or boolean
// written out, missing or null as ""). Otherwise none. Never fails. The
// credentials check reads its keys its own way (untrimmed).
std::optional<ArdenoApiCredentials> ardenoapi_credentials_from_json(const Json& body);

// The stricter choice of the routes that write master data: the body's
// "ardenoapi" object holds "enabled" as the JSON value true (exact keys; a
// text or a number never selects the cloud API).
bool ardenoapi_enabled_exactly(const Json& body);

}  // namespace vontrel::accounting::cloud_api
