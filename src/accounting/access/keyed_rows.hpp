#pragma once
// Rows of one statement in a per-statement shape: the column keys once
// (trimmed, ASCII upper case, in select order), and each row only its values
// in the standard form. A list that reads tens of thousands of rows keeps
// no column name per cell, no object per row and no allocation per value:
// the values are fixed-size cells, and the texts lie in a few large buffers
// of the statement's. Cells and texts are kept in blocks that are filled and
// never moved: rows that keep coming cost new blocks, never a copy of the
// rows read so far (a growing single buffer would copy them each time it
// doubled, into memory touched for the first time).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

// One value in the standard form column_value_json gives (text without its
// control characters, a date as its text, bytes as Base64, a float that is
// not finite as null). Its text lies in its rows' buffer.
struct KeyedCell {
  enum class Kind : std::uint8_t { null, text, integer, floating, boolean };
  Kind kind = Kind::null;
  bool flag = false;         // boolean
  std::uint32_t length = 0;  // text
  // The integer, the float's bits or a text's place (its block and offset in
  // it): sixteen bytes a cell.
  std::uint64_t bits = 0;

  bool is_null() const { return kind == Kind::null; }
  std::int64_t integer() const { return std::bit_cast<std::int64_t>(bits); }
  double floating() const { return std::bit_cast<double>(bits); }
};

class KeyedRows {
 public:
  std::vector<std::string> keys;

  // The column an object of the row would hold under `key`: the last of
  // equal keys (a later column replaces an earlier one's value); none when
  // no column has the key.
  std::optional<std::size_t> column(std::string_view key) const;

  std::size_t size() const { return keys.empty() ? 0 : rows_; }
  bool empty() const { return size() == 0; }
  // A row's values in select order.
  std::span<const KeyedCell> row(std::size_t index) const {
    return {cell_blocks_[index / rows_per_block].data() + (index % rows_per_block) * keys.size(), keys.size()};
  }
  // The text of a text cell; "" for any other.
  std::string_view text(const KeyedCell& cell) const;
  // The cell's compact JSON, as the JSON writer writes its standard value.
  void append_json(std::string& out, const KeyedCell& cell) const;

  // Adds a row's values, each in its standard form; `note` marks the
  // columns read as the item note (item_description3_text).
  void add_row(std::span<const ColumnValue> values, const std::vector<bool>& note);
  // Lets go of every row and its memory; the keys stay.
  void release_rows();

 // Rows a block of cells holds; texts go into blocks of at least
  // `text_block_bytes` (a longer text gets a block of its own size).
  static constexpr std::size_t rows_per_block = 4096;
  static constexpr std::size_t text_block_bytes = std::size_t{1} << 20;

 private:
  // The block the next text of `bytes` fits in, started when the last one
  // has no room left for it.
  std::string& text_block_for(std::size_t bytes);

  std::vector<std::vector<KeyedCell>> cell_blocks_;
  std::size_t rows_ = 0;
  // A text cell's `bits` hold its block (high half) and its offset there.
  std::vector<std::string> text_blocks_;
};

// How the values are rendered: every value as column_value_json, or with
// DESCRIPTION3 read as the item note (item_description3_text).
enum class KeyedValues { standard, item_note };

// Converts fetched rows, freeing each as it goes. Failure: none.
KeyedRows keyed_rows(std::vector<Row> rows, KeyedValues values = KeyedValues::standard);

// The rows fetched straight into their keyed form (the keys may stand
// without any row). Failure: "{} | SQL: {}", as
// ardenoacc_query_rows.
Result<KeyedRows> ardenoacc_query_keyed(Connection& connection, std::string_view sql,
                                        KeyedValues values = KeyedValues::standard);

}  // namespace vontrel::accounting
