#pragma once
// Small operations on one item: removing a unit (/delete_item_uom),
// switching the item active or inactive (/activate_item) and listing its
// batches (/get_batch_list). A write that changes no row answers
// {"status": "error", "error_message": ...}; done is {"status": 0, ...}.
//
// A unit is removed together with its barcodes and price rules in one
// transaction; the item's base unit and a unit named as one of its default
// units are refused, since the item would be left without a unit to sell,
// count or buy in.
#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

Result<Json> item_uom_delete(const AccountingDbSettings& settings, const Json& request);
Result<Json> stock_item_activate(const AccountingDbSettings& settings, const Json& request);
// {"status": 0, "batchList": [AUTOKEY, CODE, DESCRIPTION, EXPDATE, ISACTIVE]}
Result<Json> item_batch_list(const AccountingDbSettings& settings, const Json& request);

}  // namespace vontrel::accounting::stock_items
