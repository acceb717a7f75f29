#include "shell/cloud_credentials.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_readers.hpp"

namespace vontrel::shell {

std::optional<CloudApiCredentials> ardenoapi_credentials_from_json(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto member = body.find("ardenoapi");
  if (member == body.end() || !member->is_object()) return std::nullopt;
  if (!shared::json_bool_or(*member, "enabled", false)) return std::nullopt;
  return CloudApiCredentials{shared::json_text(*member, "accessKey"), shared::json_text(*member, "secretKey")};
}

}  // namespace vontrel::shell
