#pragma once
// A new stock item with its base unit (/new_item), and a further unit of
// an item (/new_item_uom). Refusals are ItemWriteReply answers
// {"status", "error_message"[, "dockey"]}: 1 missing code or unit, 3 code
// or unit taken, 5 and 6 a statement that wrote no row. Connection and
// statement failures are failure texts.
//
// The item and its base unit are written in one transaction: a refused or
// failed unit leaves no item behind, so the code stays free for a retry.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/stock_items/item_pictures.hpp"
#include "accounting/stock_items/udf_fields.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

Result<Json> stock_item_insert(const AccountingDbSettings& settings, const Json& request, UdfFieldsOnce& udf_fields,
                               const EpochClock& clock = system_epoch_seconds);

// On the caller's connection (and its transaction, when one is open).
Result<Json> item_uom_insert(Connection& connection, const Json& request, bool base);

// Under the connect-only fallback: another database is tried only while
// no connection was made.
Result<Json> new_item_with_fallback(const AccountingDbSettings& settings, const Json& request,
                                    UdfFieldsOnce& udf_fields);
Result<Json> new_item_uom_with_fallback(const AccountingDbSettings& settings, const Json& request);

}  // namespace vontrel::accounting::stock_items
