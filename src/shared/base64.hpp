#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding).
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::shared {

std::string base64_encode(std::string_view bytes);
// Strict: padding required, no white space, non-zero trailing bits refused.
std::optional<std::string> base64_decode(std::string_view text);
// The same decoding with the reason for a refusal, checked in this order:
// "Invalid symbol {byte}, offset {position}." (a byte outside the alphabet,
// or "=" before the end), "Invalid input length: {length}" (not a multiple
// of four), "Invalid padding" (a wrong number of "=") and "Invalid last
// symbol {byte}, offset {position}." (bits left over in the last symbol).
// Bytes are given in decimal, positions from 0.
Result<std::string> base64_decode_checked(std::string_view text);

}  // namespace vontrel::shared
