#pragma once
// Reading a posting back: the header under the bill's number, exactly one
// receivable, and one detail row per bill line in both detail tables. Run
// on the posting transaction before its commit (a failure rolls the
// posting back), or, after a commit whose answer was lost, in a transaction
// of its own that the caller always rolls back; the check never writes.
// Also the counts by document number that the posting takes before it
// writes.
#include <cstdint>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

// The answer of a verified posting: {status "Posted", docNo, table, dockey,
// verified, slDetailCount, arDetailCount, database}. The detail rows are
// one per line of the request; with `lines_as_standing` (a void of the
// other kind the books held for the bill, whose lines are its own), as
// many in the receivable as in the header.
Result<Json> post_verification(Transaction& transaction, const BillDocumentSet& documents,
                               const BillPostingRequest& request, const AccountingDbSettings& settings,
                               bool lines_as_standing = false);

Result<std::int64_t> document_count_by_docno(Transaction& transaction, std::string_view table,
                                             std::string_view bill_no);

// Whether a cash sale, sales return or receivable already carries the number.
Result<bool> document_counts_query(Transaction& transaction, std::string_view bill_no);

}  // namespace vontrel::accounting::bill_posting
