#pragma once
// Byte-wise ASCII case helpers: only A-Z and a-z change; every other byte,
// non-ASCII included, is compared and copied exactly.
#include <string>
#include <string_view>

namespace vontrel::shared {

std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// True when both have the same length in bytes and every pair of bytes is
// equal after folding A-Z to a-z.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace vontrel::shared
