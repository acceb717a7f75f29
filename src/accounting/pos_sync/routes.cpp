/*
 * Puts the sync store's operations behind HTTP routes that share one request path. Each table
 * entry joins a route name with an operation and a body limit, and add_routes wraps it in a
 * handler that calls sync_route_answer. Registration stops at the first route the router refuses,
 * and the routes added before it are not taken back.
 */
#include "accounting/pos_sync/routes.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/pos_sync/sync_identity.hpp"
#include "http_api/extract.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

using SyncOperation = std::function<Result<Json>(const AccountingDbSettings&, const Json&)>;

// Body, identity headers, settings, the operation under the connection
// fallback, and the answer.
http_api::Response sync_route_answer(const http_api::Request& request, std::string_view route_name,
                                     const AccountingLoginDefaults& login, const SyncOperation& operation) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  // The ids are added once, before the fallback starts, so each attempt sees the same unchanging
  // body.
  const Json identified = sync_request_ids(request.headers, std::move(*body));
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return http_api::error_envelope(settings.error().status, settings.error().message);
  // The operation may run again with other settings, so it must take its connection from `attempt`
  // and not from the outer settings.
  auto answer = ardenoacc_with_fallback(
      *settings, [&](const AccountingDbSettings& attempt) { return operation(attempt, identified); });
  // Refusals by an operation, such as a missing sync type on a download, also end here and answer
  // 500; other statuses come from the body and settings steps.
  if (!answer)
    return http_api::error_envelope(500,
                                    fmt::format("/{} direct handler failed: {}", route_name, answer.error().message));
  return http_api::json_response(200, *answer);
}

}  // namespace

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, OwnSecretSettings own_secrets) {
  struct SyncRoute {
    std::string_view name;
    SyncOperation operation;
    std::size_t body_limit;
  };
  SyncOperation download = [own_secrets = std::move(own_secrets)](const AccountingDbSettings& settings,
                                                                  const Json& body) {
    return sync_data_download(settings, body, own_secrets);
  };
  const SyncRoute routes[] = {
      {"upload_data", sync_data_upload, http_api::large_body_limit},
      {"list_uploads", sync_uploads_list, http_api::default_body_limit},
      {"download_data", std::move(download), http_api::default_body_limit},
  };
  for (const SyncRoute& route : routes) {
    // The handler outlives this function and the `routes` array, so it copies the operation. The
    // copied name is only a view, which stays valid because it points at a string literal; `login`
    // is held by reference.
    auto handler = [&login, name = route.name, operation = route.operation](const http_api::Request& request) {
      return sync_route_answer(request, name, login, operation);
    };
    http_api::RouteOptions options;
    options.body_limit = route.body_limit;
    if (auto added = router.add("POST", fmt::format("/{}", route.name), handler, options); !added) return added;
  }
  return {};
}

}  // namespace vontrel::accounting::pos_sync
