#pragma once
// What every MyInvois call shares: the environment chosen by the request,
// the access token (client credentials grant), the error text of a failed
// token reply and the cutting of long reply texts. Nothing is kept between
// calls: each call builds its own client, asks for a fresh token and drops
// it; nothing is retried. The client id, the secret and the token are never
// logged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "einvoice/myinvois_settings.hpp"
#include "http_api/http_client.hpp"

namespace vontrel::einvoice {

// HTTPS origins: "https://" and the host, no port, path or trailing slash.
struct MyInvoisEnvironment {
  std::string api_base;
  std::string portal_base;
};

// Production when the mode text (read with json_text_field) is exactly "2",
// the sandbox for anything else.
MyInvoisEnvironment myinvois_environment(const MyInvoisHosts& hosts, std::string_view einvoice_mode);

// The most a MyInvois answer may hold (the portal's pages in the document
// viewer included); past it the call fails as not sent, with the client's
// text "response exceeds {} bytes".
inline constexpr std::size_t myinvois_answer_limit = 16 * 1024 * 1024;

// A new one-shot request to MyInvois with the settings' trust anchors and
// connect-to entries and the given time-out. Every MyInvois call sends it
// with `http_send_collect_status` and `myinvois_answer_limit`: a reply whose
// body broke off is judged by its status with an empty body, since MyInvois
// may have acted on it.
http_api::ClientRequest myinvois_request(const MyInvoisSettings& settings, std::string method, std::string url,
                                         std::chrono::milliseconds timeout);

// The access token, or the failure text the calling route answers:
// the client's own text when no client could be made;
// "LHDN token request failed: {}" when no reply came;
// "LHDN token error: {}" for a status outside 200..299;
// "LHDN token invalid JSON: {}" for a 2xx reply that is not JSON (a lost
// body is an empty one);
// "LHDN token: unexpected response" without token type "Bearer" and a
// non-blank access token.
std::expected<std::string, std::string> lhdn_token_get(const MyInvoisSettings& settings, std::string_view api_base,
                                                       std::string_view client_id, std::string_view client_secret);

// The error text of a failed reply: the first present of
// "error_description", "error" and "message" when it is a non-blank text,
// else the trimmed body, else "HTTP {status}".
std::string http_error_text(std::uint16_t status, std::string body);

// The text as one URL path segment: every byte but A-Z, a-z, 0-9, "-",
// ".", "_" and "~" percent-encoded, so that no "/", "?" or "#" of it can
// change which resource is asked for.
std::string myinvois_path_segment(std::string_view text);

// The text cut to `max_chars` characters (scalar values) and "..." when it
// is longer. A JSON value is cut as its compact text (to_compact_json).
std::string text_cut_chars(std::string_view text, std::size_t max_chars);

}  // namespace vontrel::einvoice
