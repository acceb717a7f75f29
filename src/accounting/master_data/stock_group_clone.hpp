#pragma once
// A new stock group as a copy of an existing one: its own code and
// description, every other setting taken from the source row by one
// INSERT ... SELECT, checked before and counted after in one transaction.
#include <cstdint>
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

struct StockGroupClone {
  std::string code;         // trimmed, upper case
  std::string statement;    // placeholders: new code, description, source
  std::string description;  // trimmed
  std::string source;       // trimmed, as given
};

// The copy statement for the connected table; the lengths are the byte
// lengths of the new code and description.
Result<std::string> stock_group_clone_sql(const TableColumns& group, std::size_t code_length,
                                          std::size_t description_length);

// The copy must have inserted exactly one row, and one row must now carry
// the new code.
Result<void> stock_group_clone_verify(std::uint64_t inserted, std::int64_t with_new_code);

Result<void> stock_group_clone_insert(Connection& connection, const StockGroupClone& clone);

// {"sourceCode", "code", "description"} -> {"status":"OK","code","description"}.
Result<Json> stock_group_clone(const AccountingDbSettings& settings, const Json& request);

}  // namespace vontrel::accounting::master_data
