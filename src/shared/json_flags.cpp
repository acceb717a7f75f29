#include "shared/json_flags.hpp"

#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {

Json json_get_any_key(const Json& value, KeyList keys, bool fallback) {
  for (std::string_view key : keys) {
    const Json* member = find_member_exact_then_ignore_case(value, key);
    if (member == nullptr) continue;
    if (member->is_null() || member->is_array() || member->is_object()) return fallback;
    return json_truthy(*member, TruthyWords::common);
  }
  return fallback;
}

Json json_get_any_key(const Json& value, std::initializer_list<std::string_view> keys, bool fallback) {
  return json_get_any_key(value, KeyList(keys.begin(), keys.size()), fallback);
}

std::optional<bool> json_flag_any_opt(const Json& record, KeyList aliases) {
  if (!record.is_object()) return std::nullopt;
  const Json* member = nullptr;
  for (std::string_view alias : aliases) {
    if ((member = find_member_exact_then_ignore_case(record, alias)) != nullptr) break;
  }
  if (member == nullptr) return std::nullopt;
  if (member->is_boolean()) return member->get<bool>();
  if (member->is_number_unsigned()) return member->get<std::uint64_t>() != 0;
  if (member->is_number_integer()) return member->get<std::int64_t>() != 0;
  if (member->is_number_float()) return false;
  if (!member->is_string()) return std::nullopt;
  const std::string word = ascii_lower(trim(member->get_ref<const std::string&>()));
  if (word == "1" || word == "t" || word == "y" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "f" || word == "n" || word == "no" || word == "false") return false;
  return std::nullopt;
}

std::optional<bool> json_flag_any_opt(const Json& record, std::initializer_list<std::string_view> aliases) {
  return json_flag_any_opt(record, KeyList(aliases.begin(), aliases.size()));
}

}  // namespace vontrel::shared
