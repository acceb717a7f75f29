#pragma once
// The product change list: the stock items changed since a moment (all of
// them without one), one product record per distinct item and unit, with
// the barcodes, price rules and units of the same items, the price tags
// changed since the same moment, and the epoch for the next call.
#include <cstdint>
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/stock_items/udf_fields.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

struct ProductListRequest {
  std::int64_t scale_mode = 1;           // 2 or more: also the scale item columns
  std::int64_t last_modified_after = 0;  // below 1: everything
  bool use_more_description = false;     // also DESCRIPTION3
};

// The request's readings: "scaleMode" an integer JSON number (1 otherwise),
// "lastModifiedAfter" an integer of 1 or more (0 otherwise),
// "useMoreDescription" only JSON true.
ProductListRequest product_list_request(const Json& body);

// {rows, count, barcodes, prices, pricetags, uoms, serverEpoch} as compact
// JSON text, written as the rows are read.
// "serverEpoch" is one second below the newest LASTMODIFIED seen, so a
// change written later within that same second is still above the next
// call's bound. Unit, barcode, price rule and price tag reads that fail
// fail the list, except that a table or column the database lacks counts
// as no rows for the barcodes, price rules and price tags.
Result<std::string> product_list_sync(const AccountingDbSettings& settings, const ProductListRequest& request,
                                      UdfFieldsOnce& udf_fields);

// The SELECTs of an unbounded list below scale mode on a database with
// UDF_POINT and UDF_TEMPLATETYPE, in the order they run: what a comparison
// with another client runs.
std::vector<std::string> product_list_selects();

// product_list_sync over the request's settings and each alternate.
Result<std::string> product_list_sync_with_fallback(const AccountingDbSettings& settings,
                                                    const ProductListRequest& request, UdfFieldsOnce& udf_fields);

}  // namespace vontrel::accounting::stock_items
