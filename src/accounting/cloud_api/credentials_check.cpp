/*
 * Tests a pair of cloud API keys for the front end. The keys are read from the body, blank ones
 * are refused with a message of their own, and the rest are tried with one GET. Each outcome
 * becomes an ordinary JSON answer with "ok", so the caller has no error to handle.
 */
#include "accounting/cloud_api/credentials_check.hpp"

#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

// The member as written, else in upper case; a text exactly as given (the
// check sends keys with their blanks), true/false as "1"/"0", a number in
// decimal, null or absent as "".
std::string credential_field_untrimmed(const Json& body, std::string_view key) {
  if (!body.is_object()) return {};
  const Json* member = shared::find_member(body, key);
  // The upper-case name is tried only when the first is absent; a member that is present with null
  // ends the search and reads as "".
  if (member == nullptr) member = shared::find_member(body, shared::ascii_upper(key));
  if (member == nullptr || member->is_null()) return {};
  if (member->is_string()) return member->get<std::string>();
  if (member->is_boolean()) return member->get<bool>() ? "1" : "0";
  if (member->is_number()) return shared::json_number_text(*member);
  return shared::to_compact_json(*member);
}

}  // namespace

Json ardeno_api_credentials_check(const ArdenoApi& api, const Json& body) {
  const ArdenoApiCredentials credentials{credential_field_untrimmed(body, "accessKey"),
                                         credential_field_untrimmed(body, "secretKey")};
  Json answer = Json::object();
  // Trimming serves this test alone; the request below uses the untrimmed key. The access key is
  // looked at first, so a body with neither key gets this message.
  if (shared::trim(credentials.access_key).empty()) {
    answer["ok"] = false;
    answer["error"] = "Please fill in Ardeno API Access key.";
    return answer;
  }
  if (shared::trim(credentials.secret_key).empty()) {
    answer["ok"] = false;
    answer["error"] = "Please fill in Ardeno API Secret key.";
    return answer;
  }
  auto reply = api.get("/agent?offset=0", credentials);
  // Any failure of the GET lands here, whatever its cause, and the appended error text tells them
  // apart.
  if (!reply) {
    answer["ok"] = false;
    answer["error"] = "Invalid Ardeno API access key or secret key: " + reply.error().message;
    return answer;
  }
  answer["ok"] = true;
  answer["message"] = "Ardeno API access key is valid.";
  return answer;
}

}  // namespace vontrel::accounting::cloud_api
