#include "accounting/master_data/cloud_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/master_data_fetch.hpp"
#include "shared/json_flags.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::accounting::master_data {
namespace {

constexpr std::array<std::int64_t, 3> sales_tax_types{1074921473, 1074921474, 1879179264};

// The value of the first alias present (exact, then ignoring ASCII case), as
// it is; null when none is.
Json cloud_value_any(const Json& row, std::initializer_list<std::string_view> aliases) {
  for (std::string_view alias : aliases) {
    if (const Json* member = shared::find_member_exact_then_ignore_case(row, alias)) return *member;
  }
  return nullptr;
}

}  // namespace

http_api::Response sltax_list_cloud_answer(const cloud_api::ArdenoApi& api,
                                           const cloud_api::ArdenoApiCredentials& credentials) {
  auto rows = cloud_api::api_master_data_fetch(api, cloud_api::tax_endpoints, credentials);
  if (!rows) {
    Json answer = Json::object();
    answer["ok"] = false;
    answer["error"] = fmt::format("Fail to load Ardeno API tax list. {}", rows.error().message);
    return http_api::json_response(500, answer);
  }
  Json taxes = Json::array();
  for (const Json& row : *rows) {
    const auto tax_type = shared::json_int_any(row, {"taxtype", "tax_type"});
    if (tax_type && std::find(sales_tax_types.begin(), sales_tax_types.end(), *tax_type) == sales_tax_types.end())
      continue;
    Json tax = Json::object();
    tax["code"] = shared::json_text_any(row, {"code", "taxcode", "tax_code"});
    tax["description"] = shared::json_text_any(row, {"description", "desc", "name"});
    tax["taxrate"] = cloud_value_any(row, {"taxrate", "tax_rate", "rate"});
    tax["isdefault"] = shared::json_get_any_key(row, {"isdefault", "is_default", "default"}, false);
    tax["taxinclusive"] = shared::json_get_any_key(row, {"taxinclusive", "tax_inclusive", "inclusive"}, false);
    if (!tax["code"].get_ref<const std::string&>().empty()) taxes.push_back(std::move(tax));
  }
  return http_api::json_response(200, taxes);
}

http_api::Response st_group_acclist_cloud_answer(const cloud_api::ArdenoApi& api,
                                                 const cloud_api::ArdenoApiCredentials& credentials) {
  auto rows = cloud_api::api_master_data_fetch(api, cloud_api::account_endpoints, credentials);
  if (!rows) return http_api::error_envelope(502, rows.error().message);
  std::vector<Json> accounts;
  for (const Json& row : *rows) {
    if (!shared::json_text_any(row, {"specialacctype"}).empty()) continue;
    const auto parent = shared::json_int_any(row, {"parent"});
    if (!parent || *parent == -1) continue;
    Json account = Json::object();
    account["code"] = shared::json_text_any(row, {"code"});
    account["description"] = shared::json_text_any(row, {"description"});
    accounts.push_back(std::move(account));
  }
  std::stable_sort(accounts.begin(), accounts.end(), [](const Json& a, const Json& b) {
    return a["code"].get_ref<const std::string&>() < b["code"].get_ref<const std::string&>();
  });
  return http_api::json_response(200, Json(accounts));
}

}  // namespace vontrel::accounting::master_data
