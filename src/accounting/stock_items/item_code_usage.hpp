#pragma once
// Where an item code is still used, and the deletion of an item nothing
// uses (/check_item_code_usage, /delete_item_code). A use is any column of
// a user table that holds item codes by name, or a column of a foreign key
// to ST_ITEM, other than the item's own barcode, price, unit, company and
// category rows, which go with the item. One transaction (table stability,
// no wait on locks) covers the schema reads, the search and the deletes;
// every failure rolls back.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

using TableColumn = std::pair<std::string, std::string>;

// {"status": "OK", "used", "usedIn", "deleted"[, "code"]}.
Result<Json> item_code_usage_delete(const AccountingDbSettings& settings, const Json& request, bool delete_unused);

// The uses "TABLE.COLUMN" of the code, by table then column; `columns` are
// every user table's columns, `foreign_keys` the columns of foreign keys to
// ST_ITEM.
Result<std::vector<std::string>> stock_item_code_check(std::string_view code, const std::vector<TableColumn>& columns,
                                                       const std::vector<TableColumn>& foreign_keys,
                                                       Connection& connection);

}  // namespace vontrel::accounting::stock_items
