#pragma once
// The accounting cloud API's credentials as a request of the local HTTP API
// carries them: an "ardenoapi" object in the JSON body switches the cloud
// API on for that request and holds the keys to sign with. They travel only
// with the request; nothing here stores or logs them.
#include <optional>
#include <string>

#include "shared/json.hpp"

namespace vontrel::shell {

struct CloudApiCredentials {
  std::string accessKey;
  std::string secretKey;
};

// None when the body has no "ardenoapi" object or its "enabled" does not
// read as true; otherwise the two keys (trimmed; empty when missing).
std::optional<CloudApiCredentials> ardenoapi_credentials_from_json(const Json& body);

}  // namespace vontrel::shell
