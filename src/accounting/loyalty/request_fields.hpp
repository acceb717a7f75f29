#pragma once
// Readers of loyalty request fields that the shared JSON readers do not
// cover.
#include <optional>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// The member, or null when the body is no object or lacks the key.
const Json* request_member(const Json& body, std::string_view key);

// A JSON number, or a text that reads as a decimal number once trimmed;
// none for anything else.
std::optional<double> request_number(const Json& body, std::string_view key);

}  // namespace vontrel::accounting::loyalty
