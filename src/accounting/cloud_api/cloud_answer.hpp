#pragma once
// Whether the cloud API took a document it was sent: a POST or PUT answer is
// accepted when its "Success" (or, without one, its "success") is true, or
// when it names a document key above 0. A "Success" that is present and not
// true settles that test; only the key can still accept the answer.
#include <optional>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

bool ardeno_api_answer_accepted(const Json& answer);

// None for an accepted answer; otherwise the answer's own message, else
// "Ardeno API unexpected response from {path}: {answer as compact JSON}".
std::optional<std::string> ardeno_api_answer_refusal(const Json& answer, std::string_view path);

}  // namespace vontrel::accounting::cloud_api
