#include "payments/gateway_reply.hpp"

#include <algorithm>
#include <limits>

#include "records/json_text.hpp"

namespace vontrel::payments {

http_api::Response gateway_error_reply(std::uint16_t status, std::string_view text) {
  Json body = Json::object();
  body["error"] = std::string(text);
  return http_api::json_response(status, body);
}

Json gateway_body_value(const std::string& text) {
  auto value = records::read_json_text(text);
  if (value) return std::move(*value);
  return text;
}

std::chrono::milliseconds gateway_timeout(std::optional<std::uint64_t> requested, std::uint64_t default_ms) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min(requested.value_or(default_ms), largest)));
}

}  // namespace vontrel::payments
