#pragma once
// The pick lists that a request may ask to read from the accounting cloud
// API instead of the accounting database (the body's "ardenoapi" with
// "enabled" true): the tax codes and the stock-group GL accounts, reshaped to
// the database lists' lower-case keys.
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/cloud_api/credentials.hpp"
#include "http_api/http_types.hpp"

namespace vontrel::accounting::master_data {

// 200 with the sales tax codes the API gives (tax types of sales only, rows
// with a code); 500 {"ok":false,"error":"Fail to load Ardeno API tax list. {}"}.
http_api::Response sltax_list_cloud_answer(const cloud_api::ArdenoApi& api,
                                           const cloud_api::ArdenoApiCredentials& credentials);
// 200 with the GL accounts that have a parent and no special type, sorted by
// code; 502 {"status":"error","error_message":...}.
http_api::Response st_group_acclist_cloud_answer(const cloud_api::ArdenoApi& api,
                                                 const cloud_api::ArdenoApiCredentials& credentials);

}  // namespace vontrel::accounting::master_data
