#pragma once
// Which columns of the accounting database hold stock item codes, for the
// check that a code is no longer used before it is reused or its item
// deleted. Names are compared exactly, as the system tables give them.
#include <array>
#include <string_view>

namespace vontrel::accounting::stock_items {

// The item's own detail tables, whose CODE names the item they belong to;
// their rows go with the item, in this order.
inline constexpr std::array<std::string_view, 5> item_detail_tables = {
    "ST_ITEM_BARCODE", "ST_ITEM_PRICE", "ST_ITEM_UOM", "ST_ITEM_COMPANY", "ST_ITEM_CATEGORY"};

// A column found by its name: true when it holds item codes.
bool item_reference_column(std::string_view table, std::string_view column);

// A foreign-key column that references the stock item table: false for the
// CODE of the item's own detail tables, which only names their owner.
bool item_foreign_key_counts(std::string_view table, std::string_view column);

}  // namespace vontrel::accounting::stock_items
