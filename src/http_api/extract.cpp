#include "http_api/extract.hpp"

namespace vontrel::http_api {

Response rejection_response(const records::Rejection& rejection) {
  return text_response(static_cast<std::uint16_t>(rejection.status), rejection.text);
}

std::expected<Json, Response> json_value_body(const Request& request) {
  auto value = records::extract_json_value_body(request.headers.find("content-type"), request.body);
  if (!value) return std::unexpected(rejection_response(value.error()));
  return std::move(*value);
}

}  // namespace vontrel::http_api
