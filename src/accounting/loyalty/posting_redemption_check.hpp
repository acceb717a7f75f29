#pragma once
// The redemption checks a bill passes before it is posted: inside the
// posting transaction (points figures, member lock, every voucher judged),
// and before a posting through the accounting cloud API, which cannot lock
// a member and so refuses every redemption.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/bill_posting/points_vouchers.hpp"
#include "accounting/bill_posting/request.hpp"
#include "accounting/access/statement_batch.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// The line sets of the bill posting, used here to find the bill amount the
// vouchers are judged against.
using bill_posting::rows_sum_by_upper_key;
using bill_posting::rows_text_collect;

// The first step of writing a bill: the points its vouchers cost the
// member, or the refusal. Takes the member lock (held until the posting
// transaction ends) whenever the bill redeems points or vouchers.
Result<double> point_redemption_check(PostingStatementBatch& batch, const bill_posting::BillPostingRequest& bill);
// Whether the check takes the member lock for the bill: a bill that is not
// cancelled and redeems vouchers or points (a value the check refuses
// counted as one that does).
bool point_redemption_locks_member(const bill_posting::BillPostingRequest& bill);

// The refusal for a bill that redeems points or vouchers through a back end
// that cannot check and debit them in one transaction.
Result<void> cloud_posting_redemption_reject(const bill_posting::BillPostingRequest& bill, std::string_view back_end);

}  // namespace vontrel::accounting::loyalty
