/*
 * Holds the fixed SELECT statements behind several master-data lists, and the routes that choose
 * between sources. The sltax_list and st_group_acclist routes look for cloud credentials in the
 * body and ask the cloud API when they find them, else the accounting database. The project list
 * uses the database alone, trying one table and then a second.
 */
#include "accounting/master_data/list_routes.hpp"

#include <fmt/format.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "accounting/master_data/cloud_choice.hpp"
#include "accounting/master_data/optional_table_select.hpp"
#include "http_api/extract.hpp"

namespace vontrel::accounting::master_data {

// The subquery repeats the same default term on each row, and FIRST 1 keeps it to the single value
// a scalar subquery may return. Without a matching registry row the column is null.
const MasterDataQuery terms_list_query{
    "terms_list",
    "SELECT CAST(t.CODE AS VARCHAR(40)) AS code, (SELECT FIRST 1 CAST(RVALUE AS VARCHAR(40)) FROM SY_REGISTRY "
    "WHERE RNAME='DefaultCustomerCreditTerm') AS default_credit_term FROM TERMS t ORDER BY t.CODE",
    false};
const MasterDataQuery gl_acc_list_query{"gl_acc_list", "SELECT CODE FROM GL_ACC ORDER BY CODE", false};
const MasterDataQuery st_locations_query{
    "st_locations",
    "SELECT CAST(CODE AS VARCHAR(40)) AS code, CAST(DESCRIPTION AS VARCHAR(400)) AS description FROM ST_LOCATION "
    "WHERE ISACTIVE=true ORDER BY CODE",
    false};
const MasterDataQuery payment_account_list_query{
    "payment_account_list",
    "SELECT code, description FROM gl_acc WHERE (SPECIALACCTYPE='BA' OR SPECIALACCTYPE='CH') AND ACCTYPE='CA'", true};
const MasterDataQuery sltax_list_query{
    "sltax_list",
    "SELECT code,description,taxrate,isdefault,taxinclusive FROM TAX WHERE TAXTYPE = 1074921473 OR TAXTYPE = "
    "1074921474 OR TAXTYPE = 1879179264",
    false};
// Rows with a NULL in SPECIALACCTYPE or PARENT are left out too, since a comparison with NULL is
// not true.
const MasterDataQuery st_group_acclist_query{
    "st_group_acclist", "SELECT code, description FROM GL_ACC WHERE SPECIALACCTYPE = '' AND PARENT != -1 ORDER BY code",
    false};

namespace {

// Both project statements return the same two column names, so a client cannot tell which table
// answered.
constexpr const char* project_sql =
    "SELECT CAST(CODE AS VARCHAR(40)) AS code, CAST(DESCRIPTION AS VARCHAR(400)) AS description FROM PROJECT "
    "WHERE ISACTIVE=true ORDER BY CODE";
constexpr const char* jm_project_sql =
    "SELECT CAST(CODE AS VARCHAR(40)) AS code, CAST(DESCRIPTION AS VARCHAR(400)) AS description FROM JM_PROJECT "
    "WHERE ISACTIVE=true ORDER BY CODE";

}  // namespace

// An unreadable body is refused here, whereas st_group_acclist_route goes on to the database.
http_api::Response sltax_list_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                    const cloud_api::ArdenoApi& api) {
  auto body = http_api::json_value_body(request);
  if (!body) return std::move(body.error());
  if (auto credentials = cloud_api::ardenoapi_credentials_from_json(*body)) {
    return sltax_list_cloud_answer(api, *credentials);
  }
  return ardenoacc_master_data_run(request.headers, sltax_list_query, login);
}

http_api::Response st_group_acclist_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                          const cloud_api::ArdenoApi& api) {
  // A missing or unreadable body asks for nothing: the database answers.
  auto body = http_api::json_value_body(request);
  if (body) {
    if (auto credentials = cloud_api::ardenoapi_credentials_from_json(*body)) {
      return st_group_acclist_cloud_answer(api, *credentials);
    }
  }
  return ardenoacc_master_data_run(request.headers, st_group_acclist_query, login);
}

// Each lookup ends in one of three ways: an error stops the request, rows are answered at once,
// and an absent result moves on to the next step.
http_api::Response st_projects_answer(const AccountingDbSettings& settings) {
  const std::vector<std::string> columns = {"CODE", "DESCRIPTION", "ISACTIVE"};
  auto projects = select_if_present(settings, "st_projects", project_sql, "PROJECT", columns);
  if (!projects) return master_data_failure(settings, "st_projects", projects.error().message);
  if (projects->rows) return http_api::json_response(200, *projects->rows);
  // Logged now because the next lookup overwrites projects and the reason with it.
  std::fprintf(stderr, "st_projects PROJECT query failed, trying JM_PROJECT: %s\n", projects->absent_reason.c_str());

  projects = select_if_present(settings, "st_projects", jm_project_sql, "JM_PROJECT", columns);
  if (!projects) return master_data_failure(settings, "st_projects", projects.error().message);
  if (projects->rows) return http_api::json_response(200, *projects->rows);
  std::fprintf(stderr, "st_projects optional query failed: %s\n", projects->absent_reason.c_str());
  // Having neither table is not an error: the client gets 200 with an empty list.
  return http_api::json_response(200, Json::array());
}

http_api::Response st_projects_route(const http_api::Request& request, const AccountingLoginDefaults& login) {
  auto settings = ardenoacc_settings_from_headers(request.headers, login);
  if (!settings) return settings_refusal(settings.error());
  return st_projects_answer(*settings);
}

}  // namespace vontrel::accounting::master_data
