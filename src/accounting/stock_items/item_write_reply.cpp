/*
 * Builds the two JSON answer shapes of the item writes and turns loosely typed request values into
 * numbers that can be bound.
 */
#include "accounting/stock_items/item_write_reply.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

Json item_write_reply(std::int64_t status, std::string_view error_message) {
  Json reply = Json::object();
  reply["status"] = status;
  reply["error_message"] = std::string(error_message);
  return reply;
}

Json item_write_refusal(std::string_view error_message) {
  Json reply = Json::object();
  reply["status"] = "error";
  reply["error_message"] = std::string(error_message);
  return reply;
}

std::optional<double> request_number(const Json& body, std::string_view key) {
  const Json* value = shared::find_member(body, key);
  if (value == nullptr) return std::nullopt;
  // JSON true and false are not numbers here, so they fall through to none.
  if (value->is_number()) return value->get<double>();
  // " 12.50 " gives 12.5; the trim comes first so that padding does not spoil the parse.
  if (value->is_string()) return shared::parse_f64_text(shared::trim(value->get_ref<const std::string&>()));
  return std::nullopt;
}

// Json() is the JSON null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

}  // namespace vontrel::accounting::stock_items
