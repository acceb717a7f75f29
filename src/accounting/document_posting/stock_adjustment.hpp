#pragma once
// One counted quantity on hand of one item at one location, posted as the
// difference to the book balance: the ST_AJ document (created, or raised by
// a further line when its number exists in any letter case), its ST_AJDTL
// line, the ST_TR movement, the item's BALSQTY and an ST_TR_CALC row, in
// one transaction on the caller's connection.
//
// The item's ST_ITEM row is locked before the balance is read and stays
// locked until the transaction ends, so two counts of one item run one after
// the other and the second sees the first one's movement.
#include <cstdint>
#include <string>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::document_posting {

struct StockAdjustmentInput {
  // Batch import: location and project must exist, and a count equal to the
  // balance posts nothing instead of failing.
  bool excel_import = false;
  std::string location;      // upper case
  std::string project;       // as sent, may be empty
  std::string balance_date;  // "%Y-%m-%d" or empty: movements up to and including that day
  std::string item_code;     // upper case
  double physical_qty = 0;
  std::string doc_no;    // upper case, 1 to 20 bytes
  double unit_cost = 0;  // not negative
  std::string posting_date;
  std::string remark;
  std::string description;
  std::string uom;
  double rate = 1;
};

struct StockAdjustmentPosted {
  double qty_adjust = 0;     // counted minus book balance
  std::int64_t doc_key = 0;  // 0 when nothing was written
};

// `cache` holds ST_AJ, ST_AJDTL and ST_TR (the caller checks); ST_TR_CALC
// and ST_ITEM.BALSQTY are written when the cache has them, and their
// failure then fails the adjustment. Everything is rolled back on failure.
Result<StockAdjustmentPosted> stock_adjustment_post(Connection& connection, const ColumnCache& cache,
                                                    const StockAdjustmentInput& input);

}  // namespace vontrel::accounting::document_posting
