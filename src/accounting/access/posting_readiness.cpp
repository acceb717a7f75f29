/*
 * Brings a connected database to the state postings need, in a fixed order: it probes the listed
 * generators and creates the missing ones, sets NULL status values to 0, then reads the customer
 * control account. A generator or column step that fails adds a text to a warnings array and the
 * next step still runs; a failed account read just leaves that part of the report at its empty
 * values. Generator results gather in one GeneratorReport, whose warnings are also the start of
 * the overall list that the column steps append to.
 */
#include "accounting/access/posting_readiness.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_cache.hpp"
#include "accounting/access/generators.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "shared/ascii.hpp"
#include "shared/http_headers.hpp"
#include "shared/json_readers.hpp"
#include "shared/number_text.hpp"

namespace vontrel::accounting {
namespace {

// The name is pasted bare into the GEN_ID probe but compared as quoted text with the server's
// metadata, so it has to be spelled as the server stores it, in upper case.
struct GeneratorRow {
  const char* name;
  const char* key_column;  // nullptr: only the tables the generator numbers
};

// The array size is written out, so it has to change together with the rows: a size larger than
// the list would leave rows whose name is null. The last three rows carry a key column and are
// therefore created through generator_sync, the others through generator_create_at_max.
constexpr std::array<GeneratorRow, 19> generator_list = {{
    {"AR_PM", nullptr},          {"SL_CS", nullptr},       {"SL_CN", nullptr},
    {"ST_AJ", nullptr},          {"ST_TR", nullptr},       {"AR_IV", nullptr},
    {"AR_CN", nullptr},          {"AR_CF", nullptr},       {"GL_CB", nullptr},
    {"AR_KNOCKOFF", nullptr},    {"AP_KNOCKOFF", nullptr}, {"GL_TRANS", nullptr},
    {"GL_TRANS_ID", nullptr},    {"ST_TR_SN", nullptr},    {"ST_TR_CALC", nullptr},
    {"ST_ITEM_TPLDTL", nullptr}, {"ST_ITEM", "DOCKEY"},    {"ST_ITEM_BARCODE", "AUTOKEY"},
    {"ST_ITEM_PRICE", "DTLKEY"},
}};

constexpr std::array<const char*, 7> status_tables = {"SL_CN", "AR_CF", "AR_CN", "SL_CS", "AR_PM", "AR_IV", "GL_CB"};

// A step of 0 makes GEN_ID return the current value without advancing it, so probing uses up no
// key. RDB$DATABASE holds a single row, which gives a single value.
std::string probe_sql(std::string_view generator) {
  return fmt::format("SELECT GEN_ID({}, 0) FROM RDB$DATABASE", generator);
}

// A missing generator is created at the highest key of the tables it
// numbers, so new keys never collide with existing rows.
Result<void> create_generator(Connection& connection, const GeneratorRow& row) {
  if (row.key_column != nullptr) return generator_sync(connection, row.key_column, row.name);
  return generator_create_at_max(connection, row.name, std::nullopt);
}

}  // namespace

// Separators vanish instead of splitting the number: "2.19" and "v219" both give 219. The fallback
// of 0 counts as an old version, for which the STATUS cleanup below is skipped.
std::int64_t db_version_number(std::string_view version) {
  std::string digits;
  for (char c : version) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return shared::parse_i64_text(digits).value_or(0);
}

namespace {

// The document key generators: each found, created or left with a warning.
struct GeneratorReport {
  Json existing = Json::array();
  Json created = Json::array();
  Json warnings = Json::array();
};

// Files the generator under existing, created or warnings. The cheap probe comes first, and the
// metadata is read only when it fails, because a failed GEN_ID alone does not prove that the
// generator is missing.
void generator_prepare(Connection& connection, const GeneratorRow& row, GeneratorReport& report) {
  auto probe = connection.query_one(probe_sql(row.name));
  if (probe) {
    report.existing.push_back(row.name);
    return;
  }
  const std::string probe_error = probe.error().message;
  auto count = ardenoacc_query(
      connection,
      fmt::format("SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)={}", sql_quote(row.name)));
  if (!count) {
    report.warnings.push_back(fmt::format("{} sequence metadata check failed after GEN_ID error ({}): {}", row.name,
                                          probe_error, count.error().message));
    return;
  }
  // The generator is there, so the probe failed for some other reason, and creating it could not
  // help. The first error is what gets reported.
  if (*count != 0) {
    report.warnings.push_back(fmt::format("{} sequence exists but GEN_ID check failed: {}", row.name, probe_error));
    return;
  }
  // Reached only when the metadata shows no such generator. If creation fails, a second probe
  // decides the outcome, so no error text has to be interpreted.
  auto made = create_generator(connection, row);
  if (made) {
    report.created.push_back(row.name);
  } else if (connection.query_one(probe_sql(row.name))) {
    // Created by someone else meanwhile ("already exists"): it is there.
    report.existing.push_back(row.name);
  } else {
    report.warnings.push_back(fmt::format("{} sequence create failed: {}", row.name, made.error().message));
  }
}

// NULLs of a status column set to 0: one entry of "statusUpdates", or a
// warning.
void status_column_clean(Connection& connection, const char* table, const char* column, Json& status_updates,
                         Json& warnings) {
  auto present = ardenoacc_column_exists(connection, table, column);
  if (!present) {
    warnings.push_back(fmt::format("{}.{} check failed: {}", table, column, present.error().message));
    return;
  }
  // A column the table lacks is no problem and leaves no trace in the report; only a failed check
  // gives a warning.
  if (!*present) return;
  auto changed = connection.execute(fmt::format("UPDATE {} SET {}=0 WHERE {} IS NULL", table, column, column));
  if (!changed) {
    warnings.push_back(fmt::format("{}.{} cleanup failed: {}", table, column, changed.error().message));
    return;
  }
  // An entry is added even when no row held NULL, so a second run still lists the column, with
  // "updated" at 0.
  Json entry = Json::object();
  entry["table"] = table;
  entry["column"] = column;
  entry["updated"] = *changed;
  status_updates.push_back(std::move(entry));
}

// The customer control account: the configured one (default "300-000") as
// GL_ACC holds it, beside the registry's default.
Json control_account_report(Connection& connection, std::string_view control_account) {
  std::string default_account;
  auto registry = ardenoacc_query_rows(
      connection,
      "SELECT CAST(RVALUE AS VARCHAR(160)) AS RVALUE FROM SY_REGISTRY WHERE RNAME='DefaultCustomerControlAccount'");
  // A failed read and a missing registry row end the same way, with an empty default account.
  if (registry && !registry->empty()) default_account = shared::json_text(registry->front(), "RVALUE");

  const std::string configured = shared::text_or_default(control_account, "300-000");
  bool exists = false;
  std::string special;
  auto account = ardenoacc_query_rows(
      connection, "SELECT CAST(CODE AS VARCHAR(160)) AS CODE, CAST(SPECIALACCTYPE AS VARCHAR(20)) AS SPECIALACCTYPE "
                  "FROM GL_ACC WHERE CODE=" +
                      sql_quote(configured));
  if (account && !account->empty()) {
    exists = true;
    special = shared::ascii_upper(shared::json_text(account->front(), "SPECIALACCTYPE"));
  }

  Json control = Json::object();
  control["configured"] = configured;
  control["exists"] = exists;
  control["specialAccountType"] = special;
  // An account that was not found leaves the type empty and so is not valid. The type was
  // upper-cased above, so "dc" counts as "DC".
  control["valid"] = special == "DC";
  control["defaultCustomerControlAccount"] = default_account;
  return control;
}

}  // namespace

Json ardenoacc_posting_schema_prepare(Connection& connection, std::string_view db_version,
                                      std::string_view control_account) {
  const std::int64_t version = db_version_number(db_version);

  GeneratorReport generators;
  for (const GeneratorRow& row : generator_list) generator_prepare(connection, row, generators);

  // Copied, not moved, because the generators' own warnings are still needed for docKeys below.
  // Later column warnings go into this copy only.
  Json warnings = generators.warnings;
  Json status_updates = Json::array();
  // The comparison is strict: 218 skips the STATUS cleanup and 219 runs it. The IDTYPE cleanup
  // after it does not depend on the version.
  if (version > 218) {
    for (const char* table : status_tables) status_column_clean(connection, table, "STATUS", status_updates, warnings);
  }
  status_column_clean(connection, "AR_CUSTOMER", "IDTYPE", status_updates, warnings);

  Json control = control_account_report(connection, control_account);

  Json report = Json::object();
  report["dbversionNumber"] = version;
  Json doc_keys = Json::object();
  doc_keys["existing"] = std::move(generators.existing);
  doc_keys["created"] = std::move(generators.created);
  doc_keys["warnings"] = std::move(generators.warnings);
  report["docKeys"] = std::move(doc_keys);
  report["statusUpdates"] = std::move(status_updates);
  report["warnings"] = std::move(warnings);
  // Has to be read before control is moved into the report on the next line, as the moved-from
  // value no longer holds the account.
  report["defaultCustomerControlAccount"] = control["defaultCustomerControlAccount"];
  report["controlAccount"] = std::move(control);
  return report;
}

}  // namespace vontrel::accounting
