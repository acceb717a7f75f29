#pragma once
// Lenient readers of one member of a JSON object, for rows and records whose
// producers disagree on key case and value kinds. The text and number
// readers look the key up as written and, only when it is absent, once more
// with a-z raised to A-Z; the boolean reader takes the key as written only.
#include <string>
#include <string_view>

#include "shared/ascii.hpp"
#include "shared/json.hpp"

namespace vontrel::shared {

// Absent or null: "". true/false: "1"/"0". Integers in decimal, floats in
// shortest round-trip form (10.0, 1e16), strings trimmed of White_Space,
// arrays and objects as compact JSON.
std::string json_text_field(const Json& value, std::string_view key);

// Numbers as their value; strings trimmed and read as a decimal float
// (inf/nan words accepted); everything else, and unreadable text, 0.
double json_number_field(const Json& value, std::string_view key);

// true, a non-zero integer (an unsigned one above the signed range reads
// false), or a text that trimmed and lower-cased is "true", "yes", "1", "t"
// or "y". Floats are false whatever their value; all else false.
bool json_bool_field(const Json& value, std::string_view key);

}  // namespace vontrel::shared
