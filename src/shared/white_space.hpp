#pragma once
// Trimming by the Unicode White_Space set: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
// Ill-formed UTF-8 is never white space and is kept as it is.
#include <string_view>

namespace vontrel::shared {

bool is_white_space(char32_t scalar);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace vontrel::shared
