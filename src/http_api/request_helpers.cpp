#include "http_api/request_helpers.hpp"

#include "shared/white_space.hpp"

namespace vontrel::http_api {

Result<std::string> request_body_read(const Request& request, std::size_t limit) {
  if (request.body_over_limit || request.body.size() > limit) return fail("length limit exceeded");
  return request.body;
}

std::string http_header_text(const HeaderList& headers, std::string_view name) {
  auto value = header_find(headers, name);
  if (!value) return {};
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
  }
  return std::string(shared::trim(*value));
}

std::string text_or_default(std::string_view text, std::string_view fallback) {
  std::string_view t = shared::trim(text);
  if (t.size() > 1 && t.front() == '[' && t.back() == ']') t = shared::trim(t.substr(1, t.size() - 2));
  return t.empty() ? std::string(fallback) : std::string(t);
}

}  // namespace vontrel::http_api
