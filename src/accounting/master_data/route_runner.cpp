/*
 * Runs a fixed SELECT for a list route and turns the outcome into an HTTP answer. Settings are
 * built from the request headers first, and a refusal there ends the request with its own status
 * before any query is tried. The query then runs under the connection fallback, and its rows or
 * its error become the 200 or the 500. A caller that already holds settings can enter at the
 * second step.
 */
#include "accounting/master_data/route_runner.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"

namespace vontrel::accounting::master_data {

http_api::Response settings_refusal(const SettingsFailure& failure) {
  return http_api::error_envelope(failure.status, failure.message);
}

http_api::Response master_data_failure(const AccountingDbSettings& settings, const std::string& route_name,
                                       const std::string& detail) {
  Json body = Json::object();
  body["status"] = "error";
  body["error_message"] = fmt::format("{} failed. [{}]", route_name, settings.database);
  body["detail"] = detail;
  return http_api::json_response(500, body);
}

http_api::Response master_data_answer(const AccountingDbSettings& settings, const MasterDataQuery& query) {
  auto rows = ardenoacc_select_with_fallback(settings, query.route_name, query.sql);
  if (!rows) return master_data_failure(settings, query.route_name, rows.error().message);
  if (!query.wrap_rows) return http_api::json_response(200, *rows);
  // Taken before the rows are moved into the body, because the moved-from value no longer has a
  // dependable size.
  const std::size_t count = rows->size();
  Json body = Json::object();
  body["rows"] = std::move(*rows);
  body["count"] = count;
  return http_api::json_response(200, body);
}

http_api::Response ardenoacc_master_data_run(const http_api::HeaderList& headers, const MasterDataQuery& query,
                                             const AccountingLoginDefaults& login) {
  auto settings = ardenoacc_settings_from_headers(headers, login);
  if (!settings) return settings_refusal(settings.error());
  return master_data_answer(*settings, query);
}

}  // namespace vontrel::accounting::master_data
