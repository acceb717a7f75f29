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

const Json* present_column(const Json* row, std::string_view column) {
  if (row == nullptr) return nullptr;
  const Json* value = shared::find_member(*row, column);
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

// The first present column's value, copied; `fallback` when none is.
Json record_value(const Json* row, std::initializer_list<std::string_view> columns, const Json& fallback = Json()) {
  for (std::string_view column : columns) {
    if (const Json* value = present_column(row, column)) return *value;
  }
  return fallback;
}

bool record_flag(const Json* row, std::string_view column) {
  const Json* value = present_column(row, column);
  return value != nullptr && shared::json_truthy(*value, shared::TruthyWords::short_);
}

// The record's fields in their fixed order. The keys are distinct by
// construction, so each is appended without the duplicate search that
// inserting into a JSON object makes; the list builds thousands of these.
struct RecordFields {
  Json::object_t fields;
  void reserve(std::size_t count) { static_cast<FieldVector&>(fields).reserve(count); }
  void add(const char* key, Json value) { static_cast<FieldVector&>(fields).emplace_back(key, std::move(value)); }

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
  if (value->is_number()) return f64_to_i64_truncated(value->get<double>());
  if (value->is_string()) {
    auto parsed = shared::parse_f64_text(shared::trim(value->get_ref<const std::string&>()));
    return parsed ? f64_to_i64_truncated(*parsed) : 0;
  }
  return 0;
}

Json product_record_from_row(const Json& unit_row, const Json* item_row) {
  const Json* unit = &unit_row;
  const Json* item = item_row;
  std::string product = shared::json_text(unit_row, "CODE");
  if (product.empty() && item != nullptr) product = shared::json_text(*item, "CODE");

  const Json zero = json_integer(0);
  RecordFields record;
  record.reserve(33);
  record.add("product", product);
  record.add("code", product);
  record.add("price", record_value(unit, {"PRICE", "SELLPRICE", "UNITPRICE", "REFPRICE"}));
  record.add("cost", record_value(unit, {"COST", "UNITCOST", "REFCOST"}));
  record.add("uom", shared::json_text(unit_row, "UOM"));
  record.add("description", record_value(item, {"DESCRIPTION"}));
  record.add("description2", record_value(item, {"DESCRIPTION2"}));
  record.add("description3", record_value(item, {"DESCRIPTION3"}));
  record.add("qoh", record_value(item, {"BALSQTY", "QOH"}));
  record.add("stockgroup", record_value(item, {"CATEGORY", "STOCKGROUP"}));
  record.add("defuom_sl", record_value(item, {"DEFUOM_SL"}));
  record.add("defuom_ph", record_value(item, {"DEFUOM_PH"}));
  record.add("defuom_st", record_value(item, {"DEFUOM_ST"}));
  record.add("itemtype", record_value(item, {"ITEMTYPE"}));
  record.add("refprice", record_value(unit, {"REFPRICE"}));
  record.add("refcost", record_value(unit, {"REFCOST"}));
  record.add("isbase", record_flag(unit, "ISBASE"));
  record.add("remark1", record_value(item, {"REMARK1"}));
  record.add("remark2", record_value(item, {"REMARK2"}));
  record.add("sltax", record_value(item, {"SLTAX"}));
  record.add("phtax", record_value(item, {"PHTAX"}));
  record.add("tariff", record_value(item, {"TARIFF"}));
  record.add("irbm_classification", record_value(item, {"IRBM_CLASSIFICATION"}));
  record.add("isactive", record_flag(item, "ISACTIVE"));
  record.add("stockcontrol", record_flag(item, "STOCKCONTROL"));
  record.add("serialnumber", record_flag(item, "SERIALNUMBER"));
  record.add("udf_is_scale_item", record_flag(item, "UDF_IS_SCALE_ITEM"));
  record.add("udf_price_revert_qty", record_flag(item, "UDF_PRICE_REVERT_QTY"));
  record.add("udf_expiretype", record_value(item, {"UDF_EXPIRETYPE"}));
  record.add("udf_expiretypevalue", record_value(item, {"UDF_EXPIRETYPEVALUE"}));
  record.add("udf_point", record_value(item, {"UDF_POINT"}, zero));
  record.add("udf_templatetype", record_value(item, {"UDF_TEMPLATETYPE"}, zero));
  record.add("lastmodified", json_integer(lastmodified_integer(present_column(item, "LASTMODIFIED"))));
  return Json(std::move(record.fields));
}

}  // namespace vontrel::accounting::stock_items
