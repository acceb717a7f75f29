/*
 * Fetches tax codes or GL accounts from the cloud API and sends them as a JSON array. Both answers
 * follow the same path: fetch the raw rows, turn a failed fetch into an error response at once,
 * then shape the rows and wrap them with status 200.
 */
#include "accounting/master_data/cloud_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/cloud_api/row_shapers.hpp"
#include "records/row_ordering.hpp"

namespace vontrel::accounting::master_data {
namespace {

constexpr std::array<std::int64_t, 3> sales_tax_types{1074921473, 1074921474, 1879179264};

}  // namespace

http_api::Response sltax_list_cloud_answer(const cloud_api::ArdenoApi& api,
                                           const cloud_api::ArdenoApiCredentials& credentials) {
  auto rows = cloud_api::api_master_data_fetch(api, cloud_api::tax_endpoints, credentials);
  if (!rows) {
    // Built by hand because this list reports failures under ok and error, not in the status
    // envelope that the accounts answer uses.
    Json answer = Json::object();
    answer["ok"] = false;
    answer["error"] = fmt::format("Fail to load Ardeno API tax list. {}", rows.error().message);
    return http_api::json_response(500, answer);
  }
  return http_api::json_response(200, Json(cloud_api::tax_code_rows(*rows, sales_tax_types)));
}

http_api::Response st_group_acclist_cloud_answer(const cloud_api::ArdenoApi& api,
                                                 const cloud_api::ArdenoApiCredentials& credentials) {
  auto rows = cloud_api::api_master_data_fetch(api, cloud_api::account_endpoints, credentials);
  if (!rows) return http_api::error_envelope(502, rows.error().message);
  std::vector<Json> accounts = cloud_api::stock_group_gl_account_rows(*rows);
  // Sorting follows the shaping, so only the accounts kept for the answer are ordered.
  records::sort_rows_by_code(accounts);
  return http_api::json_response(200, Json(accounts));
}

}  // namespace vontrel::accounting::master_data
