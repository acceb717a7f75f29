#pragma once
// The bill posting routes of the local HTTP API: POST /post_bill,
// /post_missing_bill and /posting_capabilities. A bill goes straight into
// the accounting database, inside the posting batch its request names, or,
// when its body carries enabled cloud API keys (and asks for none of the
// database path's own checks), through the accounting cloud API.
#include <optional>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/bill_posting/posting_batch.hpp"
#include "accounting/bill_posting/posting_sequence.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting_routes {

// The posting composed with the loyalty checks, the member lock and the
// missing-customer insert.
bill_posting::BillPostingServices bill_posting_services();

// The body of /post_bill; /post_missing_bill runs it with onlyIfMissing set.
http_api::Response post_bill_body(const http_api::HeaderList& headers, const Json& body,
                                  const AccountingLoginDefaults& login, bill_posting::PostingBatchRegistry& batches,
                                  const cloud_api::ArdenoApi& cloud);

// `login`, `batches` and `cloud` belong to the program and must outlive the
// router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login,
                        bill_posting::PostingBatchRegistry& batches, const cloud_api::ArdenoApi& cloud);

}  // namespace vontrel::accounting::bill_posting_routes
