#pragma once
// Full Unicode case mapping (locale independent), so that "ß" upper-cases to
// "SS" and a final sigma lower-cases correctly. Ill-formed UTF-8 is first
// replaced by U+FFFD.
#include <string>
#include <string_view>

namespace vontrel::shared {

std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

}  // namespace vontrel::shared
