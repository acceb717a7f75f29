#pragma once
// What the master-data list routes share: one fixed SELECT run under the
// connection fallback with the settings of the request's headers, and its
// outcome as the HTTP answer.
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/http_types.hpp"

namespace vontrel::accounting::master_data {

struct MasterDataQuery {
  std::string route_name;  // the path without its slash; failures name the route by it
  std::string sql;         // one SELECT without parameters
  bool wrap_rows = false;  // true: {"rows": [...], "count": n}; false: the row array
};

// 200 with the rows; the settings' refusal with its own status; 500 with
// {"status":"error","error_message":"{route} failed. [{database}]","detail":...}
// when every connection string failed.
http_api::Response ardenoacc_master_data_run(const http_api::HeaderList& headers, const MasterDataQuery& query,
                                             const AccountingLoginDefaults& login);
// The same, with settings already built.
http_api::Response master_data_answer(const AccountingDbSettings& settings, const MasterDataQuery& query);

// The answers of a list route whose statement failed, and of headers that
// give no usable settings.
http_api::Response master_data_failure(const AccountingDbSettings& settings, const std::string& route_name,
                                       const std::string& detail);
http_api::Response settings_refusal(const SettingsFailure& failure);

}  // namespace vontrel::accounting::master_data
