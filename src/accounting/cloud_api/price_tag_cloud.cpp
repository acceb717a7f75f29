/*
 * Checks a request to create or rename a price tag and carries it out as a short run of cloud
 * calls. Validation and credentials come first, so a bad request fails before anything is sent. A
 * create then searches the fetched list for the code and posts; a save fetches the one record,
 * lays the new values over it and puts it back. Both finish with a read-back that decides only
 * between a verified reply and a warning, because the write has been accepted by then. No state is
 * kept between calls.
 */
#include "accounting/cloud_api/price_tag_cloud.hpp"

#include <fmt/format.h>

#include <array>

#include <nlohmann/json.hpp>

#include "accounting/access/request_helpers.hpp"
#include "accounting/cloud_api/cloud_record_write.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/cloud_api/row_shapers.hpp"
#include "records/answer_envelope.hpp"
#include "shared/case_mapping.hpp"
#include "shared/connection_text.hpp"
#include "shared/json_readers.hpp"
#include "shared/percent_encoding.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

// The members a save takes over from the fetched record. Others are left out of the PUT body: a
// record with IsActive and LastModified sends back "isactive" but no "LastModified".
constexpr std::array<std::string_view, 4> price_tag_carried = {"code", "description", "attachments", "isactive"};

// A member that is not a JSON text counts as the empty text.
std::string price_tag_member_text(const Json& value, const char* key) {
  auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return {};
  return std::string(shared::trim(member->get_ref<const std::string&>()));
}

// Encoding keeps a code with a space or slash in one path segment: "VIP 2" becomes
// "/pricetag/VIP%202".
std::string price_tag_path(std::string_view code) {
  return "/pricetag/" + shared::percent_encode(code, shared::PercentKept::unreserved);
}

// Call this only after an accepted write. A failed GET becomes a warning in a normal reply,
// because an error would tell the caller that the change was not made.
Json price_tag_verified_reply(const ArdenoApi& api, const PriceTagPair& pair, const ArdenoApiCredentials& credentials) {
  auto read_back = api.get(price_tag_path(pair.code), credentials);
  if (!read_back) return price_tag_verify_warning(pair, fail(read_back.error().message));
  return price_tag_verify_warning(pair, price_tag_result_verify(read_back->root(), pair.code, pair.description));
}

}  // namespace

Result<PriceTagPair> price_tag_request_validate(const Json& value) {
  if (!value.is_object()) return fail("Invalid Price Tag save request");
  // Member names are compared exactly, so "Code" is refused although "code" is accepted.
  for (const auto& [key, member] : value.items()) {
    if (key != "code" && key != "description" && key != "ardenoapi") {
      return fail(fmt::format("Price Tag field {} cannot be edited", key));
    }
  }
  PriceTagPair pair{price_tag_member_text(value, "code"), price_tag_member_text(value, "description")};
  // Length is counted in characters after trimming, not in bytes: ten "ß" take 20 bytes but count
  // as 10 and pass.
  const std::size_t code_length = shared::utf8_count(pair.code);
  if (code_length == 0 || code_length > 10 || pair.code == "----" || shared::utf8_has_control(pair.code)) {
    return fail("Price Tag Code must be 1 to 10 characters and cannot be ----");
  }
  const std::size_t description_length = shared::utf8_count(pair.description);
  // Looser than the code's rule: a tab inside the name passes, and of the control characters only
  // NUL is refused here.
  if (description_length == 0 || description_length > 80 || pair.description.find('\0') != std::string::npos) {
    return fail("Price Tag Name must be 1 to 80 characters");
  }
  return pair;
}

Result<Json> price_tag_from_json(const Json& value) {
  auto pair = price_tag_request_validate(value);
  if (!pair) return fail(pair.error().message);
  Json normalised = value;
  normalised["code"] = shared::to_upper(pair->code);
  normalised["description"] = pair->description;
  // Upper-casing can lengthen a code, so the result is checked again: ten "ß" pass the first
  // check, become twenty "S" and are refused here.
  if (auto again = price_tag_request_validate(normalised); !again) return fail(again.error().message);
  return normalised;
}

