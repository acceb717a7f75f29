#pragma once
// POST "/h2h-duitnow": one DuitNow message to GHL's host-to-host service,
// built from the request, signed with the counter's RSA key (RS256 over the
// fixed signing text) and posted over HTTPS; the operator's reply comes back
// unchanged with the envelope that was sent. The private key lives only in
// memory for the one call: it never reaches a log, a file or a reply.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_api/http_types.hpp"
#include "payments/gateway_settings.hpp"
#include "payments/gateway_state.hpp"
#include "records/api_bodies.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

struct evp_pkey_st;

namespace vontrel::payments {

inline constexpr std::string_view h2h_jose_header = R"({"typ":"JWT","alg":"RS256"})";
inline constexpr std::string_view h2h_endpoint_path = "/oglws/json";
inline constexpr const char* h2h_key_error = "Invalid H2H private key. Use an RSA PKCS#8 or PKCS#1 PEM private key.";

struct H2hKeyFree {
  void operator()(evp_pkey_st* key) const;
};
using H2hPrivateKey = std::unique_ptr<evp_pkey_st, H2hKeyFree>;

// The amount rounded half away from zero to cents, with trailing zeros and
// then a trailing point removed ("12.5", "7", "0.13"); an amount that is not
// a finite number above zero is refused.
Result<std::string> h2h_amount_text(double amount);
// The amount text as a JSON number (an integer without a point); the float
// itself should the text not read.
Json h2h_amount_value(std::string_view amount_text, double amount);

// A given trace number of 1..999999 as it is; otherwise
// (count + epoch milliseconds) mod 999999 + 1.
std::uint64_t h2h_trace_id_from(std::optional<std::uint64_t> given, std::uint64_t count, std::uint64_t epoch_ms);
// The same with the state's trace counter and the clock; the counter moves
// only when a number is generated.
std::uint64_t h2h_trace_id(std::optional<std::uint64_t> given, GatewayState& state);

// The text as given when it holds anything but white space, else the local
// date and time "%Y%m%d%H%M%S".
std::string h2h_pos_date_time(const std::optional<std::string>& given);

// The operator call's time limit: 1..120 s, 30 s when none is given.
std::chrono::milliseconds h2h_timeout(std::optional<std::uint64_t> requested);

// Base64url (RFC 4648 section 5) without padding.
std::string base64url_encode(std::string_view bytes);

// The RSA private key of a PEM text (PKCS#8, else PKCS#1), the two-character
// escapes "\n" read as line feeds first; h2h_key_error otherwise.
Result<H2hPrivateKey> h2h_private_key_from_pem(std::string_view pem);

// The third part of the compact RS256 JWS over the JOSE header and the
// signing text, base64url; h2h_key_error for an unusable key.
Result<std::string> h2h_sign_rs256(std::string_view pem, std::string_view signing_text);

// Whether the text parses as an absolute URL whose scheme is https.
bool h2h_https_url(std::string_view url);

// The whole route: 200 {statusCode, body, request}, or 400, 500, 502
// {error}.
http_api::Response h2h_duitnow_call(const records::H2hDuitNowRequest& request, const GatewaySettings& settings,
                                    GatewayState& state);

}  // namespace vontrel::payments
