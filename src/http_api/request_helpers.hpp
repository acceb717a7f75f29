#pragma once
// Request helpers of the server's own handlers.
#include <cstddef>
#include <string>
#include <string_view>

#include "http_api/http_types.hpp"
#include "shared/error.hpp"

namespace vontrel::http_api {

// The whole body of a route that reads its own body, within `limit` bytes;
// a longer body fails with "length limit exceeded".
Result<std::string> request_body_read(const Request& request, std::size_t limit);
// The same bytes in place, for a body too large to copy.
Result<std::string_view> request_body_view(const Request& request, std::size_t limit);

}  // namespace vontrel::http_api
