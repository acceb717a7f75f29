/*
 * Decides whether an answer of the cloud API means that a document was taken, and puts a refusal
 * into words. The refusal function asks the acceptance test first, so the two cannot disagree
 * about one answer.
 */
#include "accounting/cloud_api/cloud_answer.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/reply_envelope.hpp"

namespace vontrel::accounting::cloud_api {

bool ardeno_api_answer_accepted(const Json& answer) {
  if (!answer.is_object()) return false;
  const Json* flag = shared::find_member(answer, "Success");
  if (flag == nullptr) flag = shared::find_member(answer, "success");
  if (flag != nullptr && flag->is_boolean() && flag->get<bool>()) return true;
  // An answer without a true flag can still pass through its key: {"Success":false,"dockey":7} is
  // accepted, a key of 0 is not.
  const auto key = shared::json_dockey(answer);
  return key && *key > 0;
}

std::optional<std::string> ardeno_api_answer_refusal(const Json& answer, std::string_view path) {
  if (ardeno_api_answer_accepted(answer)) return std::nullopt;
  // The service's own words come first; the whole answer is quoted only when it holds no error
  // text.
  if (auto message = shared::json_error_text(answer)) return *message;
  return fmt::format("Ardeno API unexpected response from {}: {}", path, shared::to_compact_json(answer));
}

}  // namespace vontrel::accounting::cloud_api
