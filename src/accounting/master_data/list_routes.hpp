#pragma once
// The seven master-data pick lists of the front end, each one fixed
// statement: credit terms, GL accounts, stock locations, payment accounts,
// sales tax codes, stock-group accounts and projects.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/master_data/route_runner.hpp"
#include "http_api/http_types.hpp"

namespace vontrel::accounting::master_data {

extern const MasterDataQuery terms_list_query;
extern const MasterDataQuery gl_acc_list_query;
extern const MasterDataQuery st_locations_query;
extern const MasterDataQuery payment_account_list_query;
extern const MasterDataQuery sltax_list_query;
extern const MasterDataQuery st_group_acclist_query;

// /sltax_list: a JSON body is required; one that asks for the cloud API is
// answered from it.
http_api::Response sltax_list_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                    const cloud_api::ArdenoApi& api);
// /st_group_acclist: an optional JSON body; one that asks for the cloud API
// is answered from it.
http_api::Response st_group_acclist_route(const http_api::Request& request, const AccountingLoginDefaults& login,
                                          const cloud_api::ArdenoApi& api);

// /st_projects: PROJECT, else JM_PROJECT where PROJECT is absent, else [].
http_api::Response st_projects_answer(const AccountingDbSettings& settings);
http_api::Response st_projects_route(const http_api::Request& request, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::master_data
