#include "http_api/request_helpers.hpp"

namespace vontrel::http_api {

Result<std::string> request_body_read(const Request& request, std::size_t limit) {
  if (request.body_over_limit || request.body.size() > limit) return fail("length limit exceeded");
  return request.body;
}

}  // namespace vontrel::http_api
