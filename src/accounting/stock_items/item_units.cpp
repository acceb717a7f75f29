/*
 * Runs small Firebird operations on one stock item: deleting a unit with its dependent rows,
 * setting the active flag and listing batches. The entry points hand a lambda to a fallback
 * helper, which passes in the settings to connect with; the lambda opens its own connection, runs
 * the SQL and builds the JSON answer. Failures travel up as std::unexpected, while a write that
 * matches no row is an ordinary result built by item_write_refusal. The unit deletion alone opens
 * a transaction, because it spans several tables.
 */
#include "accounting/stock_items/item_units.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "accounting/stock_items/item_keys.hpp"
#include "accounting/stock_items/item_write_reply.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// Gives back the number of rows changed, which callers compare with zero to tell "ran" from "found
// something". A failure carries the SQL text in its message, so it shows which of several
// statements broke.
Result<std::uint64_t> unit_statement(Connection& connection, const std::string& sql) {
  auto changed = connection.execute(sql);
  if (!changed) return fail(fmt::format("{} | SQL: {}", changed.error().message, sql));
  return changed;
}

// Why the unit must stay, or "" when it may go.
Result<std::string> unit_kept_reason(Connection& connection, const std::string& code, const std::string& unit) {
  // code and unit arrive here already turned into SQL literals, quotes included, so they go into
  // the text as they are; quoting them again would match nothing.
  auto base = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT FIRST 1 UOM FROM ST_ITEM_UOM WHERE CODE={} AND UOM={} AND ISBASE=TRUE", code, unit));
  if (!base) return std::unexpected(base.error());
  if (!base->empty()) return std::string("The base UOM of an item cannot be deleted");
  auto columns = ardenoacc_column_names(connection, "ST_ITEM");
  if (!columns) return std::unexpected(columns.error());
  // A default unit column that ST_ITEM lacks is skipped, since naming it in the WHERE clause would
  // fail the whole deletion.
  for (std::string_view column : {"DEFUOM_ST", "DEFUOM_SL", "DEFUOM_PH"}) {
    if (!columns->contains(std::string(column))) continue;
    auto named = ardenoacc_query_rows(
        connection, fmt::format("SELECT FIRST 1 CODE FROM ST_ITEM WHERE CODE={} AND {}={}", code, column, unit));
    if (!named) return std::unexpected(named.error());
    if (!named->empty()) return fmt::format("The UOM is the item's default UOM ({}) and cannot be deleted", column);
  }
  return std::string();
}

// The check, the dependent deletes and the unit's own delete share one transaction. Each return
// before the commit drops it uncommitted, so a refusal or an error undoes what was deleted so far.
Result<Json> unit_delete_attempt(Connection& connection, const Json& request) {
  const std::string code = sql_quote_or_null(shared::json_field_text(request, "code"));
  const std::string unit = sql_quote_or_null(shared::json_field_text(request, "UOM"));
  auto transaction = Transaction::begin(connection, item_write_transaction());
  if (!transaction) return std::unexpected(transaction.error());
  // Asked before the first delete and inside the transaction, so a unit that must stay is refused
  // while nothing has been touched.
  auto kept = unit_kept_reason(connection, code, unit);
  if (!kept) return std::unexpected(kept.error());
  if (!kept->empty()) return item_write_refusal(*kept);
  // A database may lack the barcode or price rule table (or its unit
  // columns): there the unit has none to remove.
  for (std::string_view table : {"ST_ITEM_BARCODE", "ST_ITEM_PRICE"}) {
    auto columns = ardenoacc_column_names(connection, table);
    if (!columns) return std::unexpected(columns.error());
    if (!columns->contains("CODE") || !columns->contains("UOM")) continue;
    auto removed = unit_statement(connection,
                                  fmt::format("DELETE FROM {} WHERE CODE={} AND UOM={}", table, code, unit));
    if (!removed) return std::unexpected(removed.error());
  }
  // The count may exceed one: an item holding two rows with the same unit name loses both, and
  // that still counts as done.
  auto removed = unit_statement(connection,
                                fmt::format("DELETE FROM ST_ITEM_UOM WHERE CODE={} AND UOM={}", code, unit));
  if (!removed) return std::unexpected(removed.error());
  // Nothing removed: the barcode and price deletes above go back too.
  if (*removed == 0) return item_write_refusal("DELETE ST_ITEM_UOM failed");
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return item_write_reply(0, "");
}

}  // namespace

Result<Json> item_uom_delete(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto connection = ardenoacc_connect(attempt);
    if (!connection) return std::unexpected(connection.error());
    return unit_delete_attempt(*connection, request);
  });
}

Result<Json> stock_item_activate(const AccountingDbSettings& settings, const Json& request) {
  return ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& attempt) -> Result<Json> {
    auto connection = ardenoacc_connect(attempt);
    if (!connection) return std::unexpected(connection.error());
    // An absent Activate reads as false, so such a request switches the item inactive.
    const bool active = shared::json_bool_or(request, "Activate", false);
    auto changed = unit_statement(*connection,
                                  fmt::format("UPDATE ST_ITEM SET ISACTIVE={} WHERE CODE={}", active ? "TRUE" : "FALSE",
                                              sql_quote_or_null(shared::json_field_text(request, "product"))));
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return item_write_refusal("UPDATE ST_ITEM failed (no record)");
    return item_write_reply(0, "");
  });
}

// Goes from the item's link rows to the batches themselves: a link's PARENTKEY holds the batch's
// AUTOKEY. An item without links, or an unknown code, gives an empty list with status 0, not a
// refusal.
Result<Json> item_batch_list(const AccountingDbSettings& settings, const Json& request) {
  std::string sql = fmt::format(
      "SELECT hd.AUTOKEY, CAST(hd.CODE AS VARCHAR(480)) AS CODE, CAST(hd.DESCRIPTION AS VARCHAR(480)) AS DESCRIPTION, "
      "hd.EXPDATE, hd.ISACTIVE FROM ST_ITEM_BATCH dt INNER JOIN ST_BATCH hd ON dt.PARENTKEY=hd.AUTOKEY WHERE "
      "dt.ITEMCODE={}",
      sql_quote_or_null(shared::json_field_text(request, "itemcode")));
  // A null ISACTIVE is not TRUE in SQL, so activeOnly leaves out batches whose flag was never set
  // as well as the inactive ones.
  if (shared::json_bool_or(request, "activeOnly", false)) sql += " AND hd.ISACTIVE=TRUE";
  const auto order = shared::json_int_parse(shared::find_member(request, "batchOrder"));
  // batchOrder 1, an absent one and one that does not parse sort by code; another number, such as
  // 2, sorts by expiry date.
  sql += order && *order != 1 ? " ORDER BY hd.EXPDATE" : " ORDER BY hd.CODE";
  // The SQL depends on the request alone, so it is built once outside the lambda, and the
  // connection is opened inside it from the settings passed in.
  return stock_documents::ardenoacc_read_with_fallback(settings,
                                                       [&](const AccountingDbSettings& attempt) -> Result<Json> {
                                                         auto connection = ardenoacc_connect(attempt);
                                                         if (!connection) return std::unexpected(connection.error());
                                                         auto rows = ardenoacc_query_rows(*connection, sql);
                                                         if (!rows) return std::unexpected(rows.error());
                                                         Json reply = Json::object();
                                                         reply["status"] = 0;
                                                         reply["batchList"] = std::move(*rows);
                                                         return reply;
                                                       });
}

}  // namespace vontrel::accounting::stock_items
