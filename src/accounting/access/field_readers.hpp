#pragma once
// Readers of single fields of accounting rows and request bodies, and the
// masking of secrets in texts that may quote a connection string.
#include <optional>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting {

// Text of an object's member by exact key: a text trimmed, a boolean as
// "true"/"false", a number as its JSON text; anything else empty.
std::string json_text(const Json& value, std::string_view key);
std::string json_field_text(const Json& value, std::string_view key);

// Boolean of one value: integers true when not 0, texts "true", "yes", "1",
// "t" and "y" (trimmed, any case); null, floats, arrays and objects false.
bool json_value_flag(const Json& value);

// A boolean or number as text, a text as it is; null, array, object none.
std::optional<std::string> json_value_text_opt(const Json& value);

// Every ";"-separated item holding a password ("pwd=" or "password=", any
// letter case, with or without blanks before it) is masked; the rest of the
// text is kept as it is.
std::string semicolon_list_join(std::string_view text);

}  // namespace vontrel::accounting
