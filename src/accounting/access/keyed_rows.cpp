#include "accounting/access/keyed_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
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
  return std::string_view(blocks_[static_cast<std::size_t>(cell.bits >> 32)])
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

// The tag byte a packed value begins with.
enum Tag : std::uint8_t {
  tag_null,
  tag_false,
  tag_true,
  tag_integer,         // then the number
  tag_floating,        // then its eight bytes
  tag_whole_floating,  // a float an integer holds exactly: then that number
  tag_short_text,      // then its length in one byte and its bytes
  tag_text,            // then its length in four bytes and its bytes
};

// The most a number takes packed, its tag included (seven bits a byte), and
// what a text takes besides its bytes.
constexpr std::size_t packed_number_bytes = 1 + 10;
constexpr std::size_t packed_text_head_bytes = 1 + 4;
constexpr std::size_t short_text_limit = 256;

// A signed number with small magnitudes kept small, then seven bits a byte,
// the last byte without its top bit.
void pack_number(std::string& block, std::int64_t value) {
  auto bits = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  while (bits >= 0x80) {
    block.push_back(static_cast<char>((bits & 0x7F) | 0x80));
    bits >>= 7;
  }
  block.push_back(static_cast<char>(bits));
}

std::int64_t unpack_number(const char*& at) {
  std::uint64_t bits = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    bits |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  return static_cast<std::int64_t>(bits >> 1) ^ -static_cast<std::int64_t>(bits & 1);
}

// The integer a float holds exactly, so that the float comes back with the
// same bits (not -0.0, nothing past 2^53).
std::optional<std::int64_t> whole_number(double value) {
  if (!(value >= -9007199254740992.0 && value <= 9007199254740992.0)) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(value);
  if (std::bit_cast<std::uint64_t>(static_cast<double>(whole)) != std::bit_cast<std::uint64_t>(value)) {
    return std::nullopt;
  }
  return whole;
}

// A text of at most `most` bytes, written by `append`: its tag, its length
// and its bytes.
template <class Append>
void pack_text(std::string& block, std::size_t most, const Append& append) {
  const bool short_text = most < short_text_limit;
  block.push_back(static_cast<char>(short_text ? tag_short_text : tag_text));
  const std::size_t length_at = block.size();
  block.append(short_text ? 1 : 4, '\0');
  const std::size_t text_at = block.size();
  append(block);
  const auto length = static_cast<std::uint32_t>(block.size() - text_at);
  if (short_text) {
    block[length_at] = static_cast<char>(length);
  } else {
    std::memcpy(block.data() + length_at, &length, sizeof length);
  }
}

// What a value is packed as beside the plain kinds: the text it makes first.
enum Made : std::uint8_t { made_nothing, made_text, made_null };

}  // namespace

std::string& KeyedRows::block_for(std::size_t bytes) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
    blocks_.emplace_back().reserve(std::max(bytes, block_bytes));
  }
  return blocks_.back();
}

std::size_t KeyedRows::make_row_texts(std::span<const ColumnValue> values, const std::vector<bool>& note) {
  if (made_texts_.size() < values.size()) made_texts_.resize(values.size());
  made_.assign(values.size(), made_nothing);
  std::size_t most = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ColumnValue& value = values[i];
    if (i < note.size() && note[i]) {
      made_texts_[i] = item_description3_text(value);
      made_[i] = made_text;
      most += packed_text_head_bytes + made_texts_[i].size();
    } else if (const std::string* text = value.text()) {
      most += packed_text_head_bytes + text->size();
    } else if (value.integer() || value.floating() || value.boolean() || value.is_null()) {
      most += packed_number_bytes;
    } else {
      // Dates and bytes: the text of their standard form.
      const Json standard = column_value_json(value);
      if (standard.is_string()) {
        made_texts_[i] = standard.get_ref<const std::string&>();
        made_[i] = made_text;
        most += packed_text_head_bytes + made_texts_[i].size();
      } else {
        made_[i] = made_null;
        most += 1;
      }
    }
  }
  return most;
}

namespace {

// A float packed as the integer it holds exactly, else as its eight bytes;
// one that is not finite is a null.
void pack_floating(std::string& block, double floating) {
  if (!std::isfinite(floating)) {
    block.push_back(static_cast<char>(tag_null));
  } else if (const auto whole = whole_number(floating)) {
    block.push_back(static_cast<char>(tag_whole_floating));
    pack_number(block, *whole);
  } else {
    block.push_back(static_cast<char>(tag_floating));
    char bytes[sizeof(double)];
    std::memcpy(bytes, &floating, sizeof bytes);
    block.append(bytes, sizeof bytes);
  }
}

// A value of a plain kind (text, number, flag or null), packed.
void pack_plain_value(std::string& block, const ColumnValue& value) {
  if (const std::string* text = value.text()) {
    // Control characters are left out, so the text takes at most its size.
    pack_text(block, text->size(), [&](std::string& to) { append_text_without_controls(to, *text); });
  } else if (const std::int64_t* integer = value.integer()) {
    block.push_back(static_cast<char>(tag_integer));
    pack_number(block, *integer);
  } else if (const double* floating = value.floating()) {
    pack_floating(block, *floating);
  } else if (const bool* flag = value.boolean()) {
    block.push_back(static_cast<char>(*flag ? tag_true : tag_false));
  } else {
    block.push_back(static_cast<char>(tag_null));
  }
}

}  // namespace

