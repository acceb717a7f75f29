#include "accounting/stock_items/item_keys.hpp"

#include <fmt/format.h>

#include <string>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "accounting/access/statements.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::stock_items {

namespace {

// A writer that keeps colliding is not a race any more; its failure is
// answered after this many keys.
constexpr int key_attempts = 8;

Result<bool> generator_present(Connection& connection, std::string_view generator) {
  if (generator.empty()) return false;
  auto count = ardenoacc_query(
      connection,
      fmt::format("SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)={}", sql_quote(generator)));
  if (!count) return std::unexpected(count.error());
  return *count > 0;
}

// The highest key, its row locked until the transaction ends so that a
// second writer reading it waits for the first to finish; 0 for an empty
// table (then the unique key is the only guard, and the retry).
Result<std::int64_t> locked_highest_key(Connection& connection, const KeyedTable& keyed) {
  const std::string sql = fmt::format("SELECT FIRST 1 {0} FROM {1} ORDER BY {0} DESC WITH LOCK", keyed.column,
                                      keyed.table);
  auto rows = connection.query(sql);
  if (!rows) return fail(fmt::format("{} | SQL: {}", rows.error().message, sql));
  if (rows->empty()) return std::int64_t{0};
  return row_column_i64(rows->front(), keyed.column).value_or(0);
}

// A writer holding the highest row longer than this is stuck, not busy.
constexpr unsigned key_lock_timeout_seconds = 10;

}  // namespace

TransactionOptions item_write_transaction() {
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::read_committed_record_version;
  options.wait = true;
  options.lock_timeout = key_lock_timeout_seconds;
  return options;
}

Result<NewKey> next_table_key(Connection& connection, const KeyedTable& keyed) {
  if (!sql_identifier_ok(keyed.table)) return std::unexpected(sql_identifier_error(keyed.table));
  if (!sql_identifier_ok(keyed.column)) return std::unexpected(sql_identifier_error(keyed.column));
  auto highest = locked_highest_key(connection, keyed);
  if (!highest) return std::unexpected(highest.error());
  if (keyed.generator_first) {
    auto present = generator_present(connection, keyed.generator);
    if (!present) return std::unexpected(present.error());
    if (*present) {
      auto current = ardenoacc_gen_id(connection, keyed.generator, 0);
      if (!current) return std::unexpected(current.error());
      if (*current >= *highest) {
        auto next = ardenoacc_gen_id(connection, keyed.generator, 1);
        if (!next) return std::unexpected(next.error());
        return NewKey{*next, true};
      }
    }
  }
  return NewKey{*highest + 1, false};
}

Result<void> generator_raise_to(Connection& connection, std::string_view generator, std::int64_t key) {
  auto present = generator_present(connection, generator);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  auto current = ardenoacc_gen_id(connection, generator, 0);
  if (!current) return std::unexpected(current.error());
  // GEN_ID by the difference moves forward only and takes effect at once;
  // a concurrent raise can only leave it higher still.
  if (*current >= key) return {};
  auto raised = ardenoacc_gen_id(connection, generator, key - *current);
  if (!raised) return std::unexpected(raised.error());
  return {};
}

bool key_taken_concurrently(std::string_view error_text) {
  const std::string text = shared::ascii_lower(error_text);
  for (std::string_view sign : {"violation of primary or unique key", "attempt to store duplicate value",
                                "update conflicts with concurrent update", "deadlock", "lock conflict"}) {
    if (text.find(sign) != std::string::npos) return true;
  }
  return false;
}

Result<KeyedInsert> insert_with_new_key(Connection& connection, const KeyedTable& keyed,
                                        const std::function<Result<std::uint64_t>(std::int64_t key)>& insert) {
  Result<std::uint64_t> written = fail("no key was tried");
  NewKey key;
  for (int attempt = 0; attempt < key_attempts; ++attempt) {
    auto next = next_table_key(connection, keyed);
    if (!next) {
      if (key_taken_concurrently(next.error().message)) continue;
      return std::unexpected(next.error());
    }
    key = *next;
    written = insert(key.key);
    if (written || !key_taken_concurrently(written.error().message)) break;
  }
  if (!written) return std::unexpected(written.error());
  if (!key.from_generator && *written > 0) {
    if (auto raised = generator_raise_to(connection, keyed.generator, key.key); !raised) {
      return std::unexpected(raised.error());
    }
  }
  return KeyedInsert{key.key, *written};
}

}  // namespace vontrel::accounting::stock_items
