/*
 * Reads loosely typed JSON values as text or flags, and masks the passwords in semicolon-separated
 * connection texts. The readers answer unsuitable input with an empty text, false or no value
 * instead of failing. Masking splits a text at its semicolons, treats each item alone and puts the
 * separators back.
 */
#include "accounting/access/field_readers.hpp"

#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

// Strings are trimmed, while null, arrays and objects give an empty text.
std::string value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return std::string(shared::trim(value.get_ref<const std::string&>()));
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return shared::to_compact_json(value);
    default:
      return {};
  }
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Masks one item: an item that is a password entry becomes "PWD=***" (or
// "PASSWORD=***"); a password entry later in the item is cut there.
std::string mask_item(std::string_view item) {
  // Positions found in the lowered copy are used to cut the original, so both must have the same
  // length; lowering ASCII letters alone keeps it.
  const std::string lower = shared::ascii_lower(item);
  const std::string_view lead = shared::trim_start(lower);
  if (lead.starts_with("pwd=")) return "PWD=***";
  if (lead.starts_with("password=")) return "PASSWORD=***";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // A key counts only at the start of a word: "a pwd=x" becomes "a PWD=***", while "mypwd=x"
    // stays as it is.
    if (i > 0 && is_word_char(lower[i - 1])) continue;
    if (std::string_view(lower).substr(i).starts_with("pwd=")) return std::string(item.substr(0, i)) + "PWD=***";
    if (std::string_view(lower).substr(i).starts_with("password=")) {
      return std::string(item.substr(0, i)) + "PASSWORD=***";
    }
  }
  return std::string(item);
}

}  // namespace

// A missing key, a null and a blank string all give an empty text, so a caller can't tell them
// apart.
std::string json_text(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto it = value.find(std::string(key));
  if (it == value.end()) return {};
  return value_text(*it);
}

std::string json_field_text(const Json& value, std::string_view key) { return json_text(value, key); }

// Words match in any case and with blanks around them. Fractional numbers are false whatever their
// value, as are unsigned ones above INT64_MAX.
bool json_value_flag(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: {
      const std::uint64_t number = value.get<std::uint64_t>();
      return number != 0 && number <= static_cast<std::uint64_t>(INT64_MAX);
    }
    case Json::value_t::string: {
      const std::string word = shared::ascii_lower(shared::trim(value.get_ref<const std::string&>()));
      return word == "true" || word == "yes" || word == "1" || word == "t" || word == "y";
    }
    default:
      return false;
  }
}

// Strings come back untrimmed, unlike in json_text; null, arrays and objects give no value.
std::optional<std::string> json_value_text_opt(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean() || value.is_number()) return value_text(value);
  return std::nullopt;
}

// Empty items and a closing semicolon survive: "a;;pwd=x;" becomes "a;;PWD=***;".
std::string semicolon_list_join(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    const std::string_view item = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += mask_item(item);
    if (end == std::string_view::npos) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

}  // namespace vontrel::accounting
