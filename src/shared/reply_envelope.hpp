#pragma once
// Tolerant readers of the envelopes that outside JSON services wrap their
// answers in: rows at the top or under one of many keys, document keys as
// numbers or numeric text, paging told by a flag or a next link. They never
// fail; "not found" is an empty list, none or false. Their forms over an
// answer read in place are in records/answer_envelope.hpp.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "shared/json.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::shared {

// The row objects of a value (copies, in order), found as
// envelope_rows_source finds them.
std::vector<Json> json_find_rows(const Json& value);

// The first present of "dockey", "Dockey", "DocKey": an integer within the
// signed 64-bit range, or a text that trimmed is a signed decimal integer.
std::optional<std::int64_t> json_dockey(const Json& object);

// The first key that holds a boolean ("true"/"false"), a number (its JSON
// text) or a text (trimmed, even when that leaves it empty) decides; null,
// arrays and objects pass on to the next key. Nothing found: "".
std::string json_first_text(const Json& object, KeyList keys);
std::string json_first_text(const Json& object, std::initializer_list<std::string_view> keys);

// Whether the answer says more pages follow (flag keys "hasmore",
// "has_more", "more", then link keys "next", "nextlink", "next_link", each
// exactly and then ignoring ASCII case).
bool json_has_more(const Json& value);

// The trimmed text of "Message", else "message", else "error"."message"
// (the first present decides); none when it is not a non-blank text.
std::optional<std::string> json_error_text(const Json& value);

}  // namespace vontrel::shared
