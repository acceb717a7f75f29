#pragma once
// The payments of a bill posted through the accounting cloud API as
// documents of their own, each knocked off against the bill's sale
// document: customer payments for a cash sale (only when it has two or more
// payments; a single one travels inside the cash sale), customer refunds for
// a return. Sent one after another; nothing is undone when one fails.
#include <string>

#include "accounting/bill_posting/request.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/cloud_api/cloud_document_kind.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// One payment or refund document for `row`, numbered `document_number`.
Json ardeno_api_payment_docs(const bill_posting::BillPostingRequest& bill, const bill_posting::BillPaymentRow& row,
                             const std::string& document_number, const CloudDocumentKind& kind);

// Posts the bill's payment documents in row order (none for a cancelled
// bill). A document the cloud refuses as a duplicate number already exists
// and is passed over, so a bill sent again posts only the payments that are
// still missing. The first other failure ends the call with its text.
Result<void> ardeno_api_payment_docs_post(const ArdenoApi& api, const bill_posting::BillPostingRequest& bill,
                                          const CloudDocumentKind& kind, const ArdenoApiCredentials& credentials);

}  // namespace vontrel::accounting::cloud_api
