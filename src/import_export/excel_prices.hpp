#pragma once
// One row of a price workbook into the accounting database: a price rule of
// an item's unit, matched on its full key, or the reference cost or price of
// the unit for the reserved tags REFCOST and REFPRICE.
#include <cstdint>
#include <optional>
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// A row that passed the checks that need no database.
struct ExcelPriceRow {
  std::string code;  // trimmed, ASCII upper case
  std::string uom;   // empty: the item's base unit; after the import the stored spelling
  bool reference_price = false;
  std::string price_tag;
  std::optional<double> price;
  std::string company;
  double quantity = 0;
  std::string date_from;  // empty or "YYYY-MM-DD"
  std::string date_to;
  std::string discount;
  std::string note;
};

// The row checks, in order; the first failing one is the answer.
Result<ExcelPriceRow> excel_price_row_check(const Json& body);

// A date of the form year-month-day (one or two digits for month and day)
// as "YYYY-MM-DD"; none when the text is not a calendar date.
std::optional<std::string> price_rule_date_parse(std::string_view text);

// The condition that finds the rule with the row's full key.
std::string price_rule_match(const ExcelPriceRow& row);

// Checks, connects (with the alternates), prepares the key generator and
// imports; the answer is {"action", "uom"}.
Result<Json> excel_price_import(const accounting::AccountingDbSettings& settings, const Json& body,
                                std::int64_t now_seconds);

// The row's transaction. `row.uom` becomes the stored spelling; `action`
// becomes "added" when a rule was inserted.
Result<void> item_prices_import(accounting::Connection& connection, ExcelPriceRow& row, std::string& action,
                                std::int64_t now_seconds);

}  // namespace vontrel::import_export
