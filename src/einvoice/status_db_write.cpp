#include "einvoice/status_db_write.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "einvoice/status_fields.hpp"
#include "shared/connection_text.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::einvoice {
namespace {

using accounting::TableColumns;

constexpr std::array<const char*, 2> status_tables{"SL_CS", "SL_CN"};

// A document row that waits for another write-back's lock gives up after
// this long rather than holding its request for good.
constexpr unsigned status_row_lock_timeout_seconds = 20;

bool table_has(const TableColumns& table, const std::string& column) { return table.columns.contains(column); }

std::string status_select_list(const TableColumns& table, const std::string& status_column,
                               const std::string& uuid_column) {
  std::vector<std::string> items{"CAST(DOCNO AS VARCHAR(80)) AS DOCNO"};
  if (table_has(table, "DOCKEY")) items.emplace_back("DOCKEY");
  if (table_has(table, status_column)) items.push_back(fmt::format("{} AS IRBM_STATUS", status_column));
  if (table_has(table, uuid_column)) items.push_back(fmt::format("CAST({} AS VARCHAR(120)) AS IRBM_UUID", uuid_column));
  if (table_has(table, "IRBM_LONGID")) items.emplace_back("CAST(IRBM_LONGID AS VARCHAR(400)) AS IRBM_LONGID");
  if (table_has(table, "IRBM_INTERNALID")) {
    items.emplace_back("CAST(IRBM_INTERNALID AS VARCHAR(120)) AS IRBM_INTERNALID");
  }
  if (table_has(table, "SUBMISSIONTYPE")) items.emplace_back("SUBMISSIONTYPE");
  return fmt::format("{}", fmt::join(items, ", "));
}

// The accounting document's fields from its row (absent columns read as 0
// or empty text).
Json status_target_fields(const Json& row) {
  Json fields = Json::object();
  fields["irbm_status"] = accounting::f64_to_i64_truncated(shared::json_f64(row, "IRBM_STATUS"));
  fields["irbm_uuid"] = shared::json_field_text(row, "IRBM_UUID");
  fields["irbm_longid"] = shared::json_field_text(row, "IRBM_LONGID");
  fields["irbm_internalid"] = shared::json_field_text(row, "IRBM_INTERNALID");
  fields["submissiontype"] = accounting::f64_to_i64_truncated(shared::json_f64(row, "SUBMISSIONTYPE"));
  return fields;
}

// The WHERE clause that names exactly the row read: its DOCKEY where the
// table has one, else its number.
std::string status_row_condition(const Json& row, const std::string& quoted_docno) {
  const auto dockey = row.find("DOCKEY");
  if (dockey == row.end()) return fmt::format("DOCNO={}", quoted_docno);
  if (auto key = shared::json_int_parse(&*dockey)) return fmt::format("DOCKEY={}", *key);
  return fmt::format("DOCKEY={}", accounting::sql_quote(shared::json_field_text(row, "DOCKEY")));
}

Result<void> status_lengths_check(const TableColumns& table, const char* table_name, const std::string& uuid_column,
                                  const Json& incoming) {
  const std::array<std::pair<std::string, const char*>, 3> checks{
      {{uuid_column, "irbm_uuid"}, {"IRBM_LONGID", "irbm_longid"}, {"IRBM_INTERNALID", "irbm_internalid"}}};
  for (const auto& [column, key] : checks) {
    if (auto fits = accounting::ardenoacc_column_length_check(table, table_name, column,
                                                              incoming[key].get_ref<const std::string&>());
        !fits)
      return fits;
  }
  return {};
}

std::vector<std::string> status_set_items(const TableColumns& table, const std::string& status_column,
                                          const std::string& uuid_column, const Json& incoming,
                                          StatusWriteScope scope) {
  std::vector<std::string> items;
  auto text = [&](const char* key) {
    return accounting::sql_quote_or_null(incoming[key].get_ref<const std::string&>());
  };
  if (table_has(table, status_column)) {
    items.push_back(fmt::format("{}={}", status_column,
                                accounting::f64_to_i64_truncated(shared::json_f64(incoming, "irbm_status"))));
  }
  if (table_has(table, uuid_column)) items.push_back(fmt::format("{}={}", uuid_column, text("irbm_uuid")));
  if (scope == StatusWriteScope::cancellation) return items;
  if (table_has(table, "IRBM_LONGID")) items.push_back(fmt::format("IRBM_LONGID={}", text("irbm_longid")));
  if (table_has(table, "IRBM_INTERNALID")) items.push_back(fmt::format("IRBM_INTERNALID={}", text("irbm_internalid")));
  if (table_has(table, "SUBMISSIONTYPE")) {
    items.push_back(fmt::format("SUBMISSIONTYPE={}",
                                accounting::f64_to_i64_truncated(shared::json_f64(incoming, "submissiontype"))));
  }
  return items;
}

}  // namespace

