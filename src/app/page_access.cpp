/*
 * Compares a page's origin as exact text, first with the bundle's, which needs no port, then with
 * both loopback names on the published port.
 */
#include "app/page_access.hpp"

#include <fmt/format.h>

#include "platform/shell.hpp"

namespace vontrel::app {

bool page_may_invoke(std::string_view origin, const http_api::PublishedPort& published) {
  if (origin == platform::bundle_origin) return true;
  if (!published.ready()) return false;
  const std::uint16_t port = published.port();
  return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
}

}  // namespace vontrel::app
