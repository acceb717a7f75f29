#pragma once
// The product record: one stock item in one of its units of measure, as the
// front end's product list holds it. A flat object of 33 lower-case keys in
// a fixed order; an item with three units gives three records. Its units,
// barcodes and price rules travel beside the records, never inside them.
#include <cstdint>

#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// One record from a unit row of ST_ITEM_UOM and its item's ST_ITEM row
// (nullptr: no item row). Rows are keyed by upper-case column names; a
// column counts only when present and not null. Never fails.
Json product_record_from_row(const Json& unit_row, const Json* item_row);

// LASTMODIFIED as whole seconds: a number, or a text read as a decimal
// float, truncated toward zero into the signed 64-bit range; anything else
// (and unreadable text) 0.
std::int64_t lastmodified_integer(const Json* value);

// A signed integer as JSON: an unsigned number when not negative, so both
// print as plain digits.
Json json_integer(std::int64_t value);

}  // namespace vontrel::accounting::stock_items
