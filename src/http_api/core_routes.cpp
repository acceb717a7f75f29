#include "http_api/core_routes.hpp"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "http_api/api_state.hpp"
#include "http_api/extract.hpp"
#include "records/query_records.hpp"

namespace vontrel::http_api {
namespace {

Json ok_object() {
  Json body = Json::object();
  body["ok"] = true;
  return body;
}

}  // namespace

OAuthResultSlot::OAuthResultSlot() = default;
OAuthResultSlot::~OAuthResultSlot() = default;

void OAuthResultSlot::store(Json outcome) {
  std::lock_guard lock(mutex_);
  outcome_ = std::make_unique<Json>(std::move(outcome));
}

std::optional<Json> OAuthResultSlot::take() {
  std::unique_ptr<Json> outcome;
  {
    std::lock_guard lock(mutex_);
    outcome.swap(outcome_);
  }
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

void OAuthResultSlot::clear() {
  std::lock_guard lock(mutex_);
  outcome_.reset();
}

Response api_identity(const Request&) {
  Json body = ok_object();
  body["server"] = "vontrel-deskshell-api";
  return json_response(200, body);
}

Response api_health(const Request&) {
  // Asked often (monitors, the front end's start), and always the same.
  static const Response answer = [] {
    Json body = ok_object();
    body["status"] = "OK";
    body["server"] = "deskshell-direct";
    return json_response(200, body);
  }();
  return answer;
}

Response api_chkalive(const Request&) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  Json body = Json::object();
  body["Result"] = "Alive";
  body["Version"] = "deskshell-direct";
  body["DateTime"] = seconds < 0 ? std::string("0") : std::to_string(seconds);
  return json_response(200, body);
}

Response api_oauth_callback(OAuthResultSlot& slot, const Request& request) {
  auto query = query_record<records::OAuthCallbackQuery>(request);
  if (!query) return std::move(query.error());
  Json outcome = Json::object();
  outcome["type"] = "oauth-callback";
  outcome["code"] = query->code.value_or("");
  outcome["state"] = query->state.value_or("");
  outcome["error"] = query->error.value_or("");
  slot.store(std::move(outcome));
  Response r;
  r.status = 200;
  r.content_type = "text/html; charset=utf-8";
  r.body = oauth_complete_page();
  return r;
}

Response api_oauth_result(OAuthResultSlot& slot, const Request&) {
  std::optional<Json> outcome = slot.take();
  if (outcome) return json_response(200, *outcome);
  Json pending = Json::object();
  pending["type"] = "oauth-pending";
  pending["pending"] = true;
  return json_response(200, pending);
}

Response api_oauth_clear(OAuthResultSlot& slot, const Request&) {
  slot.clear();
  return json_response(200, ok_object());
}

const std::string& oauth_complete_page() {
  static const std::string page = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Vontrel Login</title>
<style>
body { margin: 0; font-family: system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; background: #111827; color: #f9fafb; }
main { min-height: 100vh; display: grid; place-items: center; text-align: center; padding: 24px; box-sizing: border-box; }
p { color: #cbd5e1; }
</style>
</head>
<body>
<main>
<div>
<h1>Login complete</h1>
<p>You can close this window and return to Vontrel.</p>
</div>
</main>
<script>
setTimeout(function () { try { window.close(); } catch { /* closing is the browser's to refuse */ } }, 500);
</script>
</body>
</html>
)";
  return page;
}

Result<void> add_core_routes(Router& router, OAuthResultSlot& oauth) {
  const RouteOptions quick{default_body_limit, BodyMode::ignore, false};
  struct Entry {
    const char* method;
    const char* path;
    Handler handler;
  };
  const Entry entries[] = {
      {"GET", "/", api_identity},
      {"GET", "/health", api_health},
      {"POST", "/health", api_health},
      {"GET", "/chkalive.wc", api_chkalive},
      {"GET", "/oauth/callback", [&oauth](const Request& request) { return api_oauth_callback(oauth, request); }},
      {"GET", "/oauth/result", [&oauth](const Request& request) { return api_oauth_result(oauth, request); }},
      {"POST", "/oauth/clear", [&oauth](const Request& request) { return api_oauth_clear(oauth, request); }},
  };
  for (const auto& e : entries) {
    if (auto added = router.add(e.method, e.path, e.handler, quick); !added) return added;
  }
  return {};
}

Result<void> add_routes(Router& router, ApiState& state) { return add_core_routes(router, state.oauth); }

}  // namespace vontrel::http_api
