#pragma once
// A SELECT on a table that some accounting databases lack. Only a table or
// column that the database's own catalogue does not list counts as absent;
// every other failure (connection, lock, a broken statement) stays a
// failure, so a database that is merely unreachable never reads as empty.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::master_data {

struct OptionalTableRows {
  std::optional<Json> rows;   // the row array; none when the table or a column is absent
  std::string absent_reason;  // the statement's failure text when absent
};

// Runs `sql` under the connection fallback. When the statement fails on a
// connection, the catalogue decides: `table` missing, or lacking one of
// `columns` (upper case), gives the absent answer; otherwise the failure
// "{label}: {attempts joined with " | "}".
Result<OptionalTableRows> select_if_present(const AccountingDbSettings& settings, std::string_view label,
                                            std::string_view sql, std::string_view table,
                                            const std::vector<std::string>& columns);

}  // namespace vontrel::accounting::master_data
