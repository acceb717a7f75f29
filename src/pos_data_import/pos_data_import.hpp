#pragma once
// POST /import_ardenoacc_pos_data: one POS data set read from the
// accounting database per request and answered as the table readers give
// it. Nothing is written to either database.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::pos_data_import {

// The data set named `type` ("touch_panel", "stock_group_disc",
// "mixnmatch", "buy1free1", exactly). Failures: "Unsupported import
// dataset" before any connection, the connection's text, or the reader's.
Result<Json> ardenoacc_pos_data_import(const AccountingDbSettings& settings, std::string_view type);

// `login` must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::pos_data_import