Result<Json> einvoice_status_ardenoacc_update(const accounting::AccountingDbSettings& settings, const Json& row,
                                              StatusWriteScope scope) {
  const std::string docno = shared::json_field_text(row, "docno");
  if (docno.empty()) return fail("Missing docno");
  const Json incoming = einvoice_fields_from_json(row);

  auto connection = accounting::ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  auto cache = accounting::ardenoacc_table_columns(*connection, {"SL_CS", "SL_CN"});
  if (!cache) return std::unexpected(cache.error());

  accounting::TransactionOptions options;
  options.lock_timeout = status_row_lock_timeout_seconds;
  auto transaction = accounting::Transaction::begin(*connection, options);
  if (!transaction) return std::unexpected(transaction.error());

  const std::string quoted_docno = accounting::sql_quote_or_null(docno);
  for (const char* table_name : status_tables) {
    const auto found_table = cache->find(table_name);
    if (found_table == cache->end() || !table_has(found_table->second, "DOCNO")) continue;
    const TableColumns& table = found_table->second;
    const std::string status_column = accounting::einvoice_column_alias(table.columns, "IRBM_STATUS");
    const std::string uuid_column = accounting::einvoice_column_alias(table.columns, "IRBM_UUID");

    const std::string select = fmt::format("SELECT FIRST 1 {} FROM {} WHERE DOCNO={} FOR UPDATE WITH LOCK",
                                           status_select_list(table, status_column, uuid_column), table_name,
                                           quoted_docno);
    auto rows = accounting::ardenoacc_query_rows(transaction->connection(), select);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) continue;

    const Json& document = rows->front();
    Json target = status_target_fields(document);
    const bool cancellation = scope == StatusWriteScope::cancellation;
    if (!cancellation && einvoice_target_ahead(row, target, incoming)) {
      return Json{{"ok", true}, {"source", "ardenoacc"}, {"table", table_name}, {"localUpdate", std::move(target)}};
    }
    if (!cancellation && (!einvoice_fields_present(incoming) || !einvoice_fields_differ(incoming, target))) {
      return Json{{"ok", true}, {"table", table_name}};
    }
    if (auto fits = status_lengths_check(table, table_name, uuid_column, incoming); !fits) {
      return std::unexpected(fits.error());
    }
    const auto items = status_set_items(table, status_column, uuid_column, incoming, scope);
    if (!items.empty()) {
      const std::string update = fmt::format("UPDATE {} SET {} WHERE {}", table_name, fmt::join(items, ", "),
                                             status_row_condition(document, quoted_docno));
      if (auto done = accounting::ardenoacc_execute_conn(*transaction, update); !done) {
        return std::unexpected(done.error());
      }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return Json{{"ok", true}, {"table", table_name}, {"ardenoaccUpdate", true}};
  }
  return Json{{"ok", true}, {"missing", true}};
}

Result<Json> einvoice_status_db_write(const accounting::AccountingDbSettings& settings, const Json& row,
                                      StatusWriteScope scope) {
  // Refused before any connection: no alternate could answer otherwise.
  if (shared::json_field_text(row, "docno").empty()) return fail("Missing docno");
  return accounting::ardenoacc_with_fallback(settings, [&](const accounting::AccountingDbSettings& attempt) {
    return einvoice_status_ardenoacc_update(attempt, row, scope);
  });
}

}  // namespace vontrel::einvoice
