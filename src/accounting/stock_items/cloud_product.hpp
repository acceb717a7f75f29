#pragma once
// The product list built from the accounting cloud API's stock item
// records instead of the database tables: the same batch as the change
// list, product records for each distinct item code and unit, with unit
// and barcode rows beside them, plus "sourceCount" and "method".
#include <string>
#include <string_view>
#include <vector>

#include "shared/json.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::stock_items {

// {rows, count, sourceCount, barcodes, prices: [], pricetags: [], uoms,
// serverEpoch, method: "ardenoapi"}. Records without a code, or with the
// code "-D", give nothing but count in sourceCount and serverEpoch.
Json product_from_cloud_build(const std::vector<Json>& records);

// One product record (32 keys: no udf_point) from a stock item record, one
// of its unit rows, the item code and the unit.
Json product_fields_from_cloud(const Json& item, const Json& row, std::string_view code, std::string_view uom);

// A copy of the first alias present in `first`, else in `second`; null.
Json json_value_any_of_two(const Json& first, const Json& second, shared::KeyList aliases);

// The unit fields of the first five records, for a refusal message:
// "A1: uom=PCS,unitcode=12 | ..." or "none".
std::string product_unit_sample_text(const std::vector<Json>& records);

}  // namespace vontrel::accounting::stock_items
