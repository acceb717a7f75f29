#pragma once
// The stock items library, in the order an item flows through it.
// Open first: product_record.hpp, then this file.
//   routes (this file): every route, each on the stock route frame
//   product_record, product_change_list (its rows read through
//   product_list_rows, its unit rows handed over in product_unit_parts),
//   record_matching: items read
//   cloud_product, cloud_product_list, cloud_item_lookup: the same through
//   the cloud API
//   item_lookup, item_pictures: one item for the item screen
//   item_keys, item_insert, item_save, item_barcodes, item_price_rules,
//   item_units, item_write_reply: the item writes
//   item_code_usage, item_reference_columns: where a code is used, and the
//   item's deletion
//   udf_fields, scale_items: the program's own columns and marks
//
// The stock item routes of the local HTTP API, all POST: the reads
// (/get_stock_item, /product_list, /get_batch_list, /get_stock_item_picture,
// /sync_stock_item_pictures, /check_item_code_usage), the writes (/new_item,
// /new_item_uom, /new_barcode, /delete_barcode, /delete_item_uom,
// /save_stock_item, /activate_item, the three price rule routes,
// /delete_item_code), /ensure_udf_fields and the scale item routes.
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "accounting/stock_documents/route_frame.hpp"
#include "accounting/stock_items/udf_fields.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::stock_items {

// The routes that run in the stock route frame; `udf_fields` must outlive
// them. /product_list runs in it only when the body asks for no cloud API.
std::vector<stock_documents::StockRoute> stock_item_routes(UdfFieldsOnce& udf_fields);

// /product_list: through the cloud API when the body carries enabled
// credentials (the connection headers are then not read), else the stock
// route frame's steps, answered with the list's text as it was written.
http_api::Response product_list_answer(const http_api::Request& request, const AccountingLoginDefaults& login,
                                       UdfFieldsOnce& udf_fields, const cloud_api::ArdenoApi& api);

// /ensure_udf_fields reads no body: the headers, then a fresh report on
// every call, answered 200 when it is ok and 500 when it is not.
http_api::Response ensure_udf_fields_answer(const http_api::Request& request, const AccountingLoginDefaults& login);

// `login`, `udf_fields` (the program's memory of databases whose columns
// are in order) and `api` must outlive the router.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, UdfFieldsOnce& udf_fields,
                        const cloud_api::ArdenoApi& api);

}  // namespace vontrel::accounting::stock_items
