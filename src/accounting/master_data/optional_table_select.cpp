/*
 * Runs a SELECT and, only when it fails, asks the catalogue over the same connection whether the
 * table or a needed column is absent. That one case becomes a successful result without rows; all
 * other failures stay errors. select_if_present passes select_attempt to the connection fallback
 * for each candidate and puts the label before the final error.
 */
#include "accounting/master_data/optional_table_select.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"

namespace vontrel::accounting::master_data {
namespace {

// Whether the catalogue lacks the table or one of the columns. A failing
// catalogue read decides nothing.
Result<bool> table_or_column_absent(Connection& connection, std::string_view table,
                                    const std::vector<std::string>& columns) {
  auto present = ardenoacc_column_names(connection, table);
  if (!present) return std::unexpected(present.error());
  // No column names at all means that the table does not exist.
  if (present->empty()) return true;
  for (const std::string& column : columns) {
    // Names are compared exactly: PROJECT without ISACTIVE is absent if ISACTIVE is asked for.
    if (!present->contains(column)) return true;
  }
  return false;
}

Result<OptionalTableRows> select_attempt(const AccountingDbSettings& settings, std::string_view sql,
                                         std::string_view table, const std::vector<std::string>& columns) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto rows = connection->query(sql);
  if (rows) {
    Json array = Json::array();
    for (const Row& row : *rows) array.push_back(row_to_object(row));
    return OptionalTableRows{std::move(array), {}};
  }
  auto absent = table_or_column_absent(*connection, table, columns);
  // When the catalogue cannot be read either, the caller gets the SELECT's own error, which is the
  // one that explains the request.
  if (!absent || !*absent) return std::unexpected(rows.error());
  return OptionalTableRows{std::nullopt, rows.error().message};
}

}  // namespace

Result<OptionalTableRows> select_if_present(const AccountingDbSettings& settings, std::string_view label,
                                            std::string_view sql, std::string_view table,
                                            const std::vector<std::string>& columns) {
  auto result = ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return select_attempt(attempt, sql, table, columns); });
  if (!result) return fail(fmt::format("{}: {}", label, result.error().message));
  return result;
}

}  // namespace vontrel::accounting::master_data