Result<void> price_tag_result_verify(records::JsonPlace answer, std::string_view code, std::string_view description) {
  bool matched = false;
  records::answer_rows_each(answer, [&](records::JsonPlace place) {
    // The visitor has no way to stop the walk, so later rows are skipped once one has matched.
    if (matched) return;
    const Json row = place.to_json();
    // Both values must come from the same row and agree in letter case: "AHLI" does not verify
    // "Ahli".
    matched = shared::json_text_any(row, {"code"}) == code &&
              shared::json_text_any(row, {"description"}) == description;
  });
  if (matched) return {};
  return fail("The returned Price Tag does not match the accepted Code and Name");
}

Json price_tag_verify_warning(const PriceTagPair& pair, const Result<void>& outcome) {
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["code"] = pair.code;
  reply["description"] = pair.description;
  reply["verified"] = outcome.has_value();
  if (!outcome) {
    reply["warning"] = fmt::format(
        "Ardeno Account accepted the Price Tag change, but verification failed: {}. Check Ardeno Account before "
        "retrying.",
        shared::semicolon_list_join(outcome.error().message));
  }
  return reply;
}

Result<ArdenoApiCredentials> ardenoapi_write_credentials(const Json& request) {
  auto credentials = ardenoapi_credentials_from_json(request);
  // Missing credentials and blank keys give the same message. Trimming serves the test only; the
  // keys are returned as they were read.
  if (!credentials || shared::trim(credentials->access_key).empty() || shared::trim(credentials->secret_key).empty()) {
    return fail("Ardeno API access key and secret key are required");
  }
  return std::move(*credentials);
}

// Expects a request already passed through price_tag_from_json, since the duplicate test
// upper-cases only the stored codes: a request for "a1" would not be seen to collide with a stored
// "A1".
Result<Json> price_tag_cloud_create(const ArdenoApi& api, const Json& request) {
  auto pair = price_tag_request_validate(request);
  if (!pair) return fail(pair.error().message);
  auto credentials = ardenoapi_write_credentials(request);
  if (!credentials) return fail(credentials.error().message);
  auto existing = api_master_data_fetch(api, price_tag_endpoints, *credentials);
  if (!existing) return fail(existing.error().message);
  for (const Json& row : *existing) {
    if (shared::to_upper(shared::json_text_any(row, {"code"})) == pair->code)
      return fail("Price Tag Code already exists");
  }
  Json body = Json::object();
  body["code"] = pair->code;
  body["description"] = pair->description;
  auto answer = api.post("/pricetag", body, *credentials);
  if (!answer) return fail(answer.error().message);
  // A call that succeeded can still carry a refusal in its body. The text given here is the
  // fallback for a refusal without a message of its own.
  if (auto refused = cloud_write_refusal(answer->root().to_json(), "Ardeno API rejected the new Price Tag")) {
    return fail(*refused);
  }
  return price_tag_verified_reply(api, *pair, *credentials);
}

Result<Json> price_tag_cloud_save(const ArdenoApi& api, const Json& request) {
  auto pair = price_tag_request_validate(request);
  if (!pair) return fail(pair.error().message);
  auto credentials = ardenoapi_write_credentials(request);
  if (!credentials) return fail(credentials.error().message);
  const std::string path = price_tag_path(pair->code);
  auto answer = api.get(path, *credentials);
  if (!answer) return fail(answer.error().message);
  // The row must hold the code in the same letter case, so a request for "a1" does not overwrite
  // "A1".
  auto record = answer_row_by_code(answer->root(), pair->code);
  if (!record) return fail("Price Tag could not be found with this exact Code through Ardeno API");
  Json changes = Json::object();
  changes["code"] = pair->code;
  changes["description"] = pair->description;
  const Json body = cloud_put_body(*record, price_tag_carried, changes);
  auto written = api.put(path, body, *credentials);
  if (!written) return fail(written.error().message);
  if (auto refused = cloud_write_refusal(written->root().to_json(), "Ardeno API rejected the Price Tag save")) {
    return fail(*refused);
  }
  return price_tag_verified_reply(api, *pair, *credentials);
}

}  // namespace vontrel::accounting::cloud_api
