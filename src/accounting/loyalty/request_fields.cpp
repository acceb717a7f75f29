/*
 * Finds a member of a JSON request body and reads it as a number, without throwing when the body
 * or member has another shape.
 */
#include "accounting/loyalty/request_fields.hpp"

#include <nlohmann/json.hpp>

#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::loyalty {

const Json* request_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  // Points into `body`, so it is valid only while that value lives unchanged.
  return found == body.end() ? nullptr : &*found;
}

std::optional<double> request_number(const Json& body, std::string_view key) {
  const Json* member = request_member(body, key);
  if (!member) return std::nullopt;
  if (member->is_number()) return member->get<double>();
  // " 12.5 " reads as 12.5.
  if (member->is_string()) return shared::parse_f64_text(shared::trim(member->get_ref<const std::string&>()));
  return std::nullopt;
}

}  // namespace vontrel::accounting::loyalty
