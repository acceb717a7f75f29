#include "shared/json_fields.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {
namespace {

// The member for `key`, retried once with the key in ASCII upper case when
// it is absent; nullptr when neither is there. A present null is not retried.
const Json* find_with_upper_retry(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  if (const Json* exact = find_member(value, key)) return exact;
  return find_member(value, ascii_upper(key));
}

}  // namespace

std::string json_text_field(const Json& value, std::string_view key) {
  const Json* member = find_with_upper_retry(value, key);
  if (member == nullptr) return {};
  switch (member->type()) {
    case Json::value_t::boolean:
      return member->get<bool>() ? "1" : "0";
    case Json::value_t::string:
      return std::string(trim(member->get_ref<const std::string&>()));
    case Json::value_t::array:
    case Json::value_t::object:
      return to_compact_json(*member);
    default:
      return json_number_text(*member);
  }
}

double json_number_field(const Json& value, std::string_view key) {
  return json_number_or_zero(find_with_upper_retry(value, key));
}

bool json_bool_field(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  return member != nullptr && json_truthy(*member, TruthyWords::common);
}

}  // namespace vontrel::shared
