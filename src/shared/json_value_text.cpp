/*
 * Looks up members of a JSON object and reads single values as text, a number or a switch. Lookups
 * return a pointer into the caller's value, so it holds only while that value lives and stays
 * unchanged. A value of the wrong kind gives an empty, zero or false result instead of an
 * exception.
 */
#include "shared/json_value_text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {

const Json* find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    if (name == key) return &member;
  }
  return nullptr;
}

const Json* find_member_ignore_ascii_case(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    if (eq_ignore_ascii_case(name, key)) return &member;
  }
  return nullptr;
}

const Json* find_member_exact_then_ignore_case(const Json& value, std::string_view key) {
  // The exact pass runs over the whole object first, so in {"ID":1,"id":2} the key "id" finds 2,
  // though "ID" comes earlier.
  if (const Json* exact = find_member(value, key)) return exact;
  return find_member_ignore_ascii_case(value, key);
}

std::string json_number_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      return std::isfinite(number) ? float_text(number) : std::string();
    }
    default:
      return {};
  }
}

double json_number_or_zero(const Json* member) {
  if (member == nullptr) return 0.0;
  if (member->is_number()) return member->get<double>();
  // Only an unreadable text falls back to 0.0; "inf" and "nan" are readable, so the result may not
  // be finite.
  if (member->is_string()) return parse_f64_text(trim(member->get_ref<const std::string&>())).value_or(0.0);
  return 0.0;
}

bool truthy_text(std::string_view text, TruthyWords words) {
  const std::string word = ascii_lower(trim(text));
  if (word == "true" || word == "1" || word == "t") return true;
  return words == TruthyWords::common && (word == "yes" || word == "y");
}

bool json_truthy(const Json& value, TruthyWords words) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    // The JSON parser stores non-negative integers as unsigned, so a plain 1 lands here.
    // 9223372036854775807 is the last number that reads true.
    case Json::value_t::number_unsigned: {
      const std::uint64_t number = value.get<std::uint64_t>();
      return number != 0 && number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    case Json::value_t::string:
      return truthy_text(value.get_ref<const std::string&>(), words);
    default:
      return false;
  }
}

}  // namespace vontrel::shared
