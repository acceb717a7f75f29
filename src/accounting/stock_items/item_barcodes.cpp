/*
 * Adds a barcode to an item and unit, or removes one, directly in the accounting database. An
 * insert takes a named lock inside a transaction, looks for the barcode, checks the values against
 * the table's schema, writes the row and commits; leaving before the commit gives up the insert. A
 * delete needs no such steps and works out from the row count, and if need be a second look,
 * whether the barcode is gone. Outcomes the caller can act on are numbered replies inside a
 * successful Result, while connection and statement failures are errors. The fallback functions
 * wrap both for use with more than one set of settings.
 */
#include "accounting/stock_items/item_barcodes.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/schema_checks.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_items/item_keys.hpp"
#include "accounting/stock_items/item_write_reply.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// Its table name doubles as the name of the lock taken in item_barcode_insert, so changing it
// changes what concurrent inserts wait on.
constexpr KeyedTable barcode_keys{"ST_ITEM_BARCODE", "AUTOKEY", "ST_ITEM_BARCODE"};

// Adds the SQL to the failure text, so the message shows the values as they were sent; on success
// the count of changed rows passes through.
Result<std::uint64_t> barcode_statement(Connection& connection, const std::string& sql) {
  auto written = connection.execute(sql);
  if (!written) return fail(fmt::format("{} | SQL: {}", written.error().message, sql));
  return written;
}

}  // namespace

Result<Json> item_barcode_insert(const AccountingDbSettings& settings, const Json& request) {
  const std::string product = shared::json_field_text(request, "product");
  const std::string unit = shared::json_field_text(request, "UOM");
  const std::string barcode = shared::json_field_text(request, "barcode");
  // Answered before connecting, so an incomplete request costs no database work.
  if (product.empty() || unit.empty() || barcode.empty()) return item_write_reply(1, "Invalid Command");
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // The order barcode, product, unit must match the column lists of both INSERT statements below.
  const std::string values = fmt::format("{}, {}, {}", sql_quote(barcode), sql_quote(product), sql_quote(unit));

  const std::array lock_names{std::string(barcode_keys.table)};
  // Comes before the transaction begins, so the preparation is not part of the work that is
  // committed or rolled back below.
  if (auto ready = own_locks_prepare_named(*connection, lock_names); !ready) return std::unexpected(ready.error());
  auto transaction = Transaction::begin(*connection, item_write_transaction());
  if (!transaction) return std::unexpected(transaction.error());
  // Held until the commit: a second counter adding a barcode waits here and
  // then finds this one's barcode in the check below.
  if (auto locked = own_locks_take(*connection, lock_names, OwnLockStatement::update_or_insert); !locked)
    return std::unexpected(locked.error());
  // The search is by barcode alone, so one held by another item or unit also gives reply 3.
  auto taken = ardenoacc_query_rows(
      *connection, fmt::format("SELECT FIRST 1 BARCODE FROM ST_ITEM_BARCODE WHERE BARCODE={}", sql_quote(barcode)));
  if (!taken) return std::unexpected(taken.error());
  if (!taken->empty()) return item_write_reply(3, "Barcode already exists");
  if (auto fits = ardenoacc_stock_item_schema_check(*connection, "ST_ITEM_BARCODE", {{"BARCODE", barcode}},
                                                    {{"CODE", product}}, {{"UOM", unit}});
      !fits) {
    return std::unexpected(fits.error());
  }
  // The table may lack AUTOKEY; naming that column in the INSERT would then fail, so the statement
  // is chosen by what this database has.
  auto has_key = ardenoacc_column_exists(*connection, "ST_ITEM_BARCODE", "AUTOKEY");
  if (!has_key) return std::unexpected(has_key.error());
  Result<std::uint64_t> written = 0;
  if (*has_key) {
    // The key is an argument of the lambda, so insert_with_new_key decides the number and the
    // statement only puts it in front of the three values.
    auto keyed = insert_with_new_key(*connection, barcode_keys, [&](std::int64_t key) {
      return barcode_statement(
          *connection,
          fmt::format("INSERT INTO ST_ITEM_BARCODE (AUTOKEY, BARCODE, CODE, UOM) VALUES ({}, {})", key, values));
    });
    if (keyed)
      written = keyed->rows;
    else
      written = std::unexpected(keyed.error());
  } else {
    written = barcode_statement(*connection,
                                fmt::format("INSERT INTO ST_ITEM_BARCODE (BARCODE, CODE, UOM) VALUES ({})", values));
  }
  if (!written) return std::unexpected(written.error());
  // A statement can succeed and still add no row; this leaves without a commit.
  if (*written == 0) return item_write_reply(2, "INSERT ST_ITEM_BARCODE failed");
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return item_write_reply(0, "");
}

Result<Json> item_barcode_delete(const AccountingDbSettings& settings, const Json& request) {
  const std::string barcode = shared::json_field_text(request, "barcode");
  if (barcode.empty()) return item_write_reply(1, "Invalid Command");
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // Blanks around the stored barcode are ignored, so a row holding " 111" is removed by "111". The
  // same condition serves the second look below, which keeps both statements speaking of the same
  // rows.
  const std::string condition = fmt::format("TRIM(CAST(BARCODE AS VARCHAR(800)))={}", sql_quote(barcode));
  auto removed = barcode_statement(*connection, fmt::format("DELETE FROM ST_ITEM_BARCODE WHERE {}", condition));
  if (!removed) return std::unexpected(removed.error());
  if (*removed > 0) return item_write_reply(0, "");
  // No row removed has two meanings: nothing matched, which counts as done, or a matching row is
  // still there, which is reply 2.
  auto still = ardenoacc_query_rows(*connection,
                                    fmt::format("SELECT FIRST 1 BARCODE FROM ST_ITEM_BARCODE WHERE {}", condition));
  if (!still) return std::unexpected(still.error());
  if (!still->empty()) return item_write_reply(2, "DELETE st_item_barcode failed");
  return item_write_reply(0, "");
}

Result<Json> new_barcode_with_fallback(const AccountingDbSettings& settings, const Json& request) {
  // The lambda passes on the settings of the attempt, not the outer ones, so an attempt opens its
  // own connection and transaction.
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return item_barcode_insert(attempt, request); });
}

Result<Json> delete_barcode_with_fallback(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return item_barcode_delete(attempt, request); });
}

}  // namespace vontrel::accounting::stock_items
