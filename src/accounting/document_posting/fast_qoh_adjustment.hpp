#pragma once
// The body of /fast_qoh_adjustment: the request read and checked, the
// item's description, unit and cost read, then the stock adjustment posted.
#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::document_posting {

// {"status": "posted", "docNo", "docKey", "qtyAdjust", "physicalQty"}.
// Tries the alternate connection strings only while no connection has been
// made: an attempt that connected is never repeated on another database.
// Refusals (read before connecting) are repeated once per attempt.
Result<Json> fast_qoh_adjustment_run(const AccountingDbSettings& settings, const Json& body);

}  // namespace vontrel::accounting::document_posting
