/*
 * Builds one flat JSON record from a unit row and an optional item row by walking a constant table
 * that gives each output key its row, its columns and its way of being read. The code is settled
 * first, since two fields share it; then one field is appended per table entry, in table order.
 * The same table is handed out as a span, so an edit to it reaches the readers of that span too.
 * Nothing is kept between calls.
 */
#include "accounting/stock_items/product_record.hpp"

#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/rows.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// A missing row, a missing column and a JSON null all become nullptr, so callers need one test; 0,
// false and an empty text still count as present. The pointer is into the row and lives no longer
// than it.
const Json* present_column(const Json* row, std::string_view column) {
  if (row == nullptr) return nullptr;
  const Json* value = shared::find_member(*row, column);
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

using Columns = std::array<std::string_view, 4>;
constexpr RecordSide unit_side = RecordSide::unit;
constexpr RecordSide item_side = RecordSide::item;

// Columns left out are empty views, which end the search in product_record_from_row. Entries built
// here fall back to null; the two that fall back to 0 are written out in full.
constexpr RecordField value_field(std::string_view key, RecordSide side, Columns columns) {
  return {key, RecordSource::value, side, columns, false};
}
constexpr RecordField flag_field(std::string_view key, RecordSide side, std::string_view column) {
  return {key, RecordSource::flag, side, {column}, false};
}

// Entry order is key order in the record. The array size must match the entries: one entry too
// many does not compile, while one too few leaves a zeroed entry, with an empty key and
// RecordSource::product as its source.
constexpr std::array<RecordField, 33> record_fields = {{
    {"product", RecordSource::product, unit_side, {"CODE"}, false},
    {"code", RecordSource::product, unit_side, {"CODE"}, false},
    value_field("price", unit_side, {"PRICE", "SELLPRICE", "UNITPRICE", "REFPRICE"}),
    value_field("cost", unit_side, {"COST", "UNITCOST", "REFCOST"}),
    {"uom", RecordSource::uom, unit_side, {"UOM"}, false},
    value_field("description", item_side, {"DESCRIPTION"}),
    value_field("description2", item_side, {"DESCRIPTION2"}),
    value_field("description3", item_side, {"DESCRIPTION3"}),
    value_field("qoh", item_side, {"BALSQTY", "QOH"}),
    value_field("stockgroup", item_side, {"CATEGORY", "STOCKGROUP"}),
    value_field("defuom_sl", item_side, {"DEFUOM_SL"}),
    value_field("defuom_ph", item_side, {"DEFUOM_PH"}),
    value_field("defuom_st", item_side, {"DEFUOM_ST"}),
    value_field("itemtype", item_side, {"ITEMTYPE"}),
    value_field("refprice", unit_side, {"REFPRICE"}),
    value_field("refcost", unit_side, {"REFCOST"}),
    flag_field("isbase", unit_side, "ISBASE"),
    value_field("remark1", item_side, {"REMARK1"}),
    value_field("remark2", item_side, {"REMARK2"}),
    value_field("sltax", item_side, {"SLTAX"}),
    value_field("phtax", item_side, {"PHTAX"}),
    value_field("tariff", item_side, {"TARIFF"}),
    value_field("irbm_classification", item_side, {"IRBM_CLASSIFICATION"}),
    flag_field("isactive", item_side, "ISACTIVE"),
    flag_field("stockcontrol", item_side, "STOCKCONTROL"),
    flag_field("serialnumber", item_side, "SERIALNUMBER"),
    flag_field("udf_is_scale_item", item_side, "UDF_IS_SCALE_ITEM"),
    flag_field("udf_price_revert_qty", item_side, "UDF_PRICE_REVERT_QTY"),
    value_field("udf_expiretype", item_side, {"UDF_EXPIRETYPE"}),
    value_field("udf_expiretypevalue", item_side, {"UDF_EXPIRETYPEVALUE"}),
    {"udf_point", RecordSource::value, item_side, {"UDF_POINT"}, true},
    {"udf_templatetype", RecordSource::value, item_side, {"UDF_TEMPLATETYPE"}, true},
    {"lastmodified", RecordSource::lastmodified, item_side, {"LASTMODIFIED"}, false},
}};

// The record's fields in their fixed order. The keys are distinct by
// construction, so each is appended without the duplicate search that
// inserting into a JSON object makes; the list builds thousands of these.
struct RecordFields {
  Json::object_t fields;
  void reserve(std::size_t count) { static_cast<FieldVector&>(fields).reserve(count); }
  // A key given twice would be stored twice, as nothing here looks for it. Searching before each
  // append would cost up to 0 + 1 + ... + 32 = 528 key comparisons for a record of 33 fields.
  void add(std::string_view key, Json value) {
    static_cast<FieldVector&>(fields).emplace_back(std::string(key), std::move(value));
  }

 private:
  using FieldVector = std::vector<Json::object_t::value_type>;
};

}  // namespace

