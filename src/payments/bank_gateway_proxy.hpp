#pragma once
// POST "/bm-proxy": the front end's request to the Bank Muamalat gateway,
// signed with HMAC-SHA256 over method, path, time stamp, nonce and body, and
// sent over HTTPS to a gateway that must present its own pinned certificate.
// The gateway's status and body come back whatever the status; only a
// request that got no answer is an error.
#include <cstdint>
#include <string>
#include <string_view>

#include "http_api/http_types.hpp"
#include "payments/gateway_settings.hpp"
#include "payments/gateway_state.hpp"
#include "records/api_bodies.hpp"

namespace vontrel::payments {

inline constexpr std::uint64_t bank_gateway_default_timeout_ms = 65'000;

// The gateway URL: `ip` trimmed, "https://" put in front unless it names
// http or https, ":18443" added when it names no port, trailing slashes
// removed, then `path` appended as it stands.
std::string bank_gateway_url(std::string_view ip, std::string_view path);

// The method that goes out for the upper-cased method text: POST, PUT and
// DELETE as they are, anything else as GET.
std::string bank_gateway_sent_method(std::string_view upper_method);

// The nonce of the nanoseconds since the epoch and the counter's value:
// hex of the first 16 bytes of SHA-256("<nanoseconds>:<count>").
std::string request_nonce_text(std::uint64_t epoch_nanoseconds, std::uint64_t count);
// A fresh nonce from the clock and the state's counter.
std::string request_nonce_make(GatewayState& state);

// The 64-character lower-case HMAC-SHA256 under `key` (its bytes as they
// stand) of method, path, time stamp, nonce and body text, without
// separators.
std::string bank_gateway_hmac(std::string_view key, std::string_view method, std::string_view path,
                              std::string_view timestamp, std::string_view nonce, std::string_view body_text);

// The whole route: 200 {statusCode, body} or 500 {error}.
http_api::Response bm_proxy_answer(const records::BmProxyRequest& request, const GatewaySettings& settings,
                                   GatewayState& state);

}  // namespace vontrel::payments
