#pragma once
// Rows of one statement in a per-statement shape: the column keys once
// (trimmed, ASCII upper case, in select order), and each row only its values
// in the standard form. A list that reads tens of thousands of rows keeps
// no column name per cell, no object per row and no allocation per value:
// each row is stored packed, its values one after another, a tag byte each
// followed by only what the value needs (nothing for a null or a flag, the
// few bytes of a small number, a text's length and bytes), in a few large
// blocks of the statement's. A block is filled and never moved: rows that
// keep coming cost new blocks, never a copy of the rows read so far (a
// growing single buffer would copy them each time it doubled, into memory
// touched for the first time). A row is read back unpacked into cells.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// not finite as null), as a row is read back. Its text lies in its rows'
// blocks.
struct KeyedCell {
  enum class Kind : std::uint8_t { null, text, integer, floating, boolean };
  Kind kind = Kind::null;
  bool flag = false;         // boolean
  std::uint32_t length = 0;  // text
  // The integer, the float's bits or a text's place (its block and offset in
  // it).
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
  // A row's values in select order, unpacked into `cells`, which the answer
  // views (a reader that goes through many rows keeps one `cells`).
  std::span<const KeyedCell> row(std::size_t index, std::vector<KeyedCell>& cells) const;
  // The same into cells of their own.
  std::vector<KeyedCell> row(std::size_t index) const;
  // The text of a text cell; "" for any other.
  std::string_view text(const KeyedCell& cell) const;
  // The cell's compact JSON, as the JSON writer writes its standard value.
  void append_json(std::string& out, const KeyedCell& cell) const;

  // Adds a row's values, each in its standard form; `note` marks the
  // columns read as the item note (item_description3_text).
  void add_row(std::span<const ColumnValue> values, const std::vector<bool>& note);
  // Lets go of every row and its memory; the keys stay.
  void release_rows();

  // Packed rows go into blocks of at least `block_bytes` (a longer row gets
  // a block of its own size); where each row begins is kept in chunks of
  // `places_per_chunk`.
  static constexpr std::size_t block_bytes = std::size_t{1} << 20;
  static constexpr std::size_t places_per_chunk = 4096;

 private:
  // The block a row of at most `bytes` fits in, started when the last one
  // has no room left for it.
  std::string& block_for(std::size_t bytes);
  // Makes the standard texts of a row's note, date and bytes values into
  // `made_texts_` (marking them in `made_`); the most the row takes packed.
  std::size_t make_row_texts(std::span<const ColumnValue> values, const std::vector<bool>& note);

  std::vector<std::string> blocks_;
  // Where each row begins: its block (high half) and its offset there.
  std::vector<std::vector<std::uint64_t>> places_;
  std::size_t rows_ = 0;
  // The standard texts of a row's note, date and bytes values, made before
  // the row is packed, and which values made one (kept for their room).
  std::vector<std::string> made_texts_;
  std::vector<std::uint8_t> made_;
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

// The same in parts of `rows_per_part` rows, each handed to `part` as it
// fills, so a reader can work on the first rows while the rest come; the
// last part (it may hold no row, but holds the keys) comes once the
// statement is done. Failure: as ardenoacc_query_keyed; the parts handed
// over before it stand.
Result<void> ardenoacc_query_keyed_parts(Connection& connection, std::string_view sql, std::size_t rows_per_part,
                                         const std::function<void(KeyedRows&&)>& part,
                                         KeyedValues values = KeyedValues::standard);

}  // namespace vontrel::accounting
