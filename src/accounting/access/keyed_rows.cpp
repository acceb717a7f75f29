#include "accounting/access/keyed_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <span>

#include "accounting/access/rows.hpp"
#include "shared/ascii.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting {

std::optional<std::size_t> KeyedRows::column(std::string_view key) const {
  for (std::size_t i = keys.size(); i > 0; --i) {
    if (keys[i - 1] == key) return i - 1;
  }
  return std::nullopt;
}

std::string_view KeyedRows::text(const KeyedCell& cell) const {
  if (cell.kind != KeyedCell::Kind::text) return {};
  return std::string_view(text_blocks_[static_cast<std::size_t>(cell.bits >> 32)])
      .substr(static_cast<std::size_t>(cell.bits & 0xFFFFFFFFu), cell.length);
}

void KeyedRows::append_json(std::string& out, const KeyedCell& cell) const {
  switch (cell.kind) {
    case KeyedCell::Kind::null:
      out += "null";
      return;
    case KeyedCell::Kind::text:
      shared::append_json_quoted(out, text(cell));
      return;
    case KeyedCell::Kind::integer: {
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, cell.integer());
      out.append(digits, written.ptr);
      return;
    }
    case KeyedCell::Kind::floating:
      out += shared::float_text(cell.floating());
      return;
    case KeyedCell::Kind::boolean:
      out += cell.flag ? "true" : "false";
      return;
  }
}

namespace {

// A text cell over the text just appended to block `block` from `start`.
KeyedCell text_cell(std::size_t block, const std::string& texts, std::size_t start) {
  KeyedCell cell;
  cell.kind = KeyedCell::Kind::text;
  cell.bits = (static_cast<std::uint64_t>(block) << 32) | start;
  cell.length = static_cast<std::uint32_t>(texts.size() - start);
  return cell;
}

}  // namespace

std::string& KeyedRows::text_block_for(std::size_t bytes) {
  if (text_blocks_.empty() || text_blocks_.back().capacity() - text_blocks_.back().size() < bytes) {
    text_blocks_.emplace_back().reserve(std::max(bytes, text_block_bytes));
  }
  return text_blocks_.back();
}

void KeyedRows::add_row(std::span<const ColumnValue> values, const std::vector<bool>& note) {
  if (values.empty()) {
    ++rows_;
    return;
  }
  if (cell_blocks_.empty() || cell_blocks_.back().size() == rows_per_block * values.size()) {
    // The first block grows as a small statement needs; a later one is
    // given its whole room at once.
    const bool first = cell_blocks_.empty();
    cell_blocks_.emplace_back();
    if (!first) cell_blocks_.back().reserve(rows_per_block * values.size());
  }
  std::vector<KeyedCell>& cells = cell_blocks_.back();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ColumnValue& value = values[i];
    KeyedCell cell;
    // Appends a text (at most `bytes` long) to a block that has room for it
    // and makes the cell over it.
    const auto append_text = [&](std::size_t bytes, const auto& append) {
      std::string& block = text_block_for(bytes);
      const std::size_t start = block.size();
      append(block);
      cell = text_cell(text_blocks_.size() - 1, block, start);
    };
    if (i < note.size() && note[i]) {
      const std::string text = item_description3_text(value);
      append_text(text.size(), [&](std::string& block) { block += text; });
    } else if (const std::string* text = value.text()) {
      // Control characters are left out, so the text takes at most its size.
      append_text(text->size(), [&](std::string& block) { append_text_without_controls(block, *text); });
    } else if (const std::int64_t* integer = value.integer()) {
      cell.kind = KeyedCell::Kind::integer;
      cell.bits = std::bit_cast<std::uint64_t>(*integer);
    } else if (const double* floating = value.floating()) {
      if (std::isfinite(*floating)) {
        cell.kind = KeyedCell::Kind::floating;
        cell.bits = std::bit_cast<std::uint64_t>(*floating);
      }
    } else if (const bool* flag = value.boolean()) {
      cell.kind = KeyedCell::Kind::boolean;
      cell.flag = *flag;
    } else if (!value.is_null()) {
      // Dates and bytes: the text of their standard form.
      const Json standard = column_value_json(value);
      if (standard.is_string()) {
        const std::string& text = standard.get_ref<const std::string&>();
        append_text(text.size(), [&](std::string& block) { block += text; });
      }
    }
    cells.push_back(cell);
  }
  ++rows_;
}

void KeyedRows::release_rows() {
  std::vector<std::vector<KeyedCell>>().swap(cell_blocks_);
  std::vector<std::string>().swap(text_blocks_);
  rows_ = 0;
}

namespace {

// Fills KeyedRows from the fetch: the keys from the select list's names, and
// each row's values written in place as they arrive, so no row is held in
// the fetched form.
class KeyedSink final : public RowSink {
 public:
  KeyedSink(KeyedRows& keyed, KeyedValues values) : keyed_(&keyed), values_(values) {}

  void columns(std::span<const std::string> names) override {
    keyed_->keys.clear();
    note_.clear();
    for (const std::string& name : names) {
      keyed_->keys.push_back(shared::ascii_upper(shared::trim(name)));
      note_.push_back(values_ == KeyedValues::item_note && keyed_->keys.back() == "DESCRIPTION3");
    }
  }

  void row(std::span<ColumnValue> values) override { keyed_->add_row(values, note_); }

 private:
  KeyedRows* keyed_;
  KeyedValues values_;
  std::vector<bool> note_;
};

}  // namespace

KeyedRows keyed_rows(std::vector<Row> rows, KeyedValues values) {
  KeyedRows keyed;
  if (rows.empty()) return keyed;
  KeyedSink sink(keyed, values);
  // Every row of one statement has the first row's names.
  std::vector<std::string> names;
  for (const Column& column : rows.front()) names.push_back(column.name);
  sink.columns(names);
  std::vector<ColumnValue> cells;
  for (Row& row : rows) {
    cells.clear();
    for (Column& column : row) cells.push_back(std::move(column.value));
    sink.row(cells);
    Row().swap(row);
  }
  return keyed;
}

Result<KeyedRows> ardenoacc_query_keyed(Connection& connection, std::string_view sql, KeyedValues values) {
  KeyedRows keyed;
  KeyedSink sink(keyed, values);
  auto fetched = connection.query_into(sql, sink);
  if (!fetched) return fail(fmt::format("{} | SQL: {}", fetched.error().message, sql));
  return keyed;
}

}  // namespace vontrel::accounting
