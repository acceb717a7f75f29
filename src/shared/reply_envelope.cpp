#include "shared/reply_envelope.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shared {
namespace {

constexpr std::array<std::string_view, 40> row_envelope_keys = {
    "data",      "Data",       "dataset",    "DataSet",     "table",       "Table",     "list",      "List",
    "result",    "Result",     "results",    "Results",     "records",     "Records",   "rows",      "Rows",
    "value",     "Value",      "items",      "Items",       "item",        "Item",      "stockitem", "StockItem",
    "stockitems", "StockItems", "stock_item", "stock_items", "customer",    "Customer",  "customers", "Customers",
    "tax",       "Tax",        "taxes",      "Taxes",       "stockgroup",  "StockGroup", "stockgroups",
    "StockGroups"};

constexpr std::array<std::string_view, 11> row_marking_keys = {
    "uom", "code", "unit", "docno", "dockey", "product", "uomcode", "itemcode", "unitcode", "stockcode", "companyname"};

constexpr std::array<std::string_view, 12> document_envelope_keys = {
    "data", "Data", "result", "Result", "results", "Results", "records", "Records", "rows", "Rows", "value", "Value"};

std::vector<Json> object_elements(const Json& array) {
  std::vector<Json> rows;
  for (const Json& element : array) {
    if (element.is_object()) rows.push_back(element);
  }
  return rows;
}

bool has_row_marking_key(const Json& object) {
  for (const auto& [name, member] : object.get_ref<const Json::object_t&>()) {
    for (std::string_view marker : row_marking_keys) {
      if (eq_ignore_ascii_case(name, marker)) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

std::size_t object_count(const Json& array) {
  return static_cast<std::size_t>(std::count_if(array.begin(), array.end(), [](const Json& e) { return e.is_object(); }));
}

// Where an answer's rows are: an array, whose object elements they are, or
// an object that is the one row; none when the answer holds no rows.
template <class Value>
Value* rows_source(Value& value) {
  if (value.is_array()) return &value;
  if (!value.is_object()) return nullptr;
  for (std::string_view key : row_envelope_keys) {
    if (auto member = value.find(key); member != value.end()) {
      Value* source = rows_source(*member);
      if (source != nullptr && (source->is_object() || object_count(*source) > 0)) return source;
    }
  }
  if (has_row_marking_key(value)) return &value;
  Value* largest = nullptr;
  std::size_t largest_count = 0;
  for (auto& [name, member] : value.items()) {
    if (!member.is_array()) continue;
    const std::size_t count = object_count(member);
    if (count > 0 && count >= largest_count) {
      largest = &member;
      largest_count = count;
    }
  }
  return largest;
}

}  // namespace

std::vector<Json> json_find_rows(const Json& value) {
  const Json* source = rows_source(value);
  if (source == nullptr) return {};
  if (source->is_object()) return {*source};
  return object_elements(*source);
}

std::vector<Json> json_take_rows(Json& value) {
  Json* source = rows_source(value);
  if (source == nullptr) return {};
  if (source->is_object()) return {std::move(*source)};
  std::vector<Json> rows;
  rows.reserve(object_count(*source));
  for (Json& element : *source) {
    if (element.is_object()) rows.push_back(std::move(element));
  }
  return rows;
}

std::optional<Json> json_find_doc_ref(const Json& value) {
  if (value.is_array()) {
    for (const Json& element : value) {
      if (element.is_object()) return element;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;

  const std::optional<std::int64_t> dockey = json_dockey(value);
  if ((dockey && *dockey > 0) || !json_first_text(value, {"docno", "DOCNO", "DocNo"}).empty()) return value;
  for (std::string_view key : document_envelope_keys) {
    if (const Json* member = find_member(value, key)) {
      if (std::optional<Json> found = json_find_doc_ref(*member)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_dockey(const Json& object) {
  for (std::string_view key : {"dockey", "Dockey", "DocKey"}) {
    const Json* member = find_member(object, key);
    if (member == nullptr) continue;
    if (member->is_number_unsigned()) {
      const std::uint64_t number = member->get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    if (member->is_string()) return parse_i64_text(trim(member->get_ref<const std::string&>()));
    return std::nullopt;
  }
  return std::nullopt;
}

std::string json_first_text(const Json& object, KeyList keys) {
  for (std::string_view key : keys) {
    const Json* member = find_member(object, key);
    if (member == nullptr) continue;
    if (member->is_boolean()) return member->get<bool>() ? "true" : "false";
    if (member->is_number()) return json_number_text(*member);
    if (member->is_string()) return std::string(trim(member->get_ref<const std::string&>()));
  }
  return {};
}

std::string json_first_text(const Json& object, std::initializer_list<std::string_view> keys) {
  return json_first_text(object, KeyList(keys.begin(), keys.size()));
}

bool json_has_more(const Json& value) {
  if (!value.is_object()) return false;
  for (std::string_view key : {"hasmore", "has_more", "more"}) {
    const Json* flag = find_member_exact_then_ignore_case(value, key);
    if (flag == nullptr) continue;
    switch (flag->type()) {
      case Json::value_t::boolean:
        return flag->get<bool>();
      case Json::value_t::number_integer:
        return flag->get<std::int64_t>() != 0;
      case Json::value_t::number_unsigned:
        return flag->get<std::uint64_t>() != 0;
      case Json::value_t::string:
        return truthy_text(flag->get_ref<const std::string&>(), TruthyWords::common);
      default:
        return false;
    }
  }
  for (std::string_view key : {"next", "nextlink", "next_link"}) {
    const Json* link = find_member_exact_then_ignore_case(value, key);
    if (link == nullptr) continue;
    if (link->is_string()) return !trim(link->get_ref<const std::string&>()).empty();
    return !link->is_null();
  }
  return false;
}

std::optional<std::string> json_error_text(const Json& value) {
  const Json* message = find_member(value, "Message");
  if (message == nullptr) message = find_member(value, "message");
  if (message == nullptr) {
    const Json* error = find_member(value, "error");
    if (error != nullptr && error->is_object()) message = find_member(*error, "message");
  }
  if (message == nullptr || !message->is_string()) return std::nullopt;
  const std::string_view text = trim(message->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace vontrel::shared
