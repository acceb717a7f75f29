#pragma once
// The item editor's save (/save_stock_item): the item's columns, its unit
// rows (a renamed unit carries its new name into the item's barcodes,
// price rules and default units), removed batch links, and batches created
// or updated with their links; then the item's LASTMODIFIED stamp. Answer
// {"status": 0, "error_message": "", "lastmodified": <stamp or 0>}; a unit
// renamed onto a name the item already has is refused with {"status": 3,
// "error_message": "Item UOM already exists"} and nothing written; every
// other outcome is a failure text.
//
// One transaction: a failure anywhere, a failed rename of the unit's
// barcodes or price rules included, leaves the item as it was. A code that
// names no item is refused rather than answered as saved, and a save never
// rewrites an item's or a unit's CODE or key: the unit, barcode and price
// rows hang on the code and would be orphaned.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/stock_items/item_pictures.hpp"
#include "accounting/stock_items/udf_fields.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

Result<Json> stock_item_save(const AccountingDbSettings& settings, const Json& request, UdfFieldsOnce& udf_fields,
                             const EpochClock& clock = system_epoch_seconds);

Result<Json> save_stock_item_with_fallback(const AccountingDbSettings& settings, const Json& request,
                                           UdfFieldsOnce& udf_fields);

}  // namespace vontrel::accounting::stock_items
