#pragma once
// The master-data routes of the local HTTP API, all POST: the pick lists
// (/terms_list, /gl_acc_list, /st_locations, /payment_account_list,
// /sltax_list, /st_group_acclist, /st_projects), /get_sy_profile,
// /validate_supplier, /check_sl_cs_no_available, the stock locations,
// item templates, stock groups and price tags. Each builds its accounting
// settings from the x-ardenoacc-* headers (or, where the body asks for it,
// reads the cloud API) and answers JSON.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::master_data {

// `login` is the program's accounting login setting and `api` its cloud API
// client; both must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login,
                        const cloud_api::ArdenoApi& api);

}  // namespace vontrel::accounting::master_data
