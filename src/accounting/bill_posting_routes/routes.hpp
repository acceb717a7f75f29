#pragma once
// The bill posting routes of the local HTTP API: POST /post_bill,
// /post_missing_bill and /posting_capabilities. A bill goes straight into
// the accounting database, inside the posting batch its request names; the
// cloud API's bill posting is not part of this build, so a body that asks
// for it is refused with a clear text.
#include <optional>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/bill_posting/posting_batch.hpp"
#include "accounting/bill_posting/posting_sequence.hpp"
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
                                  const AccountingLoginDefaults& login,
                                  bill_posting::PostingBatchRegistry& batches);

// `login` and `batches` belong to the program and must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login,
                        bill_posting::PostingBatchRegistry& batches);

}  // namespace vontrel::accounting::bill_posting_routes
