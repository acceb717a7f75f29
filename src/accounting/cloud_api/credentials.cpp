/*
 * Reads a request body for its cloud API settings in two ways: a lenient one that also yields the
 * keys, and a strict one that gives only yes or no. Both want a JSON object with an "ardenoapi"
 * object inside and treat any other shape as not chosen.
 */
#include "accounting/cloud_api/credentials.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

// Trimmed; true and false as words, a number as written, anything else "".
std::string credential_key_text(const Json& object, const char* key) { return shared::json_text(object, key); }

}  // namespace

std::optional<ArdenoApiCredentials> ardenoapi_credentials_from_json(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto member = body.find("ardenoapi");
  if (member == body.end() || !member->is_object()) return std::nullopt;
  if (!shared::json_bool_field(*member, "enabled")) return std::nullopt;
  // Keys are not checked here: an enabled object without them still gives credentials, with empty
  // texts.
  return ArdenoApiCredentials{credential_key_text(*member, "accessKey"), credential_key_text(*member, "secretKey")};
}

bool ardenoapi_enabled_exactly(const Json& body) {
  if (!body.is_object()) return false;
  auto member = body.find("ardenoapi");
  if (member == body.end() || !member->is_object()) return false;
  auto enabled = member->find("enabled");
  // Compares JSON values without conversion, so "enabled":1 is false here although the lenient
  // reader takes it.
  return enabled != member->end() && *enabled == Json(true);
}

}  // namespace vontrel::accounting::cloud_api
