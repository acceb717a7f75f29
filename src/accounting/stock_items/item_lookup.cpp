/*
 * Reads one item and its dependent lists and shapes them into a single JSON answer. stock_item_get
 * builds the column list from what the database has, resolves the wanted text to an ST_ITEM row by
 * code or barcode, and then uses that row's own CODE to fetch units, barcodes and prices. The
 * query builders paste their literal in as it is, so it must already have gone through sql_quote.
 * Finding nothing is a successful answer with a null item, while a failed read returns an error,
 * except for prices, which come back empty.
 */
#include "accounting/stock_items/item_lookup.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// These names are not probed, so a database lacking one of them fails the whole item read; a
// column that may be absent belongs in optional_item_columns. Each cast repeats its column name
// after AS so that the row keeps the plain name as its key.
constexpr std::string_view item_base_columns =
    "CAST(CODE AS VARCHAR(480)) AS CODE, CAST(DESCRIPTION AS VARCHAR(600)) AS DESCRIPTION, "
    "CAST(DESCRIPTION2 AS VARCHAR(600)) AS DESCRIPTION2, DESCRIPTION3, CAST(STOCKGROUP AS VARCHAR(480)) AS STOCKGROUP, "
    "CAST(DEFUOM_SL AS VARCHAR(480)) AS DEFUOM_SL, CAST(DEFUOM_ST AS VARCHAR(480)) AS DEFUOM_ST, "
    "CAST(DEFUOM_PH AS VARCHAR(480)) AS DEFUOM_PH, ISACTIVE, SERIALNUMBER, STOCKCONTROL, "
    "CAST(SHELF AS VARCHAR(480)) AS SHELF, CAST(REMARK1 AS VARCHAR(800)) AS REMARK1, "
    "CAST(REMARK2 AS VARCHAR(800)) AS REMARK2, CAST(SLTAX AS VARCHAR(40)) AS SLTAX, "
    "CAST(PHTAX AS VARCHAR(40)) AS PHTAX, CAST(TARIFF AS VARCHAR(480)) AS TARIFF";

struct OptionalItemColumn {
  std::string_view column;
  std::string_view select_entry;
};
// Entries are appended to the SELECT in this order. The array size must match the entries: a
// larger one would leave empty names to be probed.
constexpr std::array<OptionalItemColumn, 7> optional_item_columns = {{
    {"UDF_IS_SCALE_ITEM", "UDF_IS_SCALE_ITEM"},
    {"UDF_PRICE_REVERT_QTY", "UDF_PRICE_REVERT_QTY"},
    {"UDF_EXPIRETYPEVALUE", "UDF_EXPIRETYPEVALUE"},
    {"UDF_POINT", "UDF_POINT"},
    {"UDF_TEMPLATETYPE", "UDF_TEMPLATETYPE"},
    {"UDF_EXPIRETYPE", "CAST(UDF_EXPIRETYPE AS VARCHAR(80)) AS UDF_EXPIRETYPE"},
    {"IRBM_CLASSIFICATION", "CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION"},
}};

std::string lookup_barcode_query(const std::string& literal) {
  return fmt::format("SELECT FIRST 1 CAST(CODE AS VARCHAR(480)) AS CODE FROM ST_ITEM_BARCODE WHERE BARCODE={} OR "
                     "UPPER(BARCODE)=UPPER({})",
                     literal, literal);
}

std::string lookup_item_query(const std::string& columns, const std::string& literal) {
  return fmt::format("SELECT {} FROM ST_ITEM WHERE CODE={} OR UPPER(CODE)=UPPER({})", columns, literal, literal);
}

// The item code a barcode belongs to, or "" when none does.
Result<std::string> barcode_item_code(Connection& connection, const std::string& literal) {
  auto rows = ardenoacc_query_rows(connection, lookup_barcode_query(literal));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::string();
  return shared::json_text(rows->front(), "CODE");
}

Json json_rows(JsonRows rows) {
  // Starting from an array keeps zero rows as [] where a default Json would give null.
  Json array = Json::array();
  for (Json& row : rows) array.push_back(std::move(row));
  return array;
}

// The item columns to read: the base ones, and each optional one the
// database has.
Result<std::string> item_columns_read(Connection& connection) {
  std::string columns(item_base_columns);
  for (const OptionalItemColumn& optional : optional_item_columns) {
    auto exists = ardenoacc_column_exists(connection, "ST_ITEM", optional.column);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) columns += fmt::format(", {}", optional.select_entry);
  }
  return columns;
}

