/*
 * Turns stock item records with varying key spellings into one batch of product, unit and barcode
 * rows. product_from_cloud_build walks the records in order and hands each one with a usable code
 * to the unit step and then the barcode step, which append to the same shared rows and key sets.
 * Fields that can differ by unit are looked up in the unit row first and then in the record;
 * descriptive fields come from the record alone. The gathered rows are finally moved into the
 * answer, which leaves the shared set spent. A separate text helper samples unit fields for a
 * failure message.
 */
#include "accounting/stock_items/cloud_product.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "accounting/stock_items/product_record.hpp"
#include "accounting/stock_items/record_matching.hpp"
#include "shared/json_flags.hpp"
#include "shared/json_writer.hpp"
#include "shared/reply_envelope.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

using Aliases = std::initializer_list<std::string_view>;

// The key "barcode" is in this list and in barcode_aliases, so one member may be read both as a
// list of rows and as a single text.
constexpr std::array<std::string_view, 7> barcode_list_aliases = {
    "barcodes", "barcode", "sdsbarcode", "stockitembarcode", "stock_item_barcode", "st_item_barcode", "stitembarcode"};
constexpr std::array<std::string_view, 3> barcode_aliases = {"barcode", "barcodeno", "barcode_no"};
// Used for the lastmodified of a product row and for the serverEpoch of the batch, so the two
// agree on where the time is found.
constexpr std::array<std::string_view, 6> last_modified_aliases = {
    "lastmodified", "last_modified", "lastmodifiedepoch", "last_modified_epoch", "updatedepoch", "updated_epoch"};

Json cloud_value(const Json& record, Aliases aliases) {
  return json_value_any(record, shared::KeyList(aliases.begin(), aliases.size()));
}
// All aliases are tried in the first record before the second is looked at, so a late alias in the
// unit row beats an early one in the record: for refprice, a row with price 5 and a record with
// refprice 9 give 5.
Json cloud_value_of_two(const Json& first, const Json& second, Aliases aliases) {
  return json_value_any_of_two(first, second, shared::KeyList(aliases.begin(), aliases.size()));
}
Json cloud_flag(const Json& record, Aliases aliases, bool fallback) {
  return shared::json_get_any_key(record, aliases, fallback);
}

// The unit row made from a record that carries its unit on itself.
Json item_unit_row(const Json& item, const std::string& code, const std::string& uom) {
  Json row = Json::object();
  row["code"] = code;
  row["uom"] = uom;
  row["rate"] = cloud_value(item, {"rate", "uomrate"});
  row["refcost"] = cloud_value(item, {"refcost", "cost", "unitcost"});
  row["refprice"] = cloud_value(item, {"refprice", "price", "unitprice", "sellingprice"});
  row["minprice"] = cloud_value(item, {"minprice"});
  // The record names just this one unit, so it counts as the base. cloud_unit_row and
  // product_fields_from_cloud read the flag from the row and would otherwise fall back to false.
  row["isbase"] = true;
  return row;
}

Json cloud_unit_row(const Json& item, const Json& row, const std::string& code, const std::string& uom) {
  Json unit = Json::object();
  unit["code"] = code;
  unit["uom"] = uom;
  // price and refprice search the same names in a different order: a row with price 5 and refprice
  // 6 keeps both, and a row with price 5 alone gives 5 for each. cost and refcost work the same
  // way.
  unit["price"] = cloud_value_of_two(row, item, {"price", "refprice", "unitprice", "sellingprice"});
  unit["cost"] = cloud_value_of_two(row, item, {"cost", "refcost", "unitcost"});
  unit["refprice"] = cloud_value_of_two(row, item, {"refprice", "price", "unitprice", "sellingprice"});
  unit["refcost"] = cloud_value_of_two(row, item, {"refcost", "cost", "unitcost"});
  unit["isbase"] = cloud_flag(row, {"isbase", "base"}, false);
  unit["rate"] = cloud_value_of_two(row, item, {"rate", "uomrate"});
  unit["minprice"] = cloud_value_of_two(row, item, {"minprice"});
  return unit;
}

std::string unit_sample_rendering(const Json& value) {
  if (value.is_string()) return std::string(shared::trim(value.get_ref<const std::string&>()));
  if (value.is_array() || value.is_object()) {
    // A nested value is cut short so that one long list can't fill the whole message.
    const std::string compact = shared::to_compact_json(value);
    return std::string(shared::utf8_prefix(compact, 80));
  }
  return shared::to_compact_json(value);
}

}  // namespace

Json json_value_any_of_two(const Json& first, const Json& second, shared::KeyList aliases) {
  if (const Json* member = alias_member(first, aliases)) return *member;
  if (const Json* member = alias_member(second, aliases)) return *member;
  return Json();
}

