/*
 * Works out an item's stock balance per active location from movements and open purchase, sales
 * and job orders. One connection serves the item's description, the list of locations and then,
 * for each location, an on-hand statement and three order statements. Their results gather in one
 * JSON object that starts with zero quantities, and the available quantity is computed last from
 * the others. An order statement that fails is checked against the database catalogue, which
 * separates a database without such orders from a real error.
 */
#include "accounting/stock_documents/stock_balance_detail.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_documents {
namespace {

// The tables and columns one open-order statement reads; the statement of
// a database that lacks any of them has nothing to count.
struct OrderSchema {
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
};

// Each list has to follow its statement: a table or column that the SQL uses but the list lacks
// would turn its absence into an error instead of a zero quantity.
const OrderSchema purchase_order_schema{
    {{"PH_PO", {"DOCKEY", "CANCELLED"}},
     {"PH_PODTL", {"DTLKEY", "DOCKEY", "LOCATION", "SQTY", "ITEMCODE", "TRANSFERABLE"}},
     {"ST_XTRANS", {"SQTY", "FROMDOCTYPE", "FROMDOCKEY", "FROMDTLKEY"}}}};
const OrderSchema sales_order_schema{
    {{"SL_SO", {"DOCKEY", "CANCELLED"}},
     {"SL_SODTL", {"DTLKEY", "DOCKEY", "LOCATION", "SQTY", "ITEMCODE", "TRANSFERABLE"}},
     {"ST_XTRANS", {"SQTY", "FROMDOCTYPE", "FROMDOCKEY", "FROMDTLKEY"}}}};
const OrderSchema job_order_schema{
    {{"PD_JO", {"DOCKEY", "SQTY", "CANCELLED"}},
     {"PD_JODTL", {"DTLKEY", "DOCKEY", "LOCATION", "BATCH", "BOMQTY", "SQTY", "ITEMCODE"}},
     {"PD_XTRANS", {"SQTY", "FROMDOCTYPE", "FROMDOCKEY", "TODOCTYPE"}}}};

// Whether the catalogue lacks a table or column of the statement. A failed
// catalogue read decides nothing: the statement's own failure stands.
Result<bool> order_schema_absent(Connection& connection, const OrderSchema& schema) {
  std::vector<std::string> names;
  for (const auto& [table, columns] : schema.tables) names.push_back(table);
  auto cache = ardenoacc_table_columns(connection, names);
  if (!cache) return std::unexpected(cache.error());
  for (const auto& [table, columns] : schema.tables) {
    const auto entry = cache->find(table);
    if (entry == cache->end()) return true;
    for (const std::string& column : columns) {
      if (!entry->second.columns.contains(column)) return true;
    }
  }
  return false;
}

// The rows of an open-order statement; none where the database has no such
// orders at all.
Result<JsonRows> open_order_rows(Connection& connection, const std::string& sql, const OrderSchema& schema) {
  // The statement is tried first and the catalogue is read only after a failure, so a database
  // with all the tables pays for no extra read.
  auto rows = ardenoacc_query_rows(connection, sql);
  if (rows) return rows;
  auto absent = order_schema_absent(connection, schema);
  // The first test asks whether the catalogue could be read, the second what it said. In the other
  // cases the statement's own error is returned, not the catalogue's.
  if (absent && *absent) return JsonRows{};
  return std::unexpected(rows.error());
}

// Gives one row per order line with its transfers summed; the outer join keeps lines without
// transfers, which count as 0. The item and location must arrive as finished SQL literals, and the
// other arguments are pasted in as they are.
std::string order_rest_sql(std::string_view header, std::string_view lines, std::string_view doc_type,
                           const std::string& item, const std::string& location) {
  return fmt::format(
      "SELECT B.DTLKEY,B.LOCATION,B.SQTY,CAST(SUM(CASE WHEN C.SQTY IS NULL THEN 0 ELSE C.SQTY END) AS DOUBLE "
      "PRECISION) AS TRANSFERQTY FROM {} A INNER JOIN {} B ON (A.DOCKEY=B.DOCKEY) LEFT OUTER JOIN ST_XTRANS C ON "
      "(C.FROMDOCTYPE='{}' AND B.DOCKEY=C.FROMDOCKEY AND B.DTLKEY=C.FROMDTLKEY) WHERE A.CANCELLED=false AND "
      "B.ITEMCODE={} AND B.TRANSFERABLE=true AND B.SQTY<>0 AND B.LOCATION={} GROUP BY B.DTLKEY,B.SQTY,B.LOCATION",
      header, lines, doc_type, item, location);
}

// Adds the positive rest (ordered less transferred) of each line to `key`.
void add_order_rests(Json& balance, std::string_view key, const JsonRows& rows) {
  for (const Json& row : rows) {
    // A line of 10 with 4 transferred adds 6. A line of 5 with 7 transferred adds nothing, as its
    // -2 would otherwise reduce the open quantity of other lines.
    const double rest = shared::json_f64(row, "SQTY") - shared::json_f64(row, "TRANSFERQTY");
    if (rest > 0) json_number_add(balance, key, rest);
  }
}

// Adds to the order quantities already in the balance, so the caller must start them at 0. An
// error returns at once and leaves the balance half filled, to be thrown away.
Result<void> location_balance_fill(Connection& connection, Json& balance, const std::string& item,
                                   const std::string& location) {
  auto on_hand = ardenoacc_query_rows(
      connection,
      fmt::format("SELECT CAST(A.Location AS VARCHAR(40)) AS LOCATION, CAST(A.ItemCode AS VARCHAR(120)) AS "
                  "ITEMCODE, CAST(B.Description AS VARCHAR(600)) AS DESCRIPTION, CAST(SUM(A.Qty) AS DOUBLE "
                  "PRECISION) AS QTY FROM ST_TR A INNER JOIN ST_ITEM B ON (A.ITEMCODE=B.CODE) WHERE "
                  "B.IsActive=true AND A.ItemCode={} AND A.Location={} GROUP BY A.Location,A.ItemCode,B.Description",
                  item, location));
  if (!on_hand) return std::unexpected(on_hand.error());
  // An inactive item, or one without movements here, gives no row, and QTY keeps the caller's 0.
  if (!on_hand->empty()) {
    const Json& row = on_hand->front();
    json_number_set(balance, "QTY", shared::json_f64(row, "QTY"));
    // The description the caller read from ST_ITEM wins; this one only fills an empty one.
    if (shared::json_text(balance, "DESCRIPTION").empty() && row.is_object()) {
      balance["DESCRIPTION"] = shared::json_text(row, "DESCRIPTION");
    }
  }

  auto purchases = open_order_rows(connection, order_rest_sql("PH_PO", "PH_PODTL", "PO", item, location),
                                   purchase_order_schema);
  if (!purchases) return std::unexpected(purchases.error());
  add_order_rests(balance, "POQTY", *purchases);

  auto sales = open_order_rows(connection, order_rest_sql("SL_SO", "SL_SODTL", "SO", item, location),
                               sales_order_schema);
  if (!sales) return std::unexpected(sales.error());
  add_order_rests(balance, "SOQTY", *sales);

  // SQTY is the quantity ordered on the job's header and COMPONENTJOQTY the quantity of this item
  // on its line. TRANSFERQTY sums the transfers of the whole job.
  auto jobs = open_order_rows(
      connection,
      fmt::format("SELECT B.DTLKEY,B.DOCKEY,B.LOCATION,B.BATCH,B.BOMQTY,B.SQTY AS COMPONENTJOQTY,A.SQTY,CAST(SUM(CASE "
                  "WHEN C.SQTY IS NULL THEN 0 ELSE C.SQTY END) AS DOUBLE PRECISION) AS TRANSFERQTY FROM PD_JO A "
                  "INNER JOIN PD_JODTL B ON (A.DOCKEY=B.DOCKEY) LEFT OUTER JOIN PD_XTRANS C ON (C.FROMDOCTYPE='JO' "
                  "AND C.FROMDOCKEY=B.DOCKEY AND C.TODOCTYPE='AS') WHERE A.CANCELLED=false AND B.ITEMCODE={} AND "
                  "B.LOCATION={} GROUP BY B.DTLKEY,B.DOCKEY,B.LOCATION,B.BATCH,B.BOMQTY,B.SQTY,A.SQTY",
                  item, location),
      job_order_schema);
  if (!jobs) return std::unexpected(jobs.error());
  for (const Json& row : *jobs) {
    const double ordered = shared::json_f64(row, "SQTY");
    const double assembled = shared::json_f64(row, "TRANSFERQTY");
    if (ordered > assembled) {
      // The result is what the finished part has used less what the whole job needs. With 5
      // ordered, 2 assembled, 3 per piece and 15 on the line, 2 * 3 - 15 gives -9. A job with
      // nothing left to assemble is skipped.
      json_number_add(balance, "JOQTY",
                      assembled * shared::json_f64(row, "BOMQTY") - shared::json_f64(row, "COMPONENTJOQTY"));
    }
  }

  // Has to come after all four quantities are in. JOQTY is added, not subtracted, because open
  // jobs normally make it negative: 20 + 6 - 8 + (-9) = 9.
  json_number_set(balance, "AVQTY",
                  shared::json_f64(balance, "QTY") + shared::json_f64(balance, "POQTY") -
                      shared::json_f64(balance, "SOQTY") + shared::json_f64(balance, "JOQTY"));
  return {};
}

}  // namespace