void KeyedRows::add_row(std::span<const ColumnValue> values, const std::vector<bool>& note) {
  if (values.empty()) {
    ++rows_;
    return;
  }
  // The texts of the item note, dates and bytes are made first, so that the
  // most the row can take packed is known before it is packed.
  std::string& block = block_for(make_row_texts(values, note));
  if (places_.empty() || places_.back().size() == places_per_chunk) places_.emplace_back().reserve(places_per_chunk);
  places_.back().push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | block.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (made_[i] == made_text) {
      const std::string& made = made_texts_[i];
      pack_text(block, made.size(), [&](std::string& to) { to += made; });
    } else if (made_[i] == made_null) {
      block.push_back(static_cast<char>(tag_null));
    } else {
      pack_plain_value(block, values[i]);
    }
  }
  ++rows_;
}

std::span<const KeyedCell> KeyedRows::row(std::size_t index, std::vector<KeyedCell>& cells) const {
  cells.resize(keys.size());
  const std::uint64_t place = places_[index / places_per_chunk][index % places_per_chunk];
  const std::uint64_t block_index = place >> 32;
  const std::string& block = blocks_[static_cast<std::size_t>(block_index)];
  const char* at = block.data() + (place & 0xFFFFFFFFu);
  const auto text_cell = [&](KeyedCell& cell, std::uint32_t length) {
    cell.kind = KeyedCell::Kind::text;
    cell.length = length;
    cell.bits = (block_index << 32) | static_cast<std::uint64_t>(at - block.data());
    at += length;
  };
  for (KeyedCell& cell : cells) {
    cell = KeyedCell{};
    switch (static_cast<std::uint8_t>(*at++)) {
      case tag_false:
      case tag_true:
        cell.kind = KeyedCell::Kind::boolean;
        cell.flag = static_cast<std::uint8_t>(at[-1]) == tag_true;
        break;
      case tag_integer:
        cell.kind = KeyedCell::Kind::integer;
        cell.bits = std::bit_cast<std::uint64_t>(unpack_number(at));
        break;
      case tag_floating:
        cell.kind = KeyedCell::Kind::floating;
        std::memcpy(&cell.bits, at, sizeof cell.bits);
        at += sizeof cell.bits;
        break;
      case tag_whole_floating:
        cell.kind = KeyedCell::Kind::floating;
        cell.bits = std::bit_cast<std::uint64_t>(static_cast<double>(unpack_number(at)));
        break;
      case tag_short_text:
        text_cell(cell, static_cast<unsigned char>(*at++));
        break;
      case tag_text: {
        std::uint32_t length = 0;
        std::memcpy(&length, at, sizeof length);
        at += sizeof length;
        text_cell(cell, length);
        break;
      }
      default:
        break;
    }
  }
  return {cells.data(), cells.size()};
}

std::vector<KeyedCell> KeyedRows::row(std::size_t index) const {
  std::vector<KeyedCell> cells;
  row(index, cells);
  return cells;
}

void KeyedRows::release_rows() {
  std::vector<std::string>().swap(blocks_);
  std::vector<std::vector<std::uint64_t>>().swap(places_);
  std::vector<std::string>().swap(made_texts_);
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
  if (!fetched)
    return std::unexpected(Error(fmt::format("{} | SQL: {}", fetched.error().message, sql), fetched.error().kind));
  return keyed;
}

namespace {

// Hands the rows over in parts of a given size, each with the keys.
class PartsSink final : public RowSink {
 public:
  PartsSink(std::size_t rows_per_part, const std::function<void(KeyedRows&&)>& part, KeyedValues values)
      : rows_per_part_(std::max<std::size_t>(rows_per_part, 1)), part_(&part), sink_(current_, values) {}

  void columns(std::span<const std::string> names) override { sink_.columns(names); }

  void row(std::span<ColumnValue> values) override {
    sink_.row(values);
    if (current_.size() < rows_per_part_) return;
    std::vector<std::string> keys = current_.keys;
    (*part_)(std::move(current_));
    current_ = KeyedRows{};
    current_.keys = std::move(keys);
  }

  void finish() { (*part_)(std::move(current_)); }

 private:
  std::size_t rows_per_part_;
  const std::function<void(KeyedRows&&)>* part_;
  KeyedRows current_;
  KeyedSink sink_;
};

}  // namespace

Result<void> ardenoacc_query_keyed_parts(Connection& connection, std::string_view sql, std::size_t rows_per_part,
                                         const std::function<void(KeyedRows&&)>& part, KeyedValues values) {
  PartsSink sink(rows_per_part, part, values);
  auto fetched = connection.query_into(sql, sink);
  if (!fetched)
    return std::unexpected(Error(fmt::format("{} | SQL: {}", fetched.error().message, sql), fetched.error().kind));
  sink.finish();
  return {};
}

}  // namespace vontrel::accounting
