#pragma once
// The center's WebSocket address, made from the configured center address by
// swapping the scheme: host, port, path and query stay as they are.
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace vontrel::roraru_agent {

// "https://" becomes "wss://", "http://" becomes "ws://" (lower case only),
// every trailing "/" goes and "/counter-ws" is appended. Any other scheme:
// "Roraru URL must use HTTP or HTTPS".
Result<std::string> roraru_ws_url(std::string_view roraru_url);

// The parts of a "ws://" or "wss://" address that a connect needs.
struct WsAddress {
  bool tls = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // the default of the scheme when none is written
  std::string authority;  // as written: the Host header of the handshake
  std::string target;     // path and query, "/..." always
};

// The error text when the address names no host.
Result<WsAddress> ws_address_parse(std::string_view ws_url);

}  // namespace vontrel::roraru_agent
