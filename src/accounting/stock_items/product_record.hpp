#pragma once
// The product record: one stock item in one of its units of measure, as the
// front end's product list holds it. A flat object of 33 lower-case keys in
// a fixed order; an item with three units gives three records. Its units,
// barcodes and price rules travel beside the records, never inside them.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// One record from a unit row of ST_ITEM_UOM and its item's ST_ITEM row
// (nullptr: no item row). Rows are keyed by upper-case column names; a
// column counts only when present and not null. Never fails.
Json product_record_from_row(const Json& unit_row, const Json* item_row);

// The record's layout: each field in order, with where its value comes
// from. Both the record above and the product list's writer follow it.
enum class RecordSource {
  product,       // the unit's CODE as text, else the item's
  uom,           // the unit's UOM as text
  value,         // the first of `columns` present and not null, copied; else null (or 0)
  flag,          // the first column read as a flag; absent or null false
  lastmodified,  // the first column as whole seconds (lastmodified_integer)
};
enum class RecordSide { unit, item };
struct RecordField {
  std::string_view key;
  RecordSource source;
  RecordSide side;
  std::array<std::string_view, 4> columns;  // an empty name ends the list
  bool zero_when_absent;                    // a value field's fallback is 0, not null
};
std::span<const RecordField> product_record_fields();

// The value of a flag field's column (present and not null).
bool record_flag_value(const Json& value);

// A field's text the way a record reads CODE and UOM: text trimmed, a
// boolean "true"/"false", a number as the JSON writer writes it, else "".
std::string record_text_value(const Json* value);

// LASTMODIFIED as whole seconds: a number, or a text read as a decimal
// float, truncated toward zero into the signed 64-bit range; anything else
// (and unreadable text) 0.
std::int64_t lastmodified_integer(const Json* value);

// A signed integer as JSON: an unsigned number when not negative, so both
// print as plain digits.
Json json_integer(std::int64_t value);

}  // namespace vontrel::accounting::stock_items
