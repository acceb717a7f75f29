#pragma once
// Readers of single fields of accounting rows and request bodies. Unlike the
// json_*_field readers they never retry a key in upper case, read a boolean
// as "true"/"false" and an array or object as "". None of them fails.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::shared {

using KeyList = std::span<const std::string_view>;

// Exact key. Text trimmed; boolean "true"/"false"; a number as the JSON
// writer writes it (1.0 keeps its fraction); null, array, object, an absent
// key or a value that is not an object: "".
std::string json_text(const Json& value, std::string_view key);
std::string json_field_text(const Json& value, std::string_view key);

// Aliases in order, each exactly and then ignoring ASCII case (first such
// member in the object's order). The first alias that finds a member
// decides, even when it holds null.
std::string json_text_any(const Json& value, KeyList aliases);
std::string json_text_any(const Json& value, std::initializer_list<std::string_view> aliases);

// As json_text_any; an integer within the signed 64-bit range, or a text
// that trimmed is a signed decimal integer. Floats and larger integers: none.
std::optional<std::int64_t> json_int_any(const Json& value, KeyList aliases);
std::optional<std::int64_t> json_int_any(const Json& value, std::initializer_list<std::string_view> aliases);

// Aliases in order with exact keys; absent or null passes to the next alias.
// The first other member decides: boolean as is, a non-zero integer within
// the signed range, a text "true", "t" or "1" (trimmed, any case); floats,
// arrays and objects false. No alias decides: false.
bool json_flag_any(const Json& value, KeyList aliases);
bool json_flag_any(const Json& value, std::initializer_list<std::string_view> aliases);

// Exact key. Boolean as is, a non-zero integer within the signed range, a
// text "true", "yes", "1", "t" or "y" (any other text, "" included, false),
// a float false; null, array, object or absent: `fallback`.
bool json_bool_or(const Json& value, std::string_view key, bool fallback);

// Exact key. Numbers converted, a text trimmed and read as a decimal float;
// anything else 0.0.
double json_f64(const Json& value, std::string_view key);

// One value: as json_bool_or, with null, array and object false.
bool json_value_flag(const Json& value);

// One value: boolean and number as json_text renders them, a text as it is
// (not trimmed); null, array and object: none.
std::optional<std::string> json_value_text_opt(const Json& value);

// An optional value (nullptr for none): only a number within the signed
// 64-bit range (no fraction or exponent) gives a value.
std::optional<std::int64_t> json_int_get(const Json* value);

// As json_int_get, and a text that is exactly a signed decimal integer
// (no trimming: " 12" gives none).
std::optional<std::int64_t> json_int_parse(const Json* value);

// The text trimmed when that is not empty; otherwise `fallback` as given.
std::string field_text_or_default(std::string text, std::string_view fallback);

// The text trimmed, then its first 10 characters (scalar values).
std::string text_first_10(std::string_view text);

}  // namespace vontrel::shared
