#pragma once
// The stock routes of the local HTTP API, all POST: /stock_card,
// /stock_balance_detail_all, /get_serial_list, /find_serial_number,
// /check_serial_number, /scale_barcode_lookup and /st_category. Each builds
// its accounting settings from the x-ardenoacc-* headers and answers JSON.
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/stock_documents/route_frame.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::stock_documents {

// The read-only stock routes as frame routes.
std::vector<StockRoute> stock_query_routes();

// `login` (the program's accounting login setting) and `api` (the cloud API
// client, for /st_category) must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login,
                        const cloud_api::ArdenoApi& api);

}  // namespace vontrel::accounting::stock_documents
