#pragma once
// Lookups that the workbook imports share: a master code found or created,
// the stock group of an imported item, and the text of a failed statement.
// Everything runs on the caller's connection inside the caller's
// transaction, so what they create is committed or rolled back with the row.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// A code of a master table with a CODE column: an existing code (ignoring
// letter case) is accepted as it is; a missing one is inserted with CODE and
// DESCRIPTION the code and ISACTIVE true, as far as the table has them. A
// blank code: "{table} code is required". `table` is one of the program's
// own table names, never outside input.
// CODE equal to `code` (given in upper case) in any letter case, matched
// through the index on CODE rather than a scan of the table.
std::string import_code_match(std::string_view code);

Result<void> master_code_resolve(accounting::Connection& connection, std::string_view table, std::string_view code);

struct StockGroupChoice {
  std::string code;
  Json costing_method;
};

// With a name: the group of that code (ignoring letter case), or a new one
// of that name copying the ledger accounts and costing method of the first
// group by code. Without a name: DEFAULT (any letter case), else the first
// group by code. No group at all: "Create a Stock Group in Ardeno Account
// before importing items".
Result<StockGroupChoice> stock_group_default_get(accounting::Connection& connection,
                                                 const std::optional<std::string>& name);

// COSTINGMETHOD of a stock group row; 1 when absent or null.
Json stock_group_costing_method(const Json& group_row);

// The outcome of a statement run straight on the client: the count of
// changed rows, or the client's error text without the statement.
Result<std::uint64_t> result_error_text(Result<std::uint64_t> outcome);

}  // namespace vontrel::import_export
