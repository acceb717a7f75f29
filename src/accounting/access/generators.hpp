#pragma once
// Generators named like their tables, created at the table's highest key
// when missing; the database version and what it says about the e-invoice
// columns; lookups in SY_REGISTRY rows.
#include <optional>
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

// Success when the generator exists or has been created (generator_sync).
Result<void> ardenoacc_generator_exists(Connection& connection, std::string_view generator,
                                        std::string_view key_column);
// Creates the generator at the highest key it would otherwise hand out
// again: the highest `key_column` of the table of the same name, and the
// highest key of every other table the generator is known to number (a
// document's generator also numbers its lines; GL_TRANS_ID numbers the
// journal groups of GL_TRANS). One transaction: nothing stays when a step
// fails.
Result<void> generator_sync(Connection& connection, std::string_view key_column, std::string_view generator);
// As generator_sync; without a key column only the known tables count, and
// a generator numbering none of them stands at 0.
Result<void> generator_create_at_max(Connection& connection, std::string_view generator,
                                     std::optional<std::string_view> key_column);

struct EinvoiceColumnNames {
  std::string uuid;
  std::string status;
  bool operator==(const EinvoiceColumnNames&) const = default;
};
// TA_UUID/TA_STATUS from version 229 on, else IRBM_UUID/IRBM_STATUS.
Result<EinvoiceColumnNames> ardenoacc_db_version_get(Connection& connection);

// RVALUE of the first row whose trimmed RNAME is exactly prefix + name.
std::string sy_registry_value_get(const JsonRows& rows, std::string_view prefix, std::string_view name);

}  // namespace vontrel::accounting
