#pragma once
// The parts of an absolute URL as the HTTP client will read them, so that a
// check of the scheme, user information or host judges exactly the address
// the client then connects to.
#include <optional>
#include <string>

namespace vontrel::http_api {

struct UrlParts {
  std::string normalized;  // the whole URL as the client reads it
  std::string scheme;      // lower case
  std::string host;        // lower case; an IPv6 address keeps its brackets
  long port = 0;           // explicit, else the scheme's default
  bool has_user_info = false;
};

// None when the text is not an absolute URL the client can read.
std::optional<UrlParts> url_parts(const std::string& text);

}  // namespace vontrel::http_api