Json product_fields_from_cloud(const Json& item, const Json& row, std::string_view code, std::string_view uom) {
  Json record = Json::object();
  record["product"] = std::string(code);
  record["code"] = std::string(code);
  // stockvalue is a last resort that cloud_unit_row doesn't have: when neither row nor record has
  // another price name, a record with stockvalue 3 gives a product price of 3 and a unit price of
  // null.
  record["price"] = cloud_value_of_two(row, item, {"price", "refprice", "unitprice", "sellingprice", "stockvalue"});
  record["cost"] = cloud_value_of_two(row, item, {"cost", "refcost", "unitcost"});
  record["uom"] = std::string(uom);
  record["description"] = cloud_value(item, {"description", "desc", "description1"});
  record["description2"] = cloud_value(item, {"description2", "desc2"});
  record["description3"] = cloud_value(item, {"description3", "desc3"});
  record["qoh"] = cloud_value(item, {"balsqty", "qoh", "qtyonhand", "quantity"});
  record["stockgroup"] = cloud_value(item, {"stockgroup", "stock_group", "group", "category"});
  // The sales and stock units fall back to the plain uom, the purchase unit below doesn't: a
  // record with just uom PCS gets PCS for defuom_sl and defuom_st but not for defuom_ph.
  record["defuom_sl"] = cloud_value(
      item, {"defuom_sl", "defuomsl", "defuom", "salesuom", "saleuom", "defaultuom", "default_uom", "uom"});
  record["defuom_ph"] = cloud_value(item, {"defuom_ph", "defuomph", "purchaseuom", "purchase_uom"});
  record["defuom_st"] = cloud_value(
      item, {"defuom_st", "defuomst", "stockuom", "stock_uom", "baseuom", "defaultuom", "default_uom", "uom"});
  record["itemtype"] = cloud_value(item, {"itemtype", "item_type"});
  record["refprice"] = cloud_value_of_two(row, item, {"refprice", "price", "unitprice", "sellingprice"});
  record["refcost"] = cloud_value_of_two(row, item, {"refcost", "cost", "unitcost"});
  record["isbase"] = cloud_flag(row, {"isbase", "base"}, false);
  record["remark1"] = cloud_value(item, {"remark1", "remarks1"});
  record["remark2"] = cloud_value(item, {"remark2", "remarks2"});
  record["sltax"] = cloud_value(item, {"sltax", "sales_tax", "tax"});
  record["phtax"] = cloud_value(item, {"phtax", "purchase_tax"});
  record["tariff"] = cloud_value(item, {"tariff"});
  record["irbm_classification"] = cloud_value(item, {"irbm_classification", "irbmclassification", "classification"});
  // A record silent on these two counts as active and stock controlled, whereas the serial number
  // and scale item flags below fall back to false.
  record["isactive"] = cloud_flag(item, {"isactive", "active"}, true);
  record["stockcontrol"] = cloud_flag(item, {"stockcontrol", "stock_control"}, true);
  record["serialnumber"] = cloud_flag(item, {"serialnumber", "serial_number"}, false);
  record["udf_is_scale_item"] = cloud_flag(item, {"udf_is_scale_item"}, false);
  record["udf_price_revert_qty"] = cloud_flag(item, {"udf_price_revert_qty"}, false);
  record["udf_expiretype"] = cloud_value(item, {"udf_expiretype"});
  record["udf_expiretypevalue"] = cloud_value(item, {"udf_expiretypevalue"});
  record["udf_templatetype"] = cloud_value(item, {"udf_templatetype", "udftemplatetype"});
  // A missing time becomes 0, the value that product_rows_filter lets through whatever the bound.
  record["lastmodified"] = json_integer(shared::json_int_any(item, last_modified_aliases).value_or(0));
  return record;
}

namespace {

// What the records have given so far, each row once by its key.
struct CloudAnswerRows {
  // rows and uoms grow in step, since record_units_add tests the same code and unit key for both;
  // barcode rows have a key of their own with three parts.
  Json rows = Json::array();
  Json uoms = Json::array();
  Json barcodes = Json::array();
  std::unordered_set<std::string> product_keys;
  std::unordered_set<std::string> unit_keys;
  std::unordered_set<std::string> barcode_keys;
};

// The row's unit, else the record's.
std::string row_uom(const Json& row, const std::string& record_uom) {
  std::string uom = shared::json_text_any(row, unit_aliases);
  // The result is still empty when neither has a unit, so callers must test it before they build a
  // key from it.
  if (uom.empty()) uom = record_uom;
  return uom;
}

// The parts joined with a NUL byte between each two.
std::string row_key(std::initializer_list<std::string_view> parts) {
  // The separator keeps different parts from running into the same key: (A, BC) and (AB, C) would
  // both read ABC without it.
  std::string key;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) key += '\0';
    first = false;
    key += part;
  }
  return key;
}

// A product row and a unit row for each unit of the record; a record with
// no unit rows gives one from the unit it carries on itself.
void record_units_add(CloudAnswerRows& out, const Json& record, const std::string& code,
                      const std::string& record_uom) {
  std::vector<Json> unit_rows = product_uom_rows(record);
  // With neither unit rows nor a unit on itself, the record leaves the loop below nothing to do
  // and adds no product.
  if (unit_rows.empty() && !record_uom.empty()) unit_rows.push_back(item_unit_row(record, code, record_uom));
  for (const Json& row : unit_rows) {
    const std::string uom = row_uom(row, record_uom);
    if (uom.empty()) continue;
    const std::string key = row_key({code, uom});
    // The first row of a code and unit wins, also across records: two PCS rows of A1 with prices 5
    // and 6 leave 5.
    if (out.product_keys.insert(key).second) out.rows.push_back(product_fields_from_cloud(record, row, code, uom));
    if (out.unit_keys.insert(key).second) out.uoms.push_back(cloud_unit_row(record, row, code, uom));
  }
}

