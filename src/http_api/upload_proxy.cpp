#include "http_api/upload_proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_api/hosted.hpp"
#include "http_api/http_client.hpp"
#include "http_api/request_helpers.hpp"
#include "http_api/url_parts.hpp"
#include "shared/http_headers.hpp"

namespace vontrel::http_api {

namespace {

// The headers that travel with an upload, in this order; no other does.
constexpr std::array<std::string_view, 7> upload_forwarded_headers = {
    "content-type", "productid", "counterid", "token", "signature", "x-productid", "x-counterid"};

Response upload_error_reply(std::uint16_t status, std::string message) {
  Json body = Json::object();
  body["status"] = "error";
  body["ok"] = false;
  body["error_message"] = std::move(message);
  return json_response(status, body);
}

// Loopback or private-network addresses: 127/8, 10/8, 172.16/12,
// 192.168/16, ::1 and fc00::/7; and the name localhost, which the client
// always resolves to loopback.
bool upload_host_is_local(std::string_view host) {
  if (host == "localhost") return true;
  std::string text(host);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168);
  }
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.find('%') != std::string::npos) return false;  // a zone names a link-local interface
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return false;
  static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(v6, loopback, sizeof v6) == 0 || (v6[0] & 0xFE) == 0xFC;
}

std::string_view trailing_slashes_dropped(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string upload_proxy_base() { return std::string(default_hosted_base); }

std::string upload_target_url(const UploadProxySettings& settings, const HeaderList& headers,
                              std::string_view base_header) {
  std::string base = shared::http_header_text(headers, base_header);
  if (base.empty()) base = settings.default_base;
  return std::string(trailing_slashes_dropped(base)) + "/upload_database";
}

Result<void> upload_target_check(const std::string& url) {
  auto parts = url_parts(url);
  if (!parts) return fail("Upload base address refused: it is not an absolute http or https address");
  if (parts->has_user_info) return fail("Upload base address refused: it must not carry user information");
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && upload_host_is_local(parts->host)) return {};
  return fail("Upload base address refused: use https, or http only for a loopback or private-network host");
}

Response cloud_upload_proxy(const UploadProxySettings& settings, const std::string& target_url,
                            const Request& request) {
  auto body = request_body_view(request, upload_body_limit);
  if (!body) return upload_error_reply(400, fmt::format("Failed to read upload body: {}", body.error().message));
  if (auto allowed = upload_target_check(target_url); !allowed) return upload_error_reply(400, allowed.error().message);

  ClientRequest forward;
  forward.method = "POST";
  forward.url = target_url;
  forward.timeout = settings.timeout;
  forward.ca_file = settings.ca_file;
  for (std::string_view name : upload_forwarded_headers) {
    std::string value = shared::http_header_text(request.headers, name);
    if (!value.empty()) forward.headers.add(std::string(name), std::move(value));
  }
  // The upload goes out from the request's own buffer: held once, never copied.
  forward.borrowed_body = *body;

  auto reply = http_send_collect(forward, upload_answer_limit);
  if (!reply) {
    const ClientFailure& failure = reply.error();
    if (!failure.client_built) return upload_error_reply(500, "Failed to create upload client: " + failure.text);
    if (!failure.after_head || failure.kind == ClientFailureKind::too_large)
      return upload_error_reply(502, fmt::format("Cloud upload proxy failed: {}", failure.text));
    // The answer's head came but its body could not be read: relayed empty.
    CollectedReply partial;
    partial.status = failure.status;
    reply = std::move(partial);
  }
  if (reply->status >= 300 && reply->status <= 399) {
    return upload_error_reply(
        502, fmt::format("Cloud upload proxy failed: the upload service answered with a redirect (HTTP {}), which is "
                         "not followed",
                         reply->status));
  }
  if (reply->status < 100 || reply->status > 999) return upload_error_reply(502, "Invalid upload proxy response");
  Response out;
  out.status = reply->status;
  out.content_type = shared::http_header_text(reply->headers, "content-type");
  if (out.content_type.empty()) out.content_type = "application/json";
  out.body = std::move(reply->text);
  return out;
}

Result<void> add_upload_proxy_routes(Router& router, UploadProxySettings settings) {
  const RouteOptions options{upload_body_limit, BodyMode::handler_reads, true};
  for (auto [path, header] : {std::pair{"/upload_database", cloud_base_header},
                              std::pair{"/upload_vontrel_nas_backup", backup_base_header}}) {
    auto added = router.add(
        "POST", path,
        [settings, header](const Request& request) {
          return cloud_upload_proxy(settings, upload_target_url(settings, request.headers, header), request);
        },
        options);
    if (!added) return added;
  }
  return {};
}

}  // namespace vontrel::http_api
