#include "http_api/fallback.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_api/request_helpers.hpp"
#include "records/json_text.hpp"
#include "shared/ascii.hpp"
#include "shared/http_headers.hpp"

namespace vontrel::http_api {
namespace {

Response legacy_error(std::uint16_t status, std::string text) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = std::move(text);
  return json_response(status, body);
}

}  // namespace

bool data_sync_route_match(std::string_view path) {
  static constexpr std::array<std::string_view, 7> paths = {
      "/upload_data",       "/list_uploads",         "/download_data",          "/upload_settings",
      "/download_settings", "/upload_payment_types", "/download_payment_types",
  };
  for (auto p : paths) {
    if (p == path) return true;
  }
  return false;
}

Response fallback(const HostedSettings& settings, const Request& request) {
  if (request.method != "POST") {
    return legacy_error(501, "This Vontrel API endpoint has not been ported to direct yet.");
  }
  if (shared::eq_ignore_ascii_case(request.path, "/send_email")) {
    return legacy_error(
        501, "The local desktop API does not forward /send_email. Use the configured mail server endpoint instead.");
  }
  auto bytes = request_body_read(request, fallback_body_limit);
  if (!bytes) {
    return legacy_error(400,
                        fmt::format("Failed to read request body for {}: {}", request.path, bytes.error().message));
  }
  Json body = Json::object();
  if (!bytes->empty()) {
    auto parsed = records::read_json_text(*bytes);
    if (!parsed) {
      return legacy_error(
          400, fmt::format("Expected JSON body for legacy route {}: {}", request.path, parsed.error().text()));
    }
    body = std::move(*parsed);
  }
  std::string mode = shared::http_header_text(request.headers, "x-ardenoacc-db-in");
  if (data_sync_route_match(request.path)) {
    auto reply = hosted_server_call(settings, request.path, request.headers, body);
    if (!reply) {
      return legacy_error(500, fmt::format("{} legacy handler failed: {}", request.path, reply.error().message));
    }
    return json_response(reply->status, reply->body);
  }
  return legacy_error(
      500, fmt::format("{} legacy handler failed: {} is not available through the bundled desktop API for Ardeno-ACC "
                       "database mode {}. The desktop build no longer starts the Node legacy server.",
                       request.path, request.path, mode));
}

void fallback_install(Router& router, HostedSettings settings) {
  router.set_fallback([settings = std::move(settings)](const Request& request) { return fallback(settings, request); },
                      RouteOptions{fallback_body_limit, BodyMode::handler_reads, true});
}

}  // namespace vontrel::http_api
