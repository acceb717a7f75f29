#pragma once
// The member's side of the customer record: membership renewal on the
// billing branch (/renew_membership), the member's point movements with the
// day the customer was created (/member_history) and the member's cash
// sales (/member_sales_history).
#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// Sets (or clears) AR_CUSTOMERBRANCH.EXPIREDATE of the member's billing
// branch. With "previousExpiredate" in the request the UPDATE is a
// compare-and-set: it changes a row only while the stored expiry still
// equals that value or already equals the new one. Every write is counted
// back inside the transaction and once more after the commit.
// {"status":0,"verified":true,"updatedRows":n,"table":"AR_CUSTOMERBRANCH",
//  "expiredate":"...","error_message":""}.
Result<Json> membership_renew(const AccountingDbSettings& settings, const Json& request);

// {"status":0,"rows":[...],"startDate":...}: the member's SL_PT rows that
// are not cancelled, and cancelled ones only when they come from a cash sale.
Result<Json> member_history_get(const AccountingDbSettings& settings, const Json& request);

// {"status":0,"rows":[...]}: the member's cash sales that are not cancelled,
// oldest first.
Result<Json> customer_cash_sales_list(const AccountingDbSettings& settings, const Json& request);

}  // namespace vontrel::accounting::loyalty
