#include "accounting/stock_items/product_change_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/stock_documents/read_fallback.hpp"
#include "accounting/stock_items/product_record.hpp"
#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"

namespace vontrel::accounting::stock_items {

namespace {

constexpr std::string_view scale_advice =
    "Please add these DIY fields in Ardeno Accounting > Stock > Maintain Stock Item:\n"
    "- IS_SCALE_ITEM: Checkbox / Boolean\n"
    "- PRICE_REVERT_QTY: Checkbox / Boolean\n"
    "- EXPIRETYPE: Text / Varchar(20)\n"
    "- EXPIRETYPEVALUE: Integer\n"
    "Database columns expected by Vontrel are UDF_IS_SCALE_ITEM, UDF_PRICE_REVERT_QTY, UDF_EXPIRETYPE, and "
    "UDF_EXPIRETYPEVALUE.";

constexpr std::string_view item_columns =
    "DOCKEY, CAST(CODE AS VARCHAR(480)) AS CODE, CAST(DESCRIPTION AS VARCHAR(1600)) AS DESCRIPTION, "
    "CAST(DESCRIPTION2 AS VARCHAR(1600)) AS DESCRIPTION2, CAST(STOCKGROUP AS VARCHAR(480)) AS STOCKGROUP, "
    "CAST(COSTINGMETHOD AS VARCHAR(80)) AS COSTINGMETHOD, CAST(REMARK1 AS VARCHAR(480)) AS REMARK1, "
    "CAST(REMARK2 AS VARCHAR(480)) AS REMARK2, CAST(SLTAX AS VARCHAR(40)) AS SLTAX, "
    "CAST(PHTAX AS VARCHAR(40)) AS PHTAX, CAST(TARIFF AS VARCHAR(480)) AS TARIFF, "
    "CAST(DEFUOM_ST AS VARCHAR(160)) AS DEFUOM_ST, CAST(DEFUOM_SL AS VARCHAR(160)) AS DEFUOM_SL, "
    "CAST(DEFUOM_PH AS VARCHAR(160)) AS DEFUOM_PH, BALSQTY, CAST(ITEMTYPE AS VARCHAR(40)) AS ITEMTYPE, "
    "CAST(SHELF AS VARCHAR(80)) AS SHELF, LASTMODIFIED, STOCKCONTROL, ISACTIVE, SERIALNUMBER";

constexpr std::string_view sync_unit_query =
    "SELECT CAST(CODE AS VARCHAR(480)) AS CODE, CAST(UOM AS VARCHAR(160)) AS UOM, RATE, REFCOST, REFPRICE, MINCOST, "
    "MAXCOST, MINPRICE, MAXPRICE, ISBASE FROM ST_ITEM_UOM";
constexpr std::string_view sync_barcode_query =
    "SELECT CAST(CODE AS VARCHAR(480)) AS CODE, CAST(BARCODE AS VARCHAR(800)) AS BARCODE, CAST(UOM AS VARCHAR(160)) "
    "AS UOM FROM ST_ITEM_BARCODE";
constexpr std::string_view sync_price_query =
    "SELECT DTLKEY, CAST(CODE AS VARCHAR(480)) AS CODE, CAST(TAGTYPE AS VARCHAR(16)) AS TAGTYPE, CAST(COMPANY AS "
    "VARCHAR(160)) AS COMPANY, SEQ, CAST(PRICETAG AS VARCHAR(160)) AS PRICETAG, CAST(UOM AS VARCHAR(160)) AS UOM, QTY, "
    "STOCKVALUE, CAST(DISCOUNT AS VARCHAR(320)) AS DISCOUNT, DATEFROM, DATETO FROM ST_ITEM_PRICE";

constexpr std::string_view sync_tag_query =
    "SELECT CAST(CODE AS VARCHAR(160)) AS CODE, CAST(DESCRIPTION AS VARCHAR(1280)) AS DESCRIPTION, LASTMODIFIED FROM "
    "ST_PRICETAG";

constexpr std::array<std::string_view, 6> sync_flag_keys = {"isbase",       "isactive",          "stockcontrol",
                                                            "serialnumber", "udf_is_scale_item", "udf_price_revert_qty"};

// A database that lacks the table or one of the columns has nothing of it
// to list; any other failure is a failure of the list.
bool missing_table_or_column(const Error& error) {
  return error.message.starts_with("sql error -204:") || error.message.starts_with("sql error -206:");
}

Result<JsonRows> rows_or_absent(Connection& connection, std::string_view sql) {
  auto rows = ardenoacc_query_rows(connection, sql);
  if (!rows && missing_table_or_column(rows.error())) return JsonRows{};
  return rows;
}

Json sync_row_lowercase(const Json& row) {
  Json lowered = Json::object();
  if (!row.is_object()) return lowered;
  for (const auto& [key, value] : row.items()) {
    std::string name = shared::ascii_lower(key);
    if (std::find(sync_flag_keys.begin(), sync_flag_keys.end(), name) != sync_flag_keys.end()) {
      lowered[name] = shared::json_flag_any(row, {std::string_view(key)});
    } else {
      lowered[name] = value;
    }
  }
  return lowered;
}

std::int64_t row_lastmodified(const Json& row) {
  const Json* value = shared::find_member(row, "LASTMODIFIED");
  return lastmodified_integer(value);
}

// "" or the part of a select list for an optional column.
Result<std::string> optional_select_part(Connection& connection, std::string_view column) {
  auto exists = ardenoacc_column_exists(connection, "ST_ITEM", column);
  if (!exists) return std::unexpected(exists.error());
  return *exists ? fmt::format(", {}", column) : std::string();
}

}  // namespace

ProductListRequest product_list_request(const Json& body) {
  ProductListRequest request;
  const Json* scale = shared::find_member(body, "scaleMode");
  request.scale_mode = shared::json_int_get(scale).value_or(1);
  const Json* after = shared::find_member(body, "lastModifiedAfter");
  const std::int64_t bound = shared::json_int_get(after).value_or(0);
  request.last_modified_after = bound >= 1 ? bound : 0;
  const Json* more = shared::find_member(body, "useMoreDescription");
  request.use_more_description = more != nullptr && more->is_boolean() && more->get<bool>();
  return request;
}

Result<Json> product_list_sync(const AccountingDbSettings& settings, const ProductListRequest& request,
                               UdfFieldsOnce& udf_fields) {
  auto connection = ardenoacc_connect(settings);
  if (!connection) return std::unexpected(connection.error());

  auto point = ardenoacc_column_exists(*connection, "ST_ITEM", "UDF_POINT");
  if (!point) return std::unexpected(point.error());
  if (!*point) (void)connection->execute("ALTER TABLE ST_ITEM ADD UDF_POINT INTEGER DEFAULT 0");
  auto point_part = optional_select_part(*connection, "UDF_POINT");
  if (!point_part) return std::unexpected(point_part.error());
  auto template_part = optional_select_part(*connection, "UDF_TEMPLATETYPE");
  if (!template_part) return std::unexpected(template_part.error());

  const bool bounded = request.last_modified_after >= 1;
  const std::string bound = bounded ? fmt::format(" WHERE LASTMODIFIED > {}", request.last_modified_after) : "";

  auto units = ardenoacc_query_rows(*connection, sync_unit_query);
  if (!units) return std::unexpected(units.error());

  const std::string columns =
      request.use_more_description ? fmt::format("{}, DESCRIPTION3", item_columns) : std::string(item_columns);
  std::optional<JsonRows> items;
  if (request.scale_mode >= 2) {
    auto in_order = udf_fields.ensure(settings);
    if (!in_order) {
      return fail(fmt::format("Scale barcode sync cannot check/create Ardeno Accounting Stock Item DIY fields: {}\n{}",
                              in_order.error().message, scale_advice));
    }
    if (!*in_order) {
      return fail(fmt::format("Scale barcode sync cannot check/create Ardeno Accounting Stock Item DIY fields.\n{}",
                              scale_advice));
    }
    auto scale_rows = ardenoacc_query_rows_collect(
        *connection, fmt::format("SELECT {}, CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION, "
                                 "UDF_IS_SCALE_ITEM, UDF_PRICE_REVERT_QTY, CAST(UDF_EXPIRETYPE AS VARCHAR(40)) AS "
                                 "UDF_EXPIRETYPE, UDF_EXPIRETYPEVALUE{}{} FROM ST_ITEM{}",
                                 columns, *point_part, *template_part, bound));
    if (!scale_rows) {
      return fail(fmt::format(
          "Scale barcode sync failed because Ardeno Accounting Stock Item DIY fields are missing or inaccessible: {}\n{}",
          scale_rows.error().message, scale_advice));
    }
    if (!scale_rows->empty()) items = std::move(*scale_rows);
  } else {
    auto full_rows = ardenoacc_query_rows_collect(
        *connection, fmt::format("SELECT {}, CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION{}{} "
                                 "FROM ST_ITEM{}",
                                 columns, *point_part, *template_part, bound));
    if (full_rows && !full_rows->empty()) items = std::move(*full_rows);
  }
  if (!items) {
    auto plain = ardenoacc_query_rows_collect(
        *connection, fmt::format("SELECT {}{}{} FROM ST_ITEM{}", columns, *point_part, *template_part, bound));
    if (!plain) return std::unexpected(plain.error());
    items = std::move(*plain);
  }

  auto barcode_rows = rows_or_absent(*connection, sync_barcode_query);
  if (!barcode_rows) return std::unexpected(barcode_rows.error());
  auto price_rows = rows_or_absent(*connection, sync_price_query);
  if (!price_rows) return std::unexpected(price_rows.error());
  auto tag_rows = rows_or_absent(*connection, fmt::format("{}{}", sync_tag_query, bound));
  if (!tag_rows) return std::unexpected(tag_rows.error());
  connection->close();

  std::unordered_map<std::string, Json> changed;
  changed.reserve(items->size());
  for (Json& item : *items) {
    std::string code = shared::json_text(item, "CODE");
    if (code.empty()) continue;
    changed.insert_or_assign(std::move(code), std::move(item));
  }
  auto passes = [&](const Json& row) { return !bounded || changed.contains(shared::json_text(row, "CODE")); };

  Json rows = Json::array();
  std::unordered_set<std::string> seen;
  seen.reserve(units->size());
  for (const Json& unit : *units) {
    const std::string code = shared::json_text(unit, "CODE");
    const auto item = changed.find(code);
    if (bounded && item == changed.end()) continue;
    Json record = product_record_from_row(unit, item == changed.end() ? nullptr : &item->second);
    const std::string product = shared::json_text(record, "product");
    const std::string uom = shared::json_text(record, "uom");
    if (product.empty() || uom.empty()) continue;
    if (!seen.insert(fmt::format("{}::{}", product, uom)).second) continue;
    rows.push_back(std::move(record));
  }

  Json barcodes = Json::array();
  for (const Json& row : *barcode_rows) {
    if (!passes(row)) continue;
    std::string uom = shared::json_text(row, "UOM");
    if (uom.empty()) uom = "PCS";
    barcodes.push_back(
        Json{{"code", shared::json_text(row, "CODE")}, {"barcode", shared::json_text(row, "BARCODE")}, {"uom", uom}});
  }
  Json prices = Json::array();
  for (const Json& row : *price_rows) {
    if (passes(row)) prices.push_back(sync_row_lowercase(row));
  }
  Json uoms = Json::array();
  for (const Json& row : *units) {
    if (passes(row)) uoms.push_back(sync_row_lowercase(row));
  }

  std::optional<std::int64_t> newest;
  auto consider = [&newest](std::int64_t value) { newest = newest ? std::max(*newest, value) : value; };
  Json tags = Json::array();
  for (const Json& row : *tag_rows) {
    const std::int64_t modified = f64_to_i64_truncated(shared::json_f64(row, "LASTMODIFIED"));
    consider(modified);
    tags.push_back(Json{{"code", shared::json_text(row, "CODE")},
                        {"description", shared::json_text(row, "DESCRIPTION")},
                        {"lastmodified", json_integer(modified)}});
  }
  for (const auto& [code, item] : changed) consider(row_lastmodified(item));
  // One second back: a writer stamping LASTMODIFIED later in the newest
  // second must not fall under the next call's "LASTMODIFIED >" bound.
  std::int64_t epoch = newest.value_or(0);
  if (epoch > 0) --epoch;

  Json batch = Json::object();
  const std::size_t count = rows.size();
  batch["rows"] = std::move(rows);
  batch["count"] = count;
  batch["barcodes"] = std::move(barcodes);
  batch["prices"] = std::move(prices);
  batch["pricetags"] = std::move(tags);
  batch["uoms"] = std::move(uoms);
  batch["serverEpoch"] = json_integer(epoch);
  return batch;
}

std::vector<std::string> product_list_selects() {
  return {std::string(sync_unit_query),
          fmt::format("SELECT {}, CAST(IRBM_CLASSIFICATION AS VARCHAR(80)) AS IRBM_CLASSIFICATION, UDF_POINT, "
                      "UDF_TEMPLATETYPE FROM ST_ITEM",
                      item_columns),
          std::string(sync_barcode_query), std::string(sync_price_query), std::string(sync_tag_query)};
}

Result<Json> product_list_sync_with_fallback(const AccountingDbSettings& settings, const ProductListRequest& request,
                                             UdfFieldsOnce& udf_fields) {
  return stock_documents::ardenoacc_read_with_fallback(
      settings, [&](const AccountingDbSettings& attempt) { return product_list_sync(attempt, request, udf_fields); });
}

}  // namespace vontrel::accounting::stock_items
