#pragma once
// One stock item for the item screen, asked by its code or by a barcode:
// the ST_ITEM row with the optional columns the database has, its units
// (base unit first), barcodes and price rules. Reads only, apart from the
// program's user-defined columns that it first makes sure of.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/stock_items/udf_fields.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// {"status": 0, "item": row or null, "uoms", "barcodes", "prices"}. The
// code (trimmed) matches exactly or ignoring letter case; `barcode_first`
// tries it as a barcode before the code, otherwise a barcode is tried only
// when no code matched. A failed price rule read gives empty "prices".
// Failure: "Missing VONTREL_STOCK_CODE", the connection's text, a probe's
// text or "{} | SQL: {}".
Result<Json> stock_item_get(const AccountingDbSettings& settings, std::string_view code, bool barcode_first,
                            UdfFieldsOnce& udf_fields);

// stock_item_get over the request's settings and each alternate connection
// string; an answer without an item is a result.
Result<Json> stock_item_get_with_fallback(const AccountingDbSettings& settings, std::string_view code,
                                          bool barcode_first, UdfFieldsOnce& udf_fields);

}  // namespace vontrel::accounting::stock_items
