#pragma once
// One yes/no value read from an object whose sources spell the key
// differently ("isdefault", "is_default", "default").
#include <initializer_list>
#include <optional>

#include "shared/json.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::shared {

// Key names in order, each exactly and then ignoring ASCII case; the first
// name that finds a member decides. A text is true for "true", "yes", "1",
// "t", "y" (trimmed, any case); a number for a non-zero whole number within
// the signed 64-bit range (1.0 is false); a boolean as is; null, a list or an
// object, no member, an empty list or a value that is not an object give
// `fallback`. The answer is a JSON boolean.
Json json_get_any_key(const Json& value, KeyList keys, bool fallback);
Json json_get_any_key(const Json& value, std::initializer_list<std::string_view> keys, bool fallback);

// The first alias present (exactly, then ignoring ASCII case) as a yes/no:
// booleans, integers (not 0), and the words 1/t/y/yes/true and
// 0/f/n/no/false; none for blank or other text, null, lists and objects; a
// float is false. No alias present, or a value that is not an object: none.
std::optional<bool> json_flag_any_opt(const Json& record, KeyList aliases);
std::optional<bool> json_flag_any_opt(const Json& record, std::initializer_list<std::string_view> aliases);

}  // namespace vontrel::shared
