/*
 * Builds the body of a PUT from a record as it was read, and picks the refusal out of an answer.
 * The record's members go in first and the changes after them, so a change wins over the value
 * that was read.
 */
#include "accounting/cloud_api/cloud_record_write.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/reply_envelope.hpp"

namespace vontrel::accounting::cloud_api {

Json cloud_put_body(const Json& record, std::span<const std::string_view> carried, const Json& changes) {
  Json body = Json::object();
  if (record.is_object()) {
    for (const auto& [key, value] : record.items()) {
      // Only the record's name is folded, so the names in `carried` must be lower case already:
      // "Code" is kept under "code" when the list holds "code", never when it holds "Code".
      const std::string folded = shared::ascii_lower(key);
      if (std::find(carried.begin(), carried.end(), folded) == carried.end()) continue;
      body[folded] = value;
    }
  }
  if (changes.is_object()) {
    // Names in `changes` are used as written, so a "Code" here would stand beside a carried "code"
    // instead of replacing it.
    for (const auto& [key, value] : changes.items()) body[key] = value;
  }
  return body;
}

std::optional<std::string> cloud_write_refusal(const Json& answer, std::string_view fallback) {
  if (!answer.is_object()) return std::nullopt;
  auto success = answer.find("success");
  if (success == answer.end()) success = answer.find("Success");
  if (success == answer.end() || *success != Json(false)) return std::nullopt;
  return shared::json_error_text(answer).value_or(std::string(fallback));
}

}  // namespace vontrel::accounting::cloud_api
