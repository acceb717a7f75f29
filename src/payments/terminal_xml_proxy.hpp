#pragma once
// POST "/ntt-proxy": an XML command composed by the front end, posted over
// plain HTTP to a payment terminal on the shop's network, and the terminal's
// status and reply text handed back unparsed.
#include <cstdint>
#include <string>
#include <string_view>

#include "http_api/http_types.hpp"
#include "records/api_bodies.hpp"

namespace vontrel::payments {

inline constexpr std::uint16_t terminal_default_port = 33898;
inline constexpr std::uint64_t terminal_default_timeout_ms = 65'000;

struct TerminalAddress {
  std::string host;
  std::uint16_t port = terminal_default_port;
  bool operator==(const TerminalAddress&) const = default;
};

// `ip` trimmed and stripped of every "http://" and "https://"; the text after
// its last ':' is the port when it is a decimal number up to 65535 (one
// leading '+' allowed), else the whole text is the host on the default port.
TerminalAddress terminal_address_parse(std::string_view ip);

// The whole route: 200 {status, body} or 500 {error}.
http_api::Response ntt_proxy_answer(const records::NttProxyRequest& request);

}  // namespace vontrel::payments
