/*
 * Gives handlers their request body, or one shared refusal when it is too long.
 */
#include "http_api/request_helpers.hpp"

namespace vontrel::http_api {

Result<std::string_view> request_body_view(const Request& request, std::size_t limit) {
  // The flag is tested too, since a cut-off body may itself fit `limit`.
  if (request.body_over_limit || request.body.size() > limit) return fail("length limit exceeded");
  return std::string_view(request.body);
}

Result<std::string> request_body_read(const Request& request, std::size_t limit) {
  auto body = request_body_view(request, limit);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::string(*body);
}

}  // namespace vontrel::http_api
