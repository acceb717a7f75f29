/*
 * Answers the three stock group routes, choosing between the cloud API and the accounting database
 * by what the body says. The list goes to the cloud when the body yields credentials; the save and
 * the clone look at the enabled flag instead. On the database path the settings come from the
 * headers, and their refusal keeps its own status. List failures have a shape of their own, with
 * "ok" and "error", while the two writes use the common error envelope.
 */
#include "accounting/master_data/stock_group_routes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/cloud_api/row_shapers.hpp"
#include "accounting/cloud_api/stock_group_cloud.hpp"
#include "accounting/master_data/stock_group_clone.hpp"
#include "accounting/master_data/stock_groups.hpp"
#include "http_api/extract.hpp"

namespace vontrel::accounting::master_data {
namespace {

// Used for each failure of the list except an unreadable body, which is answered by the parser's
// own response.
Json stock_group_list_failure(std::string error) {
  Json failure = Json::object();
  failure["ok"] = false;
  failure["error"] = std::move(error);
  return failure;
}

http_api::Response stock_group_direct_failure(std::string_view handler, std::string_view failure) {
  return http_api::error_envelope(500, fmt::format("/{} direct handler failed: {}", handler, failure));
}

}  // namespace

http_api::Response st_group_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                  const cloud_api::ArdenoApi& api) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  // A body that yields no credentials is not an error here: control falls through to the database.
  if (auto credentials = cloud_api::ardenoapi_credentials_from_json(*body)) {
    auto rows = cloud_api::api_master_data_fetch(api, cloud_api::stock_group_endpoints, *credentials);
    if (!rows) {
      return http_api::json_response(
          500, stock_group_list_failure(fmt::format("Fail to load Ardeno API stock groups. {}", rows.error().message)));
    }
    return http_api::json_response(200, Json(cloud_api::stock_group_rows(*rows)));
  }
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) {
    return http_api::json_response(settings.error().status, stock_group_list_failure(settings.error().message));
  }
  // stock_group_list opens its own connection from the settings it is given, which lets the
  // fallback be the one to call it.
  auto listed = ardenoacc_with_fallback(*settings, stock_group_list);
  if (!listed) {
    Json failure =
        stock_group_list_failure(fmt::format("Fail to load Ardeno Accounting stock groups. [{}]", settings->database));
    // The summary names the database and the cause goes into "detail", so a client can show the
    // one without the other.
    failure["detail"] = listed.error().message;
    return http_api::json_response(500, failure);
  }
  return http_api::json_response(200, *listed);
}

http_api::Response stock_group_save_handle(const http_api::HeaderList& headers, const Json& body,
                                           const AccountingLoginDefaults& login, const cloud_api::ArdenoApi& api) {
  // The flag alone selects the cloud. Once it is set, the request ends in this block and does not
  // fall back to the database, whatever fails.
  if (cloud_api::ardenoapi_enabled_exactly(body)) {
    // The cloud path has to check the edit itself, since the check inside stock_group_save_apply
    // covers the database path only. The same bad field therefore answers 400 here and 500 there.
    auto edit = stock_group_field_edit(body);
    if (!edit) return http_api::error_envelope(400, edit.error().message);
    // Missing credentials become empty ones and are passed on, so the outcome is still decided by
    // the cloud save.
    auto credentials = cloud_api::ardenoapi_credentials_from_json(body).value_or(cloud_api::ArdenoApiCredentials{});
    auto saved = cloud_api::stock_group_cloud_save(api, edit->code, edit->changes, credentials);
    if (!saved) return http_api::error_envelope(400, saved.error().message);
    return http_api::json_response(200, Json{{"status", "OK"}});
  }
  auto settings = ardenoacc_settings_from_headers(headers, login);
  if (!settings) return http_api::error_envelope(settings.error().status, settings.error().message);
  // The write is applied once with these settings, not through the connection fallback that the
  // list uses.
  auto saved = stock_group_save_apply(*settings, body);
  if (!saved) return stock_group_direct_failure("save_stock_group", saved.error().message);
  return http_api::json_response(200, *saved);
}

http_api::Response stock_group_clone_handle(const http_api::HeaderList& headers, const Json& body,
                                            const AccountingLoginDefaults& login) {
  // Refused before the headers are read, so a cloud request gets 501 even if it also carries
  // usable database settings.
  if (cloud_api::ardenoapi_enabled_exactly(body)) {
    return http_api::error_envelope(501, "Clone Stock Group requires a direct Ardeno Account connection; Ardeno API "
                                         "creation is not supported.");
  }
  auto settings = ardenoacc_settings_from_headers(headers, login);
  if (!settings) return http_api::error_envelope(settings.error().status, settings.error().message);
  auto cloned = stock_group_clone(*settings, body);
  if (!cloned) return stock_group_direct_failure("clone_stock_group", cloned.error().message);
  return http_api::json_response(200, *cloned);
}

}  // namespace vontrel::accounting::master_data
