#include "accounting/customers/routes.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounting/access/fallback.hpp"
#include "accounting/cloud_api/master_data_fetch.hpp"
#include "accounting/customers/cloud_customer_record.hpp"
#include "accounting/customers/customer_create.hpp"
#include "accounting/customers/customer_lookup.hpp"
#include "accounting/customers/customer_save.hpp"
#include "accounting/customers/sales_history.hpp"
#include "http_api/extract.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::customers {
namespace {

using Operation = std::function<Result<Json>(const AccountingDbSettings&, const Json&)>;

// The road of /new_customer, /save_customer and /sales_history: settings
// from the headers, the operation, a refusal answered as it is.
http_api::Response direct_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                std::string_view name, const Operation& operation) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) {
    return http_api::json_response(settings.error().status,
                                   Json{{"status", "error"}, {"error_message", settings.error().message}});
  }
  auto answer = operation(*settings, *body);
  if (!answer) {
    return http_api::json_response(
        500, Json{{"status", "error"},
                  {"error_message", fmt::format("/{} direct handler failed: {}", name, answer.error().message)}});
  }
  return http_api::json_response(200, *answer);
}

http_api::Response customer_list_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                       UdfDobColumn& udf_dob, const cloud_api::ArdenoApi& api) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  const CustomerListFilter filter = customer_list_filter(*body);
  if (auto credentials = cloud_api::ardenoapi_credentials_from_json(*body)) {
    auto records = cloud_api::api_master_data_fetch(api, cloud_api::customer_endpoints, *credentials);
    if (!records) {
      return http_api::json_response(
          500, Json{{"ok", false},
                    {"error", fmt::format("Fail to load Ardeno API customer list. {}", records.error().message)}});
    }
    return http_api::json_response(200, customer_api_records_filter(*records, filter));
  }
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) {
    return http_api::json_response(settings.error().status, Json{{"ok", false}, {"error", settings.error().message}});
  }
  auto list = ardenoacc_with_fallback(
      *settings, [&](const AccountingDbSettings& attempt) { return customer_list_query(attempt, filter, udf_dob); });
  if (!list) {
    return http_api::json_response(
        500, Json{{"ok", false},
                  {"error", fmt::format("Fail to load Ardeno Accounting customer list. [{}]", settings->database)},
                  {"detail", list.error().message}});
  }
  return http_api::json_response(200, *list);
}

http_api::Response find_customer_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                       UdfDobColumn& udf_dob) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  std::string code;
  if (body->is_object()) {
    if (auto member = body->find("code"); member != body->end() && member->is_string()) {
      code = std::string(shared::trim(member->get<std::string>()));
    }
  }
  if (code.empty()) return http_api::json_response(200, Json{{"status", 0}, {"found", false}});
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) {
    return http_api::json_response(settings.error().status,
                                   Json{{"status", "error"}, {"error_message", settings.error().message}});
  }
  bool credit_limit_only = false;
  if (auto member = body->find("creditLimitOnly"); member != body->end()) credit_limit_only = *member == Json(true);
  Result<Json> answer = credit_limit_only
                            ? customer_credit_limit_get(*settings, code)
                            : ardenoacc_with_fallback(*settings, [&](const AccountingDbSettings& attempt) {
                                return customer_find(attempt, code, udf_dob);
                              });
  if (!answer) {
    return http_api::json_response(
        500, Json{{"status", 10},
                  {"error_message", fmt::format("Fail to find Ardeno Accounting customer. [{}]", settings->database)},
                  {"detail", answer.error().message}});
  }
  return http_api::json_response(200, *answer);
}

}  // namespace

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, UdfDobColumn& udf_dob,
                        const cloud_api::ArdenoApi& api) {
  auto list = [&login, &udf_dob, &api](const http_api::Request& request) {
    return customer_list_route(request, login, udf_dob, api);
  };
  if (auto added = router.add("POST", "/customer_list", list); !added) return added;
  auto find = [&login, &udf_dob](const http_api::Request& request) {
    return find_customer_route(request, login, udf_dob);
  };
  if (auto added = router.add("POST", "/find_customer", find); !added) return added;
  auto create = [&login, &udf_dob](const http_api::Request& request) {
    return direct_route(request, login, "new_customer", [&udf_dob](const AccountingDbSettings& s, const Json& b) {
      return customer_new_task(s, b, udf_dob);
    });
  };
  if (auto added = router.add("POST", "/new_customer", create); !added) return added;
  auto save = [&login, &udf_dob](const http_api::Request& request) {
    return direct_route(request, login, "save_customer", [&udf_dob](const AccountingDbSettings& s, const Json& b) {
      return customer_save_task(s, b, udf_dob);
    });
  };
  if (auto added = router.add("POST", "/save_customer", save); !added) return added;
  auto history = [&login](const http_api::Request& request) {
    return direct_route(request, login, "sales_history", sales_history_search);
  };
  return router.add("POST", "/sales_history", history);
}

}  // namespace vontrel::accounting::customers
