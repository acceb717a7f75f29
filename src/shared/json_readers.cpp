#include "shared/json_readers.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {
namespace {

std::string rendered_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return std::string(trim(value.get_ref<const std::string&>()));
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return json_number_text(value);
  }
}

// The member found by the first alias that finds one (exactly, then
// ignoring ASCII case); nullptr when none does.
const Json* find_by_aliases(const Json& value, KeyList aliases) {
  if (!value.is_object()) return nullptr;
  for (std::string_view alias : aliases) {
    if (const Json* member = find_member_exact_then_ignore_case(value, alias)) return member;
  }
  return nullptr;
}

std::optional<std::int64_t> number_as_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string json_text(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  return member == nullptr ? std::string() : rendered_text(*member);
}

std::string json_field_text(const Json& value, std::string_view key) { return json_text(value, key); }

std::string json_text_any(const Json& value, KeyList aliases) {
  const Json* member = find_by_aliases(value, aliases);
  return member == nullptr ? std::string() : rendered_text(*member);
}

std::string json_text_any(const Json& value, std::initializer_list<std::string_view> aliases) {
  return json_text_any(value, KeyList(aliases.begin(), aliases.size()));
}

std::optional<std::int64_t> json_int_any(const Json& value, KeyList aliases) {
  const Json* member = find_by_aliases(value, aliases);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return parse_i64_text(trim(member->get_ref<const std::string&>()));
  return number_as_i64(*member);
}

std::optional<std::int64_t> json_int_any(const Json& value, std::initializer_list<std::string_view> aliases) {
  return json_int_any(value, KeyList(aliases.begin(), aliases.size()));
}

bool json_flag_any(const Json& value, KeyList aliases) {
  for (std::string_view alias : aliases) {
    const Json* member = find_member(value, alias);
    if (member == nullptr || member->is_null()) continue;
    return json_truthy(*member, TruthyWords::short_);
  }
  return false;
}

bool json_flag_any(const Json& value, std::initializer_list<std::string_view> aliases) {
  return json_flag_any(value, KeyList(aliases.begin(), aliases.size()));
}

bool json_bool_or(const Json& value, std::string_view key, bool fallback) {
  const Json* member = find_member(value, key);
  if (member == nullptr || member->is_null() || member->is_array() || member->is_object()) return fallback;
  return json_truthy(*member, TruthyWords::common);
}

double json_f64(const Json& value, std::string_view key) { return json_number_or_zero(find_member(value, key)); }

bool json_value_flag(const Json& value) { return json_truthy(value, TruthyWords::common); }

std::optional<std::string> json_value_text_opt(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return rendered_text(value);
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> json_int_get(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return number_as_i64(*value);
}

std::optional<std::int64_t> json_int_parse(const Json* value) {
  if (value != nullptr && value->is_string()) return parse_i64_text(value->get_ref<const std::string&>());
  return json_int_get(value);
}

std::string field_text_or_default(std::string text, std::string_view fallback) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::string(fallback);
  if (trimmed.size() == text.size()) return text;
  return std::string(trimmed);
}

std::string text_first_10(std::string_view text) { return std::string(utf8_prefix(trim(text), 10)); }

}  // namespace vontrel::shared
