#pragma once
// The one compact JSON writer: no white space, members in stored order,
// numbers in the shortest form that reads back to the same value.
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::shared {

// How a floating-point number is laid out. Both use the shortest digits
// that read back to the same 64-bit value, keep ".0" on whole values
// (10.0, 1e3 -> 1000.0) and write a magnitude of 1e16 or more, or below
// 1e-5, in exponent form with a lower-case "e".
enum class FloatLayout {
  // Exponent without a plus sign: 1e16, 1.5e-7. The desktop program's form.
  plain_exponent,
  // Exponent sign always written: 1e+16, 1.5e-7. The center agent's payload
  // and fingerprint form; the center computes checksums over these bytes.
  signed_exponent,
};

// The shortest round-trip text of a double in the given layout. Zero is
// "0.0" ("-0.0" for negative zero). Values that are not finite give "NaN",
// "inf" and "-inf"; the JSON writer writes them as null instead.
std::string float_text(double value, FloatLayout layout = FloatLayout::plain_exponent);

// Compact JSON text. Strings escape '"', '\\', \b \t \n \f \r, the other
// control characters below U+0020 as \u00xx (lower-case hex) and nothing
// else ('/' and non-ASCII are written as UTF-8); ill-formed UTF-8 in a
// string is written as U+FFFD. Integers are plain decimal, floats by
// `layout`, non-finite floats null.
std::string to_compact_json(const Json& value, FloatLayout layout = FloatLayout::plain_exponent);
void append_compact_json(std::string& out, const Json& value, FloatLayout layout = FloatLayout::plain_exponent);

// JSON text already checked by the records' reader, written without the
// white space between its tokens; strings and numbers stay exactly as they
// were written. For a value that came from outside and is passed on whole:
// it is never built, so it costs its text only.
void append_checked_json_compact(std::string& out, std::string_view checked);

// One member of an object whose value is checked JSON text (as above).
struct RawJsonMember {
  std::string_view key;
  std::string_view text;
};

// An object written as to_compact_json writes it, except that the member
// named by `raw` is written from its text in place of its stored value (a
// placeholder that keeps the member's place). A value that is not an object
// is written as to_compact_json writes it.
std::string to_compact_json(const Json& object, const RawJsonMember& raw,
                            FloatLayout layout = FloatLayout::plain_exponent);

// A string as a JSON string literal, quotes included, with the escapes above.
std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

}  // namespace vontrel::shared
