#pragma once
// One barcode of an item and unit (/new_barcode), and the removal of a
// barcode whichever item holds it (/delete_barcode). ItemWriteReply
// answers: 0 done (a barcode that is not there counts as removed), 1 a
// required field missing, 2 a statement that changed nothing, 3 a barcode
// already held by any item. Connection and statement failures are texts.
#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

Result<Json> item_barcode_insert(const AccountingDbSettings& settings, const Json& request);
Result<Json> item_barcode_delete(const AccountingDbSettings& settings, const Json& request);

Result<Json> new_barcode_with_fallback(const AccountingDbSettings& settings, const Json& request);
Result<Json> delete_barcode_with_fallback(const AccountingDbSettings& settings, const Json& request);

}  // namespace vontrel::accounting::stock_items
