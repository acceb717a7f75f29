#pragma once
// A POS bill posted through the accounting cloud API instead of the
// accounting database: the bill becomes one cash sale or sales credit note,
// then its payment or refund documents follow. A cancelled bill sent for
// re-posting is voided instead: its cloud document is looked up by number
// and updated with a PUT, the body kept in a debug file beside the local
// database. Every request is signed and logged by `ArdenoApi`; nothing here
// retries, and nothing posted is undone when a later step fails.
//
// Sending a bill again after a failure is safe: a sale document the cloud
// refuses as a duplicate number is looked up and the bill continues with
// its payment documents, each of which is posted once (a duplicate payment
// number is passed over).
//
// Blocking: runs on the posting route's blocking task; requests go one
// after another. No lock is taken: the cloud's answers decide between two
// calls for one bill.
#include <filesystem>
#include <string>

#include "accounting/bill_posting/request.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// The posting reply for the bill posting body, or the failure text.
Result<Json> ardeno_api_bill_post(const ArdenoApi& api, const Json& body);

// The void body of a cancelled bill for the document the lookup found.
Json ardeno_api_doc_result(const bill_posting::BillPostingRequest& bill, const Json& found);

// Writes `value` as indented JSON to `folder`/`file_name` (creating the
// folder, replacing the file) and gives the full path as text.
Result<std::string> debug_json_write(const std::filesystem::path& folder, const std::string& file_name,
                                     const Json& value);

}  // namespace vontrel::accounting::cloud_api