Json json_integer(std::int64_t value) {
  if (value >= 0) return Json(static_cast<std::uint64_t>(value));
  return Json(value);
}

std::int64_t lastmodified_integer(const Json* value) {
  if (value == nullptr) return 0;
  // Integers pass through a double as well, which is exact up to 2^53, so 1700000000 comes back
  // unchanged. A boolean is not a number here and ends at 0.
  if (value->is_number()) return f64_to_i64_truncated(value->get<double>());
  if (value->is_string()) {
    auto parsed = shared::parse_f64_text(shared::trim(value->get_ref<const std::string&>()));
    return parsed ? f64_to_i64_truncated(*parsed) : 0;
  }
  return 0;
}

// The table has static storage, so the span stays valid for the whole run.
std::span<const RecordField> product_record_fields() { return record_fields; }

bool record_flag_value(const Json& value) { return shared::json_truthy(value, shared::TruthyWords::short_); }

std::string record_text_value(const Json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return std::string(shared::trim(value->get_ref<const std::string&>()));
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  return shared::json_number_text(*value);
}

Json product_record_from_row(const Json& unit_row, const Json* item_row) {
  std::string product = record_text_value(shared::find_member(unit_row, "CODE"));
  // The test comes after trimming, so a unit CODE of three spaces gives way to the item's " X9 ",
  // read as "X9". With neither, the code is "" and the record is still built.
  if (product.empty() && item_row != nullptr) product = record_text_value(shared::find_member(*item_row, "CODE"));

  RecordFields record;
  record.reserve(record_fields.size());
  for (const RecordField& field : record_fields) {
    // This is null for an item field without an item row; present_column accepts that, so those
    // fields take their defaults with no branch of their own.
    const Json* row = field.side == RecordSide::unit ? &unit_row : item_row;
    switch (field.source) {
      case RecordSource::product:
        record.add(field.key, product);
        break;
      case RecordSource::uom:
        record.add(field.key, record_text_value(shared::find_member(unit_row, field.columns[0])));
        break;
      case RecordSource::value: {
        const Json* found = nullptr;
        // With PRICE null and REFPRICE 12.5, price passes over PRICE, SELLPRICE and UNITPRICE and
        // takes 12.5; a PRICE of 0 is present and stops the search at 0.
        for (std::string_view column : field.columns) {
          if (column.empty()) break;
          if ((found = present_column(row, column)) != nullptr) break;
        }
        // The cell is copied with its type and spacing intact. It has to stay in the row, since
        // one column can feed two fields, as REFPRICE does for price and refprice.
        record.add(field.key, found != nullptr ? *found : field.zero_when_absent ? json_integer(0) : Json());
        break;
      }
      case RecordSource::flag: {
        const Json* value = present_column(row, field.columns[0]);
        // The null check must come first, as record_flag_value takes a reference. The field is a
        // boolean even when the column is absent.
        record.add(field.key, value != nullptr && record_flag_value(*value));
        break;
      }
      case RecordSource::lastmodified:
        record.add(field.key, json_integer(lastmodified_integer(present_column(row, field.columns[0]))));
        break;
    }
  }
  return Json(std::move(record.fields));
}

}  // namespace vontrel::accounting::stock_items
