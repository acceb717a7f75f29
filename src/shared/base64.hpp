#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace vontrel::shared {

std::string base64_encode(std::string_view bytes);
// Strict: padding required, no white space, non-zero trailing bits refused.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vontrel::shared
