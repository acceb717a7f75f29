#pragma once
// A received JSON value kept as the text it came in, with only its outer
// objects and arrays read out: a data set of many rows is then held as the
// places of its rows in the received text, and each row is read when it is
// written. The outline reads as the whole value would: a repeated key keeps
// its first place and its last value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::roraru_agent {

struct JsonOutline {
  enum class Form { value, object, array };
  Form form = Form::value;
  std::string_view text;  // the whole value as received (value: read it from here)
  std::vector<std::pair<std::string, JsonOutline>> members;  // object
  std::vector<JsonOutline> elements;                         // array

  // The member of exactly `key`; nullptr when this is no object or has none.
  const JsonOutline* member(std::string_view key) const;
  // The value read whole.
  Json value() const;
};

// The outline of JSON text that has passed records::check_json_text, its
// objects and arrays read out down to `levels` levels (1: the top value
// only); deeper values stay text. The text must outlive the outline.
JsonOutline outline_checked_json(std::string_view checked_text, int levels);

// A string value's characters as received, between its quotes, when its
// text holds no escape: checked text has no raw control byte and no invalid
// UTF-8, so these bytes are the string itself and its compact form. None
// for a string with escapes and for any other value.
std::optional<std::string_view> unescaped_string_text(std::string_view value_text);

// A value read from checked text with only the members of its top object
// whose names `wanted` accepts (repeated keys as in the whole value); the
// rest is passed over unread. A value that is no object reads as null.
Json read_checked_members(std::string_view checked_text, const std::function<bool(std::string_view)>& wanted);

// The value's compact JSON text (shared::to_compact_json with the signed
// exponent), handed to `sink` in parts of some 64 KiB, so that it is never
// held whole.
void write_outline_compact(const JsonOutline& outline, const std::function<void(std::string_view)>& sink);

}  // namespace vontrel::roraru_agent
