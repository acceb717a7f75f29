/*
 * Decides by exact table and column name whether a column refers to a stock item. Some column
 * names count in any table except ST_ITEM, while others, such as CODE, are too general and count
 * only in the tables that relate items to each other. The CODE of an item's own detail tables is
 * left out of both checks, since it would make an item appear to be in use by itself.
 */
#include "accounting/stock_items/item_reference_columns.hpp"

#include <algorithm>
#include <array>

namespace vontrel::accounting::stock_items {

namespace {

constexpr std::array<std::string_view, 13> item_code_column_names = {
    "PRODUCT",     "SUBITEM",     "ALTITEM",     "BOMITEM",     "ITEMCODE",     "FREEITEM",     "MATERIAL",
    "FREEPRODUCT", "DISCPRODUCT", "ALTITEMCODE", "BOMITEMCODE", "MATERIALCODE", "COMPONENTCODE"};
constexpr std::array<std::string_view, 3> item_relation_tables = {"ST_ITEM_ALT", "ST_ITEM_BOM", "ST_ITEM_MATRIX"};
constexpr std::array<std::string_view, 4> item_relation_columns = {"CODE", "SUBCODE", "ALTCODE", "MATRIXCODE"};

template <std::size_t N>
bool reference_name_in(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool item_detail_owner_column(std::string_view table, std::string_view column) {
  return column == "CODE" && reference_name_in(item_detail_tables, table);
}

}  // namespace

bool item_reference_column(std::string_view table, std::string_view column) {
  if (table == "ST_ITEM") return false;
  if (item_detail_owner_column(table, column)) return false;
  if (reference_name_in(item_code_column_names, column)) return true;
  // Both names must match: SUBCODE counts in ST_ITEM_BOM but not in SL_CSDTL.
  return reference_name_in(item_relation_tables, table) && reference_name_in(item_relation_columns, column);
}

bool item_foreign_key_counts(std::string_view table, std::string_view column) {
  return !item_detail_owner_column(table, column);
}

}  // namespace vontrel::accounting::stock_items
