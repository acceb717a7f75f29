#pragma once
// The server's own routes: identity, health, liveness and the loopback end
// of a browser login (OAuth).
#include <memory>
#include <mutex>
#include <optional>

#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::http_api {

struct ApiState;

// The last browser login outcome of a run, kept until one poll takes it.
// Its lock is held only for the store, the take or the clear.
class OAuthResultSlot {
 public:
  OAuthResultSlot();
  ~OAuthResultSlot();
  OAuthResultSlot(const OAuthResultSlot&) = delete;
  OAuthResultSlot& operator=(const OAuthResultSlot&) = delete;

  void store(Json outcome);
  std::optional<Json> take();
  void clear();

 private:
  std::mutex mutex_;
  std::unique_ptr<Json> outcome_;  // null: none
};

Response api_identity(const Request& request);
Response api_health(const Request& request);
Response api_chkalive(const Request& request);
Response api_oauth_callback(OAuthResultSlot& slot, const Request& request);
Response api_oauth_result(OAuthResultSlot& slot, const Request& request);
Response api_oauth_clear(OAuthResultSlot& slot, const Request& request);

// The login-complete page that the browser shows after the redirect.
const std::string& oauth_complete_page();

// Registers "/", "/health", "/chkalive.wc" and the three OAuth routes,
// which keep their outcome in `oauth` (it must outlive the router).
Result<void> add_core_routes(Router& router, OAuthResultSlot& oauth);

// Every route this library serves, as the program composes them, on the
// run's `state`. The fallback for unknown paths is not among them: the
// program installs it last (fallback_install).
Result<void> add_routes(Router& router, ApiState& state);

}  // namespace vontrel::http_api
