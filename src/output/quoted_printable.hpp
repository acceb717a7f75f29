#pragma once
// A mail body's text as quoted-printable: every line of the result is
// printable ASCII of at most 76 characters, so that any server and reader
// passes the text on byte for byte, whatever script it is written in.
#include <string>
#include <string_view>

namespace vontrel::output {

// `text` has CR LF line breaks (a lone CR or LF is encoded as a byte); the
// result keeps those breaks and adds soft ones ("=" at a line's end) where a
// line would grow past 76 characters.
std::string quoted_printable(std::string_view text);

// True when `text` may go as it is ("7bit"): US-ASCII without NUL, its
// lines (CR LF apart) at most 998 bytes long.
bool is_seven_bit_text(std::string_view text);

}  // namespace vontrel::output
