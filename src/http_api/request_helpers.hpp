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

// A header's value trimmed of white space, or the empty text when it is
// missing or holds a byte other than tab and visible ASCII.
std::string http_header_text(const HeaderList& headers, std::string_view name);

// The text trimmed, one enclosing pair of square brackets dropped (and
// trimmed again); the default when nothing is left.
std::string text_or_default(std::string_view text, std::string_view fallback);

}  // namespace vontrel::http_api