// The record's barcodes: its list of them, and the one it carries on itself.
void record_barcodes_add(CloudAnswerRows& out, const Json& record, const std::string& code,
                         const std::string& record_uom) {
  std::vector<Json> barcode_rows;
  if (const Json* list = alias_member(record, barcode_list_aliases)) barcode_rows = shared::json_find_rows(*list);
  const std::string record_barcode = shared::json_text_any(record, barcode_aliases);
  // This barcode can take no other unit than the record's, and a barcode row needs one, so without
  // it the barcode is left out.
  if (!record_barcode.empty() && !record_uom.empty()) {
    barcode_rows.push_back(Json{{"code", code}, {"barcode", record_barcode}, {"uom", record_uom}});
  }
  for (const Json& row : barcode_rows) {
    const std::string barcode = shared::json_text_any(row, barcode_aliases);
    if (barcode.empty()) continue;
    const std::string uom = row_uom(row, record_uom);
    if (uom.empty()) continue;
    const std::string key = row_key({code, barcode, uom});
    // The key holds every field of the row, so a dropped duplicate loses nothing, such as a
    // record's own barcode that its list has too.
    if (out.barcode_keys.insert(key).second) {
      out.barcodes.push_back(Json{{"code", code}, {"barcode", barcode}, {"uom", uom}});
    }
  }
}

Json product_answer(CloudAnswerRows& built, std::size_t source_count, std::int64_t epoch) {
  // Taken before the rows are moved out below, as a moved-from value can't be relied on for its
  // size.
  const std::size_t count = built.rows.size();
  Json ordered = Json::object();
  ordered["rows"] = std::move(built.rows);
  ordered["count"] = count;
  ordered["sourceCount"] = source_count;
  ordered["barcodes"] = std::move(built.barcodes);
  ordered["prices"] = Json::array();
  ordered["pricetags"] = Json::array();
  ordered["uoms"] = std::move(built.uoms);
  ordered["serverEpoch"] = json_integer(epoch);
  ordered["method"] = "ardenoapi";
  return ordered;
}

}  // namespace

Json product_from_cloud_build(const std::vector<Json>& records) {
  CloudAnswerRows built;
  std::int64_t epoch = 0;
  bool any_epoch = false;

  for (const Json& record : records) {
    const std::int64_t modified = shared::json_int_any(record, last_modified_aliases).value_or(0);
    // The flag lets the first value stand even when negative: times -5 and -3 give -3, where a
    // plain maximum from 0 would give 0. This comes before the code test, so records skipped below
    // still move the epoch.
    epoch = any_epoch ? std::max(epoch, modified) : modified;
    any_epoch = true;

    const std::string code = shared::json_text_any(record, item_code_aliases);
    if (code.empty() || code == "-D") continue;
    const std::string record_uom = shared::json_text_any(record, unit_aliases);
    record_units_add(built, record, code, record_uom);
    record_barcodes_add(built, record, code, record_uom);
  }
  return product_answer(built, records.size(), epoch);
}

std::string product_unit_sample_text(const std::vector<Json>& records) {
  static constexpr std::array<std::string_view, 10> sample_keys = {"uom",        "uomcode",    "unit",      "unitcode",
                                                                   "defuom_sl",  "defuom_ph",  "defuom_st", "baseuom",
                                                                   "defaultuom", "default_uom"};
  std::vector<std::string> descriptions;
  const std::size_t shown = std::min<std::size_t>(records.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    const Json& record = records[i];
    const std::string code = shared::json_text_any(record, item_code_aliases);
    std::vector<std::string> entries;
    for (std::string_view key : sample_keys) {
      // Each key is asked for alone, so all the unit fields present are shown; a lookup with the
      // whole list would stop at the first.
      const Json* value = alias_member(record, std::array<std::string_view, 1>{key});
      if (value == nullptr || value->is_null()) continue;
      const std::string rendering = unit_sample_rendering(*value);
      if (!rendering.empty()) entries.push_back(fmt::format("{}={}", key, rendering));
    }
    const std::string joined = fmt::format("{}", fmt::join(entries, ","));
    // With both parts the text reads like A1: uom=PCS. A record with a code but no unit field
    // shows the code alone, one with fields but no code shows the fields, and one with neither is
    // left out.
    if (!code.empty() && !joined.empty()) {
      descriptions.push_back(code + ": " + joined);
    } else if (!code.empty() || !joined.empty()) {
      descriptions.push_back(code.empty() ? joined : code);
    }
  }
  if (descriptions.empty()) return "none";
  return fmt::format("{}", fmt::join(descriptions, " | "));
}

}  // namespace vontrel::accounting::stock_items
