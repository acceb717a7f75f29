#include "accounting/access/own_locks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "accounting/access/sql_literals.hpp"

namespace vontrel::accounting {
namespace {

constexpr std::string_view table_count_sql =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME)='VONTREL_LOCKS'";
constexpr std::string_view create_table_sql =
    "CREATE TABLE VONTREL_LOCKS (FAMILY VARCHAR(40) NOT NULL, SLOT INTEGER NOT NULL, "
    "CONSTRAINT PK_VONTREL_LOCKS PRIMARY KEY (FAMILY, SLOT))";
constexpr std::string_view slot_lock_sql = "SELECT SLOT FROM VONTREL_LOCKS WHERE FAMILY=? AND SLOT=? WITH LOCK";
constexpr std::string_view slot_update_sql = "UPDATE VONTREL_LOCKS SET SLOT=SLOT WHERE FAMILY=? AND SLOT=?";

// A row another counter inserts at the same moment is waited for and then
// skipped, so two counters may fill the family at once.
std::string slots_fill_sql(std::string_view family) {
  const std::string literal = sql_quote(family);
  return fmt::format(
      "EXECUTE BLOCK AS\n"
      "DECLARE VARIABLE SLOT_NO INTEGER = 0;\n"
      "BEGIN\n"
      "  WHILE (SLOT_NO < {0}) DO\n"
      "  BEGIN\n"
      "    IF (NOT EXISTS (SELECT 1 FROM VONTREL_LOCKS WHERE FAMILY={1} AND SLOT=:SLOT_NO)) THEN\n"
      "    BEGIN\n"
      "      INSERT INTO VONTREL_LOCKS (FAMILY, SLOT) VALUES ({1}, :SLOT_NO);\n"
      "      WHEN SQLCODE -803 DO BEGIN END\n"
      "    END\n"
      "    SLOT_NO = SLOT_NO + 1;\n"
      "  END\n"
      "END",
      own_lock_slots, literal);
}

Result<std::int64_t> count_of(Connection& connection, std::string_view sql, std::span<const SqlParam> params = {}) {
  auto row = connection.query_one(sql, params);
  if (!row) return std::unexpected(row.error());
  if (!*row || (*row)->empty()) return 0;
  if (const std::int64_t* count = (*row)->front().value.integer()) return *count;
  return 0;
}

// Runs `step` in a transaction that ends completely (no retained context).
template <class Step>
Result<void> in_own_transaction(Connection& connection, Step step) {
  if (auto begun = connection.begin(); !begun) return begun;
  auto done = step();
  if (!done) {
    (void)connection.rollback(false);
    return done;
  }
  return connection.commit(false);
}

}  // namespace

std::uint32_t own_lock_slot(std::string_view key) {
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<std::uint32_t>(hash % own_lock_slots);
}

Result<void> own_locks_prepare(Connection& connection, std::string_view family) {
  const std::array<SqlParam, 1> family_param = {SqlParam(std::string(family))};
  std::int64_t present = 0;
  auto checked = in_own_transaction(connection, [&]() -> Result<void> {
    auto tables = count_of(connection, table_count_sql);
    if (!tables) return std::unexpected(tables.error());
    if (*tables == 0) return {};
    auto rows = count_of(connection, "SELECT COUNT(*) FROM VONTREL_LOCKS WHERE FAMILY=?", family_param);
    if (!rows) return std::unexpected(rows.error());
    present = *rows;
    return {};
  });
  if (!checked) return fail(fmt::format("Could not prepare the {} locks: {}", family, checked.error().message));
  if (present >= own_lock_slots) return {};

  auto created = in_own_transaction(connection, [&]() -> Result<void> {
    auto tables = count_of(connection, table_count_sql);
    if (!tables) return std::unexpected(tables.error());
    if (*tables > 0) return {};
    auto done = connection.execute(create_table_sql);
    if (!done) return std::unexpected(done.error());
    return {};
  });
  if (!created) {
    // Another counter may have created it meanwhile.
    auto tables = in_own_transaction(connection, [&]() -> Result<void> {
      auto counted = count_of(connection, table_count_sql);
      if (!counted) return std::unexpected(counted.error());
      if (*counted == 0) return std::unexpected(created.error());
      return {};
    });
    if (!tables) return fail(fmt::format("Could not create VONTREL_LOCKS: {}", tables.error().message));
  }
  auto filled = in_own_transaction(connection, [&]() -> Result<void> {
    auto done = connection.execute(slots_fill_sql(family));
    if (!done) return std::unexpected(done.error());
    return {};
  });
  if (!filled) return fail(fmt::format("Could not prepare the {} locks: {}", family, filled.error().message));
  return {};
}

Result<void> own_locks_take(Transaction& transaction, std::string_view family, std::span<const std::string> keys,
                            OwnLockStatement statement) {
  std::vector<std::uint32_t> slots;
  for (const std::string& key : keys) slots.push_back(own_lock_slot(key));
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  for (const std::uint32_t slot : slots) {
    const std::array<SqlParam, 2> params = {SqlParam(std::string(family)), SqlParam(static_cast<std::int64_t>(slot))};
    bool found = false;
    if (statement == OwnLockStatement::update) {
      auto changed = transaction.connection().execute(slot_update_sql, params);
      if (!changed) return fail(fmt::format("{} | SQL: {}", changed.error().message, slot_update_sql));
      found = *changed > 0;
    } else {
      auto row = transaction.connection().query_one(slot_lock_sql, params);
      if (!row) return fail(fmt::format("{} | SQL: {}", row.error().message, slot_lock_sql));
      found = row->has_value();
    }
    if (!found) return fail(fmt::format("The {} lock {} is missing from VONTREL_LOCKS", family, slot));
  }
  return {};
}

}  // namespace vontrel::accounting
