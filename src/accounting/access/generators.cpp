#include "accounting/access/generators.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {
namespace {

Result<std::int64_t> generator_count(Connection& connection, std::string_view generator) {
  return ardenoacc_query(connection, fmt::format("SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)={}",
                                                 sql_quote(generator)));
}

}  // namespace

Result<void> ardenoacc_generator_exists(Connection& connection, std::string_view generator,
                                        std::string_view key_column) {
  auto count = generator_count(connection, generator);
  if (!count) return std::unexpected(count.error());
  if (*count > 0) return {};
  auto synced = generator_sync(connection, key_column, generator);
  if (synced) return synced;
  // Another counter may have created it meanwhile.
  auto recount = generator_count(connection, generator);
  if (recount && *recount > 0) return {};
  return synced;
}

Result<void> generator_sync(Connection& connection, std::string_view key_column, std::string_view generator) {
  return generator_create_at_max(connection, generator, key_column);
}

Result<void> generator_create_at_max(Connection& connection, std::string_view generator,
                                     std::optional<std::string_view> key_column) {
  if (!sql_identifier_ok(generator)) return std::unexpected(sql_identifier_error(generator));
  if (key_column && !sql_identifier_ok(*key_column)) return std::unexpected(sql_identifier_error(*key_column));
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  std::int64_t highest = 0;
  if (key_column) {
    auto max = ardenoacc_query(connection, fmt::format("SELECT COALESCE(MAX({}),0) FROM {}", *key_column, generator));
    if (!max) return std::unexpected(max.error());
    highest = *max;
  }
  if (auto created = ardenoacc_execute(connection, fmt::format("CREATE SEQUENCE {}", generator)); !created) {
    return created;
  }
  if (key_column) {
    auto set = ardenoacc_execute(connection, fmt::format("SET GENERATOR {} TO {}", generator, highest));
    if (!set) return set;
  }
  return transaction->commit();
}

Result<std::optional<std::string>> ardenoacc_single_primary_key(Connection& connection, std::string_view table) {
  auto rows = connection.query(fmt::format(
      "SELECT TRIM(S.RDB$FIELD_NAME) AS NAME FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$INDEX_SEGMENTS S ON "
      "S.RDB$INDEX_NAME=RC.RDB$INDEX_NAME WHERE RC.RDB$CONSTRAINT_TYPE='PRIMARY KEY' AND RC.RDB$RELATION_NAME={}",
      sql_quote(table)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() != 1 || (*rows)[0].empty() || (*rows)[0][0].value.text() == nullptr) {
    return std::optional<std::string>{};
  }
  return std::optional<std::string>{std::string(shared::trim(*(*rows)[0][0].value.text()))};
}

Result<EinvoiceColumnNames> ardenoacc_db_version_get(Connection& connection) {
  auto rows = ardenoacc_query_rows(
      connection, "SELECT CAST(RValue AS VARCHAR(80)) AS DB_VERSION FROM SY_REGISTRY WHERE RName='db.version'");
  if (!rows) return std::unexpected(rows.error());
  const std::string version = rows->empty() ? std::string() : shared::json_text(rows->front(), "DB_VERSION");
  const auto number = shared::parse_f64_text(shared::trim(version));
  if (number && std::isfinite(*number) && *number >= 229) return EinvoiceColumnNames{"TA_UUID", "TA_STATUS"};
  return EinvoiceColumnNames{"IRBM_UUID", "IRBM_STATUS"};
}

std::string sy_registry_value_get(const JsonRows& rows, std::string_view prefix, std::string_view name) {
  const std::string wanted = std::string(prefix) + std::string(name);
  for (const Json& row : rows) {
    if (shared::json_text(row, "RNAME") == wanted) return shared::json_text(row, "RVALUE");
  }
  return {};
}

}  // namespace vontrel::accounting
