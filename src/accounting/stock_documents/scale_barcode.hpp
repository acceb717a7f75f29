#pragma once
// The stock item and unit a weighing-scale barcode stands for, with the
// scale mode of its department, from the scale set-up tables. The caller
// takes department, sequence number and code length out of the barcode.
#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// Body {"seq", "department", "codeLength"} -> {"status": 0, "found": true,
// "scaleMode", "product", "uom"} from the first set-up row, or
// {"status": 0, "found": false}. Read under the read fallback.
Result<Json> scale_barcode_item_lookup(const AccountingDbSettings& settings, const Json& body);

}  // namespace vontrel::accounting::stock_documents
