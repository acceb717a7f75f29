#pragma once
// Remote answers quoted in replies are cut to a number of characters
// (Unicode scalar values), never inside a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace vontrel::mall_reporting {

// The text whole when it has at most `count` characters; otherwise its first
// `count` characters followed by "...".
std::string reply_text_clip(std::string_view text, std::size_t count);

}  // namespace vontrel::mall_reporting
