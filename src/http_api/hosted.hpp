#pragma once
// Handing a request on to the maker's hosted point-of-sale server API.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http_api/http_types.hpp"
#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::http_api {

// The most the hosted server's answer may hold: it answers legacy data-sync
// paths with whole data sets. Past it the forward fails with the client's
// text "response exceeds {} bytes".
inline constexpr std::size_t hosted_answer_limit = 16 * 1024 * 1024;

// The built-in default base of the hosted server API (HTTPS, port 3006).
inline constexpr std::string_view default_hosted_base = "https://pos-api.lumacrest.com:3006";

// Where forwarded requests may go. Requests never choose a host of their
// own: the header x-vontrel-cloud-base is followed only when it names the
// default base's host or one of `hosts`.
struct HostedSettings {
  std::string default_base{default_hosted_base};
  std::vector<std::string> hosts;  // further hosts a request may name
  std::chrono::milliseconds timeout{180'000};
  std::string ca_file;  // extra trust anchors (PEM); empty: the system's store
};

struct HostedReply {
  std::uint16_t status = 0;
  // The server's answer kept as its checked text and never built: a hosted
  // answer may be a whole data set.
  records::JsonAnswer body;
};

// Whether an incoming header travels on to the hosted server. Only the
// caller's identity and content negotiation do; the accounting database's
// server, user and password, cookies, the API token and everything else
// stay here.
bool forward_header_allowed(std::string_view name);

// The base URL for this request (see HostedSettings).
std::string hosted_base_resolve(const HostedSettings& settings, const HeaderList& headers);

// One POST of `body` as JSON to base + path; the reply judged as the hosted
// server's answer. A failure is its text.
Result<HostedReply> server_api_forward(const HostedSettings& settings, std::string_view base, std::string_view path,
                                       const HeaderList& headers, const Json& body);

// As above with the base resolved from the request; a failure names the URL.
Result<HostedReply> hosted_server_call(const HostedSettings& settings, std::string_view path, const HeaderList& headers,
                                       const Json& body);

// As above, a failure answered as status 500 {"ok":false,"error":...}.
HostedReply hosted_handler_run(const HostedSettings& settings, std::string_view path, const HeaderList& headers,
                               const Json& body);

}  // namespace vontrel::http_api
