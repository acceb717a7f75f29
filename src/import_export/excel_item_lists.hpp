#pragma once
// The lists of one stock item row: barcodes of the unit, the item's
// categories and the unit's price-tag prices, written inside the row's
// transaction after the item and its unit.
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// True when a row's CODE or UOM differs from `code` or `uom` (ASCII case
// ignored); false for an empty list.
bool rows_have_other_code_uom(const accounting::JsonRows& rows, std::string_view code, std::string_view uom);

// The condition of the plain price-tag rule of the item and unit: no
// customer, dates, quantity break or discount; the tag compared exactly.
std::string item_price_tag_match(std::string_view code, std::string_view uom, std::string_view tag);

// Barcodes, then categories, then price tags, in array order; the first
// failure ends the row. `code` and `uom` are already trimmed and upper-cased.
Result<void> excel_item_lists_apply(accounting::Connection& connection, const std::string& code, const std::string& uom,
                                    const Json& body, const Json& uom_fields);

}  // namespace vontrel::import_export
