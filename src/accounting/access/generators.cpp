#include "accounting/access/generators.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// Which key columns each generator hands out values for. A table missing
// from the connected database holds no keys and is passed over.
struct NumberedKey {
  std::string_view generator;
  std::string_view table;
  std::string_view column;
};

constexpr NumberedKey numbered_keys[] = {
    {"AR_PM", "AR_PM", "DOCKEY"},
    {"AR_CF", "AR_CF", "DOCKEY"},
    {"SL_CS", "SL_CS", "DOCKEY"},
    {"SL_CS", "SL_CSDTL", "DTLKEY"},
    {"SL_CN", "SL_CN", "DOCKEY"},
    {"SL_CN", "SL_CNDTL", "DTLKEY"},
    {"AR_IV", "AR_IV", "DOCKEY"},
    {"AR_IV", "AR_IVDTL", "DTLKEY"},
    {"AR_CN", "AR_CN", "DOCKEY"},
    {"AR_CN", "AR_CNDTL", "DTLKEY"},
    {"GL_CB", "GL_CB", "DOCKEY"},
    {"GL_CB", "GL_CBDTL", "DTLKEY"},
    // Stock adjustment lines fall back to the header's generator when
    // ST_AJDTL has none of its own.
    {"ST_AJ", "ST_AJ", "DOCKEY"},
    {"ST_AJ", "ST_AJDTL", "DTLKEY"},
    {"ST_AJDTL", "ST_AJDTL", "DTLKEY"},
    {"ST_TR", "ST_TR", "TRANSNO"},
    {"ST_TR_SN", "ST_TR_SN", "AUTOKEY"},
    {"ST_TR_CALC", "ST_TR_CALC", "AUTOKEY"},
    {"AR_KNOCKOFF", "AR_KNOCKOFF", "DOCKEY"},
    {"AP_KNOCKOFF", "AP_KNOCKOFF", "DOCKEY"},
    {"GL_TRANS", "GL_TRANS", "DOCKEY"},
    {"GL_TRANS_ID", "GL_TRANS", "GLTRANSID"},
    {"SL_PT", "SL_PT", "DOCKEY"},
    // Purchase lines share the header's generator when they have none.
    {"PH_PQ", "PH_PQ", "DOCKEY"},
    {"PH_PQ", "PH_PQDTL", "DTLKEY"},
    {"ST_ITEM", "ST_ITEM", "DOCKEY"},
    {"ST_ITEM_BARCODE", "ST_ITEM_BARCODE", "AUTOKEY"},
    {"ST_ITEM_PRICE", "ST_ITEM_PRICE", "DTLKEY"},
    {"ST_ITEM_TPLDTL", "ST_ITEM_TPLDTL", "DTLKEY"},
};

Result<std::int64_t> generator_count(Connection& connection, std::string_view generator) {
  return ardenoacc_query(
      connection,
      fmt::format("SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)={}", sql_quote(generator)));
}

Result<std::int64_t> highest_key(Connection& connection, std::string_view table, std::string_view column) {
  return ardenoacc_query(connection, fmt::format("SELECT COALESCE(MAX({}),0) FROM {}", column, table));
}

// The highest key among the known tables of the generator that the
// database has, 0 when none.
Result<std::int64_t> highest_numbered_key(Connection& connection, std::string_view generator,
                                          std::optional<std::string_view> key_column) {
  std::int64_t highest = 0;
  for (const NumberedKey& key : numbered_keys) {
    if (key.generator != generator) continue;
    if (key_column && key.table == generator && key.column == *key_column) continue;
    auto present = ardenoacc_column_exists(connection, key.table, key.column);
    if (!present) return std::unexpected(present.error());
    if (!*present) continue;
    auto max = highest_key(connection, key.table, key.column);
    if (!max) return std::unexpected(max.error());
    highest = std::max(highest, *max);
  }
  return highest;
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
    auto max = highest_key(connection, generator, *key_column);
    if (!max) return std::unexpected(max.error());
    highest = *max;
  }
  auto numbered = highest_numbered_key(connection, generator, key_column);
  if (!numbered) return std::unexpected(numbered.error());
  highest = std::max(highest, *numbered);
  if (auto created = ardenoacc_execute(connection, fmt::format("CREATE SEQUENCE {}", generator)); !created) {
    return created;
  }
  if (auto set = ardenoacc_execute(connection, fmt::format("SET GENERATOR {} TO {}", generator, highest)); !set) {
    return set;
  }
  return transaction->commit();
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
