#pragma once
// The document posting routes of the local HTTP API, all POST through the
// stock route frame: /fast_qoh_adjustment, /post_pq, /post_qt and
// /get_quotation.
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/stock_documents/route_frame.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::document_posting {

std::vector<stock_documents::StockRoute> document_posting_routes();

// `login` (the program's accounting login setting) must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login);

}  // namespace vontrel::accounting::document_posting
