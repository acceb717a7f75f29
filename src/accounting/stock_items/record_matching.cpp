/*
 * Reads product records of differing key spelling through ordered alias lists, so callers need not
 * know which spelling a record uses. Alias reads go through one of two lookups: alias_member hands
 * back the raw member, while shared::json_text_any gives a text that is empty when none is found.
 * Sameness is decided by dockeys before codes, and the unit check looks at the record itself
 * before the rows nested in it. The functions share only the constant lists and can be called in
 * any order.
 */
#include "accounting/stock_items/record_matching.hpp"

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/reply_envelope.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items {

const std::array<std::string_view, 6> item_code_aliases = {"code",      "itemcode",   "item_code",
                                                           "stockcode", "stock_code", "product"};
const std::array<std::string_view, 24> unit_aliases = {
    "uom",       "uomcode",   "uom_code", "unit",      "unitcode",    "unit_code",    "salesunit",  "sales_unit",
    "saleunit",  "sale_unit", "baseunit", "base_unit", "defaultunit", "default_unit", "defuom_sl",  "defuomsl",
    "defuom_st", "defuomst",  "defuom",   "salesuom",  "saleuom",     "baseuom",      "defaultuom", "default_uom"};
// "uom" stands both here and in unit_aliases, since that key may hold a unit text or the unit
// rows. {"uom":"PCS"} therefore finds a member through this list, but the text in it yields no
// rows.
const std::array<std::string_view, 30> unit_list_aliases = {"uoms",
                                                            "uom",
                                                            "uomlist",
                                                            "uom_list",
                                                            "sdsuom",
                                                            "sdsuoms",
                                                            "sdsuomdetail",
                                                            "sdsuomdetails",
                                                            "sdsstockitemuom",
                                                            "sdsstockitemuoms",
                                                            "sdsstock_item_uom",
                                                            "sdsstock_item_uoms",
                                                            "sdsstitemuom",
                                                            "sdsstitemuoms",
                                                            "sdsst_item_uom",
                                                            "sdsst_item_uoms",
                                                            "stockitemuom",
                                                            "stockitemuoms",
                                                            "stock_item_uom",
                                                            "stock_item_uoms",
                                                            "st_item_uom",
                                                            "st_item_uoms",
                                                            "stitemuom",
                                                            "stitemuoms",
                                                            "itemuom",
                                                            "itemuoms",
                                                            "item_uom",
                                                            "item_uoms",
                                                            "units",
                                                            "unitofmeasures"};
const std::array<std::string_view, 3> stock_group_filter_aliases = {"stockgroup", "group", "stock_group"};
const std::array<std::string_view, 3> category_filter_aliases = {"category", "itemcategory", "stockcategory"};

// The loop runs over the aliases, so their order decides and not the order of keys in the record.
// With taxrate, tax_rate, rate, the record {"Rate":6,"tax_rate":null} gives the null member. The
// pointer leads into `record` and is valid only while that lives unchanged.
const Json* alias_member(const Json& record, shared::KeyList aliases) {
  if (!record.is_object()) return nullptr;
  for (std::string_view alias : aliases) {
    if (const Json* member = shared::find_member_exact_then_ignore_case(record, alias)) return member;
  }
  return nullptr;
}

bool product_record_same(const Json& a, const Json& b) {
  const std::int64_t dockey_a = shared::json_dockey(a).value_or(0);
  const std::int64_t dockey_b = shared::json_dockey(b).value_or(0);
  // Two positive dockeys settle it before the codes are read: 12 with code A equals 12 with code
  // B, while 12 and 13 differ even when both say A.
  if (dockey_a > 0 && dockey_b > 0) return dockey_a == dockey_b;
  const std::string code_a = shared::json_text_any(a, item_code_aliases);
  const std::string code_b = shared::json_text_any(b, item_code_aliases);
  // A record that names no item at all must not be merged into one.
  if ((dockey_a <= 0 && code_a.empty()) || (dockey_b <= 0 && code_b.empty())) return false;
  // Here both sides name an item and at most one has a positive dockey, so {"dockey":12} and
  // {"code":"X"} match because nothing contradicts it. The same record would match code Y too, so
  // the relation is not transitive.
  if (code_a.empty() || code_b.empty()) return true;
  return shared::eq_ignore_ascii_case(code_a, code_b);
}

std::vector<Json> product_uom_rows(const Json& record) {
  const Json* list = alias_member(record, unit_list_aliases);
  if (list == nullptr) return {};
  return shared::json_find_rows(*list);
}

bool product_record_uom_check(const Json& record) {
  if (!shared::json_text_any(record, unit_aliases).empty()) return true;
  for (const Json& row : product_uom_rows(record)) {
    if (!shared::json_text_any(row, unit_aliases).empty()) return true;
  }
  return false;
}

Json json_object_merge(const Json& base, const Json& overlay) {
  // This test comes first, so when neither side is an object the overlay is returned.
  if (!base.is_object()) return overlay;
  if (!overlay.is_object()) return base;
  Json merged = base;
  // Keys are compared exactly, so "B" is added beside "b" instead of replacing it, and a null in
  // the overlay replaces a value of the base.
  for (const auto& [key, value] : overlay.items()) merged[key] = value;
  return merged;
}

Json json_value_any(const Json& record, shared::KeyList aliases) {
  // A member that is present but null gives the same result as no member; a caller that must tell
  // them apart needs alias_member.
  const Json* member = alias_member(record, aliases);
  return member ? *member : Json();
}

bool item_group_filter_match(const Json& record, std::int64_t kind, std::string_view filter) {
  const std::string_view wanted = shared::trim(filter);
  if (wanted.empty() || (kind != 2 && kind != 3)) return true;
  // A record without the wanted kind of group gives an empty text, which cannot equal the
  // non-blank filter, so it does not match.
  const std::string text = kind == 3 ? shared::json_text_any(record, category_filter_aliases)
                                     : shared::json_text_any(record, stock_group_filter_aliases);
  return shared::eq_ignore_ascii_case(text, wanted);
}

std::string column_text_unhex(const ColumnValue& value) { return item_description3_text(value); }

}  // namespace vontrel::accounting::stock_items
