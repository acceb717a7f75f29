#pragma once
// One row of a stock item workbook into the accounting database: the item,
// one of its units, then the row's barcodes, categories and price tags, all
// in one transaction. The answer says whether the item was added, updated
// or skipped.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include <nlohmann/json.hpp>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

struct ItemRowContext {
  std::string code;  // trimmed, ASCII upper case
  std::string uom;   // trimmed, ASCII upper case
  const Json& body;
  Json item_fields;  // an object; STOCKGROUP is replaced by the resolved group
  Json uom_fields;   // an object
  std::string action = "updated";
  std::int64_t now_seconds = 0;  // LASTMODIFIED of the written item
};

// Checks the row, connects (with the alternates), makes sure of the key
// generators (a missing one is created outside the row's transaction) and
// applies the row. The answer is {"action": "added" | "updated" | "skipped"}.
Result<Json> excel_item_import_run(const accounting::AccountingDbSettings& settings, const Json& body,
                                   std::int64_t now_seconds);

// Begins a transaction, applies the row and commits; rolled back on failure.
Result<void> excel_items_import_tx(accounting::Connection& connection, ItemRowContext& row);

// The item, its unit and its lists on a connection inside its transaction.
Result<void> excel_item_import(accounting::Connection& connection, ItemRowContext& row);

}  // namespace vontrel::import_export
