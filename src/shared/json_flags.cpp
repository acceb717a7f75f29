#include "shared/json_flags.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_value_text.hpp"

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

}  // namespace vontrel::shared
