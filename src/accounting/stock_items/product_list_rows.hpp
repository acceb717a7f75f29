#pragma once
// The product list's reading of its statements' rows: a row unpacked, the
// readings of one cell as the records take them, and the changed items by
// code, which the records, barcodes, price rules and units are matched to.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounting/access/keyed_rows.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/stock_items/product_record.hpp"
#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::stock_items::list_rows {

// One row of a statement's rows, unpacked; none (`rows` null) for an item
// row that is not there.
struct RowRef {
  const KeyedRows* rows = nullptr;
  std::span<const KeyedCell> cells;
};

// Row `index` of `rows`, unpacked into `cells`.
inline RowRef row_at(const KeyedRows& rows, std::size_t index, std::vector<KeyedCell>& cells) {
  return RowRef{&rows, rows.row(index, cells)};
}

// The value of one cell: nullptr when there is no row or no such column.
inline const KeyedCell* cell(RowRef row, std::optional<std::size_t> column) {
  if (row.rows == nullptr || !column) return nullptr;
  return &row.cells[*column];
}
inline const KeyedCell* present(RowRef row, std::optional<std::size_t> column) {
  const KeyedCell* value = cell(row, column);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// The readings of product_record.hpp (record_text_value, record_flag_value,
// lastmodified_integer) and json_number_or_zero, on a cell of `rows`.
// A text comes as a view into the rows; the text of a number is written
// into `scratch`.
inline std::string_view record_text(const KeyedRows& rows, const KeyedCell* value, std::string& scratch) {
  if (value == nullptr) return {};
  switch (value->kind) {
    case KeyedCell::Kind::text:
      return shared::trim(rows.text(*value));
    case KeyedCell::Kind::boolean:
      return value->flag ? "true" : "false";
    case KeyedCell::Kind::integer:
    case KeyedCell::Kind::floating:
      scratch.clear();
      rows.append_json(scratch, *value);
      return scratch;
    case KeyedCell::Kind::null:
      break;
  }
  return {};
}
inline std::string_view record_text(RowRef row, std::optional<std::size_t> column, std::string& scratch) {
  return row.rows == nullptr ? std::string_view() : record_text(*row.rows, cell(row, column), scratch);
}

inline bool record_flag(const KeyedRows& rows, const KeyedCell& value) {
  switch (value.kind) {
    case KeyedCell::Kind::boolean:
      return value.flag;
    case KeyedCell::Kind::integer:
      return value.integer() != 0;
    case KeyedCell::Kind::text:
      return shared::truthy_text(rows.text(value), shared::TruthyWords::short_);
    default:
      return false;
  }
}

inline double number_or_zero(const KeyedRows& rows, const KeyedCell* value) {
  if (value == nullptr) return 0.0;
  switch (value->kind) {
    case KeyedCell::Kind::integer:
      return static_cast<double>(value->integer());
    case KeyedCell::Kind::floating:
      return value->floating();
    case KeyedCell::Kind::text:
      return shared::parse_f64_text(shared::trim(rows.text(*value))).value_or(0.0);
    default:
      return 0.0;
  }
}

inline std::int64_t lastmodified(const KeyedRows& rows, const KeyedCell* value) {
  if (value == nullptr) return 0;
  switch (value->kind) {
    case KeyedCell::Kind::integer:
    case KeyedCell::Kind::floating:
      return f64_to_i64_truncated(number_or_zero(rows, value));
    case KeyedCell::Kind::text: {
      auto parsed = shared::parse_f64_text(shared::trim(rows.text(*value)));
      return parsed ? f64_to_i64_truncated(*parsed) : 0;
    }
    default:
      return 0;
  }
}

inline void append_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// Finds a std::string key by its view without making a string of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The changed items by code (trimmed); a later row of a code replaces the
// earlier one, and a blank code is never a changed item.
class ChangedItems {
 public:
  ChangedItems(const KeyedRows& items, bool bounded) : items_(&items), bounded_(bounded) {
    const auto code = items.column("CODE");
    rows_.reserve(items.size());
    std::string scratch;
    std::vector<KeyedCell> cells;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string_view text = record_text(row_at(items, i, cells), code, scratch);
      if (!text.empty()) rows_.insert_or_assign(std::string(text), i);
    }
  }
  // The item row of a code, unpacked into `cells` unless `unpacked` says
  // they hold it already (the units of one item mostly come one after
  // another); none when it is not a changed item.
  RowRef find(std::string_view code, std::vector<KeyedCell>& cells, std::optional<std::size_t>& unpacked) const {
    const auto found = rows_.find(code);
    if (found == rows_.end() || items_ == nullptr) return RowRef{};
    if (unpacked != found->second) {
      items_->row(found->second, cells);
      unpacked = found->second;
    }
    return RowRef{items_, cells};
  }
  // Every row passes an unbounded list; a bounded one only a changed item's.
  bool passes(std::string_view code) const { return !bounded_ || rows_.find(code) != rows_.end(); }
  bool bounded() const { return bounded_; }
  // The newest LASTMODIFIED of the changed items, none without any.
  std::optional<std::int64_t> newest() const {
    std::optional<std::int64_t> newest;
    const auto column = items_->column("LASTMODIFIED");
    std::vector<KeyedCell> cells;
    for (const auto& [code, index] : rows_) {
      const std::int64_t value = lastmodified(*items_, cell(row_at(*items_, index, cells), column));
      newest = newest ? std::max(*newest, value) : value;
    }
    return newest;
  }
  // The item rows are done with once the records are written; the codes
  // stay only for a bounded list, the one that asks for them.
  void forget_rows() {
    items_ = nullptr;
    if (!bounded_) decltype(rows_)().swap(rows_);
  }

 private:
  const KeyedRows* items_;
  bool bounded_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> rows_;
};

}  // namespace vontrel::accounting::stock_items::list_rows