// The item of the code, or of the barcode: the barcode is tried first when
// asked, else when no item has the code.
Result<JsonRows> item_rows_find(Connection& connection, const std::string& columns, const std::string& wanted,
                                bool barcode_first) {
  std::string literal = sql_quote(wanted);
  if (barcode_first) {
    auto found = barcode_item_code(connection, literal);
    if (!found) return std::unexpected(found.error());
    // On a hit the barcode's item code replaces the wanted text; on a miss the literal stays, so
    // the query below tries the same text as a code.
    if (!found->empty()) literal = sql_quote(*found);
  }
  auto items = ardenoacc_query_rows_collect(connection, lookup_item_query(columns, literal));
  if (!items) return std::unexpected(items.error());
  // Skipped after barcode_first, since the barcode was already tried. For "mb-300" with no such
  // code, the barcode lookup yields M300 and the second query reads that item. A barcode whose
  // code has no ST_ITEM row still ends with no rows.
  if (items->empty() && !barcode_first) {
    auto found = barcode_item_code(connection, literal);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
      items = ardenoacc_query_rows_collect(connection, lookup_item_query(columns, sql_quote(*found)));
      if (!items) return std::unexpected(items.error());
    }
  }
  return items;
}

// Members are added in the same order as in found_item_answer, so both answers have one shape and
// the lists can be read without a null check.
Json no_item_answer() {
  Json answer = Json::object();
  answer["status"] = 0;
  answer["item"] = nullptr;
  answer["uoms"] = Json::array();
  answer["barcodes"] = Json::array();
  answer["prices"] = Json::array();
  return answer;
}

// The item with its units, barcodes and prices. The lists belong to the item
// actually found, whatever matched it.
Result<Json> found_item_answer(Connection& connection, Json item) {
  Json answer = Json::object();
  answer["status"] = 0;
  // Must be taken before item is moved into the answer below.
  const std::string item_literal = sql_quote(shared::json_text(item, "CODE"));
  auto uoms = ardenoacc_query_rows(
      connection, fmt::format("SELECT CAST(UOM AS VARCHAR(480)) AS UOM, RATE, REFCOST, REFPRICE, MINPRICE, ISBASE "
                              "FROM ST_ITEM_UOM WHERE CODE={} ORDER BY ISBASE DESC, UOM",
                              item_literal));
  if (!uoms) return std::unexpected(uoms.error());
  auto barcodes = ardenoacc_query_rows(
      connection, fmt::format("SELECT CAST(BARCODE AS VARCHAR(480)) AS BARCODE, CAST(UOM AS VARCHAR(480)) AS UOM "
                              "FROM ST_ITEM_BARCODE WHERE CODE={} ORDER BY BARCODE",
                              item_literal));
  if (!barcodes) return std::unexpected(barcodes.error());
  // SEQ decides first and DTLKEY only settles ties, so key 37 may come before 36. A failed query
  // here yields no rows instead of ending the read, unlike the two above.
  JsonRows prices = ardenoacc_query_rows_or_empty(
      connection,
      fmt::format("SELECT DTLKEY, CAST(CODE AS VARCHAR(480)) AS CODE, CAST(TAGTYPE AS VARCHAR(16)) AS TAGTYPE, "
                  "CAST(COMPANY AS VARCHAR(160)) AS COMPANY, SEQ, CAST(PRICETAG AS VARCHAR(160)) AS PRICETAG, "
                  "CAST(UOM AS VARCHAR(160)) AS UOM, QTY, STOCKVALUE, CAST(DISCOUNT AS VARCHAR(320)) AS DISCOUNT, "
                  "DATEFROM, DATETO FROM ST_ITEM_PRICE WHERE CODE={} ORDER BY SEQ, DTLKEY",
                  item_literal));
  answer["item"] = std::move(item);
  answer["uoms"] = json_rows(std::move(*uoms));
  answer["barcodes"] = json_rows(std::move(*barcodes));
  answer["prices"] = json_rows(std::move(prices));
  return answer;
}

}  // namespace

Result<Json> stock_item_get(const AccountingDbSettings& settings, std::string_view code, bool barcode_first,
                            UdfFieldsOnce& udf_fields) {
  const std::string wanted(shared::trim(code));
  // Blank input is refused before the columns are ensured or a connection is opened.
  if (wanted.empty()) return fail("Missing VONTREL_STOCK_CODE");
  // Only a convenience here: the read goes on whatever it answers.
  (void)udf_fields.ensure(settings);

  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());
  // Probed after the ensure above, so that columns it has just added can already be part of the
  // list.
  auto columns = item_columns_read(*connection);
  if (!columns) return std::unexpected(columns.error());
  auto items = item_rows_find(*connection, *columns, wanted, barcode_first);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return no_item_answer();
  return found_item_answer(*connection, std::move(items->front()));
}

// The whole lookup, ensure included, is repeated for each set of settings tried.
Result<Json> stock_item_get_with_fallback(const AccountingDbSettings& settings, std::string_view code,
                                          bool barcode_first, UdfFieldsOnce& udf_fields) {
  return stock_documents::ardenoacc_read_with_fallback(settings, [&](const AccountingDbSettings& attempt) {
    return stock_item_get(attempt, code, barcode_first, udf_fields);
  });
}

}  // namespace vontrel::accounting::stock_items
