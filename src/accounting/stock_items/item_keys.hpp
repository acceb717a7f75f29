#pragma once
// New keys for the stock item tables. Shops' databases hold generators that
// lag behind their tables (rows imported or keyed by hand), so a generator
// is trusted only while it stands at or above the table's highest key;
// otherwise the key is the highest plus one, read under a lock on the
// highest row, and the insert is retried when a concurrent writer took the
// key first. A generator is only ever moved forward: restarting it lower
// would hand out keys that exist.
//
// Every function runs on the caller's open transaction, so the lock lasts
// until the caller commits or rolls back.
#include <cstdint>
#include <functional>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::stock_items {

struct KeyedTable {
  std::string_view table;      // "ST_ITEM"
  std::string_view column;     // "DOCKEY"
  std::string_view generator;  // "" for a table that has none
  // Take the generator's next value when it is not behind the table; a
  // table whose keys the stored rule makes the highest plus one sets this
  // false.
  bool generator_first = true;
};

// The transaction of an item write: reads see the last committed rows
// without waiting on writers in progress; the key lock waits, for a while.
TransactionOptions item_write_transaction();

struct NewKey {
  std::int64_t key = 0;
  bool from_generator = false;
};

// The key for the next row. Failure: "{} | SQL: {}".
Result<NewKey> next_table_key(Connection& connection, const KeyedTable& keyed);

// The generator's current value raised to `key` when it is lower; a
// missing generator is left missing.
Result<void> generator_raise_to(Connection& connection, std::string_view generator, std::int64_t key);

// Whether a failure text is a duplicate key or a lock conflict with a
// concurrent writer, after which a new key is worth a second try.
bool key_taken_concurrently(std::string_view error_text);

// Runs `insert` with a new key, again with a fresh key when a concurrent
// writer took it (a few times), then raises the generator to the key
// written. `insert` answers the rows written.
struct KeyedInsert {
  std::int64_t key = 0;
  std::uint64_t rows = 0;
};
Result<KeyedInsert> insert_with_new_key(Connection& connection, const KeyedTable& keyed,
                                        const std::function<Result<std::uint64_t>(std::int64_t key)>& insert);

}  // namespace vontrel::accounting::stock_items
