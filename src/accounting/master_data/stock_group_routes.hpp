#pragma once
// The stock group routes: POST /st_group (the list), /save_stock_group (a
// change of fields) and /clone_stock_group (a copy under a new code). The
// list and the save read the cloud API when the body asks for it; the clone
// works only on the accounting database.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "http_api/http_types.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

http_api::Response st_group_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                  const cloud_api::ArdenoApi& api);

// Every outcome is an answer: {"status":"OK"} or the error envelope.
http_api::Response stock_group_save_handle(const http_api::HeaderList& headers, const Json& body,
                                           const AccountingLoginDefaults& login, const cloud_api::ArdenoApi& api);
http_api::Response stock_group_clone_handle(const http_api::HeaderList& headers, const Json& body,
                                            const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::master_data
