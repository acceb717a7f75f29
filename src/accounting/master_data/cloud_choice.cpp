#include "accounting/master_data/cloud_choice.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_fields.hpp"

namespace vontrel::accounting::master_data {

bool cloud_api_requested(const Json& body) {
  if (!body.is_object()) return false;
  auto member = body.find("ardenoapi");
  if (member == body.end()) return false;
  return shared::json_bool_field(*member, "enabled");
}

}  // namespace vontrel::accounting::master_data