void json_number_set(Json& target, std::string_view key, double value) {
  // Writing by name would throw on an array and turn a null into an object, so anything but an
  // object is left alone.
  if (!target.is_object()) return;
  target[std::string(key)] = value;
}

void json_number_add(Json& target, std::string_view key, double value) {
  if (!target.is_object()) return;
  // The sum replaces the old value as a number, so the text "2.5" plus 1 becomes 3.5.
  json_number_set(target, key, shared::json_f64(target, key) + value);
}

Result<Json> stock_balance_query(const AccountingDbSettings& settings, std::string_view product,
                                 std::string_view location) {
  // Trimming serves only this test; the SQL literal keeps the product exactly as passed. The test
  // comes before connecting, so a blank product costs no connection.
  if (shared::trim(product).empty()) return fail("Missing VONTREL_STOCK_PRODUCT");
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  const std::string item = sql_quote(product);

  auto item_rows = ardenoacc_query_rows(
      *connection, fmt::format("SELECT CAST(CODE AS VARCHAR(120)) AS CODE, CAST(DESCRIPTION AS VARCHAR(600)) AS "
                               "DESCRIPTION FROM ST_ITEM WHERE CODE={}",
                               item));
  if (!item_rows) return std::unexpected(item_rows.error());
  // An unknown item is no error: its description stays empty and each location is still listed.
  const std::string description = item_rows->empty() ? std::string()
                                                     : shared::json_text(item_rows->front(), "DESCRIPTION");

  std::string locations_sql = "SELECT CAST(CODE AS VARCHAR(40)) AS CODE FROM ST_LOCATION WHERE ISACTIVE=true";
  // An empty location means all active ones. A code that is unknown or inactive matches no row,
  // and the answer is an empty array.
  if (!location.empty()) locations_sql += fmt::format(" AND CODE={}", sql_quote(location));
  locations_sql += " ORDER BY CODE";
  auto locations = ardenoacc_query_rows(*connection, locations_sql);
  if (!locations) return std::unexpected(locations.error());

  Json balances = Json::array();
  for (const Json& location_row : *locations) {
    const std::string code = shared::json_text(location_row, "CODE");
    Json balance = Json::object();
    balance["LOCATION"] = code;
    balance["DESCRIPTION"] = description;
    // Creating the keys here fixes their order in the answer and gives the additions their
    // starting point.
    for (const char* key : {"QTY", "SOQTY", "POQTY", "JOQTY", "AVQTY"}) balance[key] = 0.0;
    // One failing location fails the whole query, so the caller gets no list with locations
    // missing.
    if (auto filled = location_balance_fill(*connection, balance, item, sql_quote(code)); !filled) {
      return std::unexpected(filled.error());
    }
    balances.push_back(std::move(balance));
  }
  return balances;
}

// stock_balance_query opens its own connection, so each attempt connects with the settings it is
// handed.
Result<Json> stock_balance_with_fallback(const AccountingDbSettings& settings, std::string_view product,
                                         std::string_view location) {
  return ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return stock_balance_query(attempt, product, location); });
}

}  // namespace vontrel::accounting::stock_documents
