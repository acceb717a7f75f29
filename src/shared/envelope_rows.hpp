#pragma once
// Where an answer's rows are, once for every way of holding JSON: a value in
// memory, or an answer read in place (records/answer_envelope.hpp). `Tree`
// reads one place of its JSON:
//   using Place;                                   default-built: none
//   static bool none(const Place&);
//   static bool is_array(const Place&), is_object(const Place&);
//   static std::size_t object_count(const Place& array);  // its object elements
//   // The members under `keys` (exact, the last of a repeated key), in the
//   // keys' order, none for an absent one.
//   static void members_under(const Place& object, KeyList keys, std::span<Place> found);
//   // Each member in the object's order: visit(key, value).
//   static void each_member(const Place& object, Visit visit);
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::shared {

inline constexpr std::array<std::string_view, 40> row_envelope_keys = {
    "data",       "Data",       "dataset",    "DataSet",     "table",      "Table",      "list",        "List",
    "result",     "Result",     "results",    "Results",     "records",    "Records",    "rows",        "Rows",
    "value",      "Value",      "items",      "Items",       "item",       "Item",       "stockitem",   "StockItem",
    "stockitems", "StockItems", "stock_item", "stock_items", "customer",   "Customer",   "customers",   "Customers",
    "tax",        "Tax",        "taxes",      "Taxes",       "stockgroup", "StockGroup", "stockgroups", "StockGroups"};

inline constexpr std::array<std::string_view, 11> row_marking_keys = {
    "uom", "code", "unit", "docno", "dockey", "product", "uomcode", "itemcode", "unitcode", "stockcode", "companyname"};

// An array, whose object elements are the rows, or an object that is the
// one row; none when the answer holds no rows. The envelope keys in order
// (the first that holds rows decides), then an object marked as a row by a
// key, then the array member with the most objects (the last of equals).
template <class Tree>
typename Tree::Place envelope_rows_source(const typename Tree::Place& value) {
  using Place = typename Tree::Place;
  if (Tree::is_array(value)) return value;
  if (!Tree::is_object(value)) return Place{};
  std::array<Place, row_envelope_keys.size()> envelopes{};
  Tree::members_under(value, row_envelope_keys, envelopes);
  for (const Place& member : envelopes) {
    if (Tree::none(member)) continue;
    Place source = envelope_rows_source<Tree>(member);
    if (!Tree::none(source) && (Tree::is_object(source) || Tree::object_count(source) > 0)) return source;
  }
  bool marked = false;
  Place largest{};
  std::size_t largest_count = 0;
  Tree::each_member(value, [&](std::string_view name, const Place& member) {
    for (std::string_view marker : row_marking_keys) {
      if (eq_ignore_ascii_case(name, marker)) marked = true;
    }
    if (marked || !Tree::is_array(member)) return;
    const std::size_t count = Tree::object_count(member);
    if (count > 0 && count >= largest_count) {
      largest = member;
      largest_count = count;
    }
  });
  return marked ? value : largest;
}

}  // namespace vontrel::shared
