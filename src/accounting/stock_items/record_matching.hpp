#pragma once
// Small functions on product records whose key spelling varies (cloud API
// records, detail records, rows): which denote the same item, which have a
// usable unit of measure, their unit rows, a merge of two records, alias
// reads and the list filter. None of them fails, writes or keeps state.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "shared/json.hpp"
#include "shared/json_flags.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::stock_items {

// Alias lists: each alias is tried exactly, then ignoring ASCII case; the
// first alias present decides, whatever its value.
extern const std::array<std::string_view, 6> item_code_aliases;
extern const std::array<std::string_view, 24> unit_aliases;
extern const std::array<std::string_view, 30> unit_list_aliases;
extern const std::array<std::string_view, 3> stock_group_filter_aliases;
extern const std::array<std::string_view, 3> category_filter_aliases;

// The member of the first alias present, or nullptr.
const Json* alias_member(const Json& record, shared::KeyList aliases);

// Whether two records denote the same item: positive dockeys on both sides
// decide alone; otherwise the codes, ignoring ASCII case, with an empty
// code matching any. A record with neither a positive dockey nor a code
// names no item and matches nothing.
bool product_record_same(const Json& a, const Json& b);

// A unit text on the record, or a unit row with one.
bool product_record_uom_check(const Json& record);

// The rows under the first unit list alias present (empty when none).
std::vector<Json> product_uom_rows(const Json& record);

// A copy of `base` with each key of `overlay` set in overlay's order (a
// key base has keeps its place). A base that is not an object gives the
// overlay; an overlay that is not an object gives the base.
Json json_object_merge(const Json& base, const Json& overlay);

// A copy of the first alias's value; null when none is present.
Json json_value_any(const Json& record, shared::KeyList aliases);

// The yes/no reader of loosely spelled records lives with the shared readers.
using shared::json_flag_any_opt;

// Kind 2 matches the stock group, kind 3 the category, ignoring ASCII case;
// a blank filter or any other kind matches every record.
bool item_group_filter_match(const Json& record, std::int64_t kind, std::string_view filter);

// A DESCRIPTION3 column as text (see item_description3_text).
std::string column_text_unhex(const ColumnValue& value);

}  // namespace vontrel::accounting::stock_items
