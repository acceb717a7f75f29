#pragma once
// The readings of a single JSON value that the field readers share.
#include <string>
#include <string_view>

#include "shared/json.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::shared {

// The member of an object under exactly `key`; nullptr when `value` is not
// an object or has no such member.
const Json* find_member(const Json& value, std::string_view key);

// The first member, in the object's order, whose key equals `key` ignoring
// ASCII case.
const Json* find_member_ignore_ascii_case(const Json& value, std::string_view key);

// Exactly, then ignoring ASCII case.
const Json* find_member_exact_then_ignore_case(const Json& value, std::string_view key);

// A number's JSON text: integers in decimal, floats by float_text. A float
// that is not finite gives "" (the writer writes it as null). Any other kind
// of value gives "".
std::string json_number_text(const Json& value);

// A member read as a number: numbers converted, a text trimmed and read as a
// decimal float; nullptr, an unreadable text and any other value 0.0.
double json_number_or_zero(const Json* member);

// The words that read as true in a switch text (compared after trimming and
// lower-casing ASCII letters).
enum class TruthyWords {
  common,  // "true", "yes", "1", "t", "y"
  short_,  // "true", "t", "1"
};

bool truthy_text(std::string_view text, TruthyWords words);

// A JSON switch: a boolean as is; an integer true when not 0, where an
// unsigned integer above the signed 64-bit range reads false; a float false
// whatever its value; a string by truthy_text; null, arrays, objects false.
bool json_truthy(const Json& value, TruthyWords words);

}  // namespace vontrel::shared
