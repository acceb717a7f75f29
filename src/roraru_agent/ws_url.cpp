/*
 * Turns the configured center address into a WebSocket address by text replacement, and splits
 * such an address into the parts a connect needs. Both pick the scheme by its lower-case prefix
 * and return an error for others.
 */
#include "roraru_agent/ws_url.hpp"

namespace vontrel::roraru_agent {

Result<std::string> roraru_ws_url(std::string_view roraru_url) {
  std::string url;
  if (roraru_url.starts_with("https://")) {
    url = "wss://" + std::string(roraru_url.substr(8));
  } else if (roraru_url.starts_with("http://")) {
    url = "ws://" + std::string(roraru_url.substr(7));
  } else {
    return fail("Roraru URL must use HTTP or HTTPS");
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/counter-ws";
  return url;
}

Result<WsAddress> ws_address_parse(std::string_view ws_url) {
  WsAddress address;
  std::string_view rest;
  if (ws_url.starts_with("wss://")) {
    address.tls = true;
    rest = ws_url.substr(6);
  } else if (ws_url.starts_with("ws://")) {
    rest = ws_url.substr(5);
  } else {
    return fail("the address is not a WebSocket address");
  }
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  address.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (address.target.front() != '/') address.target.insert(0, "/");
  address.authority = std::string(authority);
  // Credentials before an "@" are not ours to send anywhere.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // From "u:p@h:81" only "h:81" remains, for the host and the Host header alike.
    authority = authority.substr(at + 1);
    address.authority = std::string(authority);
  }
  std::string_view port;
  if (authority.starts_with("[")) {
    // A literal has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:81" gives "::1" and "81".
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("the address has an unclosed IPv6 literal");
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(":")) port = after.substr(1);
  } else {
    const std::size_t colon = authority.rfind(':');
    // Without a colon the count is npos, which takes the whole authority.
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (address.host.empty()) return fail("the address names no host");
  // A bare colon, as in "h:", also gets the default.
  address.port = port.empty() ? (address.tls ? "443" : "80") : std::string(port);
  return address;
}

}  // namespace vontrel::roraru_agent
