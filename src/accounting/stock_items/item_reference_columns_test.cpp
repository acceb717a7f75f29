/*
 * Checks both column rules against one table of names, because they differ on many columns: a
 * foreign key counts unless it is the CODE of a detail table, while the rule by name accepts just
 * the known item columns.
 */
#include "accounting/stock_items/item_reference_columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vontrel::accounting::stock_items {
namespace {

struct ColumnCase {
  std::string table;
  std::string column;
  bool by_name;      // item_reference_column
  bool foreign_key;  // item_foreign_key_counts
};

TEST(ItemReferenceColumns, WhichColumnsHoldItemCodes) {
  // The last two rows hold lower-case names and pin down the exact comparison: itemcode is not
  // found by name, and st_item_uom is not recognised as a detail table, so its CODE counts as a
  // foreign key.
  const std::vector<ColumnCase> cases = {
      {"SL_CSDTL", "ITEMCODE", true, true},
      {"ST_TR", "ITEMCODE", true, true},
      {"ST_ITEM", "CODE", false, true},
      {"ST_ITEM", "ITEMCODE", false, true},
      {"ST_ITEM_UOM", "CODE", false, false},
      {"ST_ITEM_BARCODE", "CODE", false, false},
      {"ST_ITEM_CATEGORY", "CODE", false, false},
      {"ST_ITEM_COMPANY", "CODE", false, false},
      {"ST_ITEM_PRICE", "CODE", false, false},
      {"ST_ITEM_UOM", "UOM", false, true},
      {"ST_ITEM_PRICE", "FREEPRODUCT", true, true},
      {"ST_ITEM_BOM", "SUBCODE", true, true},
      {"ST_ITEM_BOM", "CODE", true, true},
      {"ST_ITEM_MATRIX", "MATRIXCODE", true, true},
      {"ST_ITEM_ALT", "ALTCODE", true, true},
      {"SL_CSDTL", "SUBCODE", false, true},
      {"AR_CUSTOMER", "CODE", false, true},
      {"SCALE_DT", "PRODUCT", true, true},
      {"PH_PIDTL", "COMPONENTCODE", true, true},
      {"SL_CSDTL", "itemcode", false, true},
      {"st_item_uom", "CODE", false, true},
  };
  for (const ColumnCase& c : cases) {
    // The message names the pair, since one loop covers all the cases.
    EXPECT_EQ(item_reference_column(c.table, c.column), c.by_name) << c.table << "." << c.column;
    EXPECT_EQ(item_foreign_key_counts(c.table, c.column), c.foreign_key) << c.table << "." << c.column;
  }
}

}  // namespace
}  // namespace vontrel::accounting::stock_items
