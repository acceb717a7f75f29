#include "accounting/access/own_locks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "accounting/access/sql_literals.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting {
namespace {

constexpr std::size_t lock_name_limit = 60;

// Every lost round means another writer committed, so a writer that keeps
// losing is behind a crowd, not stuck; past this many it gives up.
constexpr int conflict_rounds = 100;

// The name as stored, padded, compared as it is: a TRIM around it would
// keep the lookup off the name's index and read every table's row.
constexpr std::string_view table_count_sql =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='VONTREL_WRITE_LOCK'";
constexpr std::string_view create_table_sql =
    "CREATE TABLE VONTREL_WRITE_LOCK (LOCK_NAME VARCHAR(60) NOT NULL, TAKEN_ON TIMESTAMP, "
    "CONSTRAINT PK_VONTREL_WRITE_LOCK PRIMARY KEY (LOCK_NAME))";
constexpr std::string_view family_count_sql =
    "(SELECT COUNT(*) FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME STARTING WITH ?)";
constexpr std::string_view lock_select_sql = "SELECT LOCK_NAME FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME=? WITH LOCK";
constexpr std::string_view lock_update_sql =
    "UPDATE VONTREL_WRITE_LOCK SET TAKEN_ON=CURRENT_TIMESTAMP WHERE LOCK_NAME=?";
constexpr std::string_view lock_insert_sql =
    "INSERT INTO VONTREL_WRITE_LOCK (LOCK_NAME, TAKEN_ON) VALUES (?, CURRENT_TIMESTAMP)";

std::string slot_prefix(std::string_view family) { return fmt::format("{}:", family); }

// The slot rows of every family counted by one statement, a column each,
// so that a posting's families cost one round of the link, not one each.
std::string families_count_sql(std::size_t families) {
  std::vector<std::string_view> counts(families, family_count_sql);
  return fmt::format("SELECT {} FROM RDB$DATABASE", fmt::join(counts, ", "));
}

// A row another counter inserts at the same moment is waited for and then
// skipped, so two counters may fill the family at once. The names are those
// of own_lock_slot_names.
std::string slots_fill_sql(std::string_view family) {
  return fmt::format("EXECUTE BLOCK AS\n"
                     "DECLARE VARIABLE SLOT_NO INTEGER = 0;\n"
                     "DECLARE VARIABLE SLOT_NAME VARCHAR({2});\n"
                     "BEGIN\n"
                     "  WHILE (SLOT_NO < {0}) DO\n"
                     "  BEGIN\n"
                     "    SLOT_NAME = {1} || SLOT_NO;\n"
                     "    IF (NOT EXISTS (SELECT 1 FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME=:SLOT_NAME)) THEN\n"
                     "    BEGIN\n"
                     "      INSERT INTO VONTREL_WRITE_LOCK (LOCK_NAME) VALUES (:SLOT_NAME);\n"
                     "      WHEN SQLCODE -803 DO BEGIN END\n"
                     "    END\n"
                     "    SLOT_NO = SLOT_NO + 1;\n"
                     "  END\n"
                     "END",
                     own_lock_slots, sql_quote(slot_prefix(family)), lock_name_limit);
}

// A row another counter inserts at the same moment is waited for and then
// skipped, as in slots_fill_sql. The names come sorted, so two counters
// filling overlapping names never wait on each other in a circle.
std::string named_rows_fill_sql(std::span<const std::string> sorted_names) {
  std::string sql = fmt::format("EXECUTE BLOCK AS\nDECLARE VARIABLE NAMED VARCHAR({});\nBEGIN\n", lock_name_limit);
  for (const std::string& name : sorted_names) {
    sql += fmt::format("  NAMED = {};\n"
                       "  IF (NOT EXISTS (SELECT 1 FROM VONTREL_WRITE_LOCK WHERE LOCK_NAME=:NAMED)) THEN\n"
                       "  BEGIN\n"
                       "    INSERT INTO VONTREL_WRITE_LOCK (LOCK_NAME) VALUES (:NAMED);\n"
                       "    WHEN SQLCODE -803 DO BEGIN END\n"
                       "  END\n",
                       sql_quote(name));
  }
  return sql + "END";
}

Result<std::vector<std::string>> checked_lock_order(std::span<const std::string> names) {
  std::vector<std::string> order(names.begin(), names.end());
  for (const std::string& name : order) {
    if (name.empty() || name.size() > lock_name_limit) return fail(fmt::format("Invalid lock name: {}", name));
  }
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  return order;
}

Result<std::int64_t> count_of(Connection& connection, std::string_view sql, std::span<const SqlParam> params = {}) {
  auto row = connection.query_one(sql, params);
  if (!row) return std::unexpected(row.error());
  if (!*row || (*row)->empty()) return 0;
  if (const std::int64_t* count = (*row)->front().value.integer()) return *count;
  return 0;
}

// Runs `step` in a transaction that ends completely (no retained context).
// Its reads take the last committed rows: another counter creating the
// table or filling a family meanwhile must not make them wait or fail.
template <class Step>
Result<void> in_own_transaction(Connection& connection, Step step) {
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::read_committed_record_version;
  if (auto begun = connection.begin(options); !begun) return begun;
  auto done = step();
  if (!done) {
    (void)connection.rollback(false);
    return done;
  }
  return connection.commit(false);
}

Result<void> table_create(Connection& connection) {
  auto created = in_own_transaction(connection, [&]() -> Result<void> {
    auto tables = count_of(connection, table_count_sql);
    if (!tables) return std::unexpected(tables.error());
    if (*tables > 0) return {};
    auto done = connection.execute(create_table_sql);
    if (!done) return std::unexpected(done.error());
    return {};
  });
  if (created) return {};
  // Another counter may have created it meanwhile.
  auto present = in_own_transaction(connection, [&]() -> Result<void> {
    auto counted = count_of(connection, table_count_sql);
    if (!counted) return std::unexpected(counted.error());
    if (*counted == 0) return std::unexpected(created.error());
    return {};
  });
  if (!present) return fail(fmt::format("Could not create VONTREL_WRITE_LOCK: {}", present.error().message));
  return {};
}

// The row exists already, or another taker's insert of it just committed.
bool duplicate_row(const Error& error) {
  const std::string text = shared::ascii_lower(error.message);
  return text.find("violation of primary or unique key") != std::string::npos ||
         text.find("attempt to store duplicate value") != std::string::npos;
}

Result<void> missing_row(std::string_view name) {
  return fail(fmt::format("The lock {} is missing from VONTREL_WRITE_LOCK", name), ErrorKind::set_up_missing);
}

Result<void> take_existing(Connection& connection, const std::string& name, OwnLockStatement statement) {
  const std::array<SqlParam, 1> key = {SqlParam(name)};
  if (statement == OwnLockStatement::update) {
    auto changed = connection.execute(lock_update_sql, key);
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0 ? Result<void>{} : missing_row(name);
  }
  auto row = connection.query_one(lock_select_sql, key);
  if (!row) return std::unexpected(row.error());
  return row->has_value() ? Result<void>{} : missing_row(name);
}

// `first`: the transaction holds no lock yet, so a lost round is no
// circle of waits and the statement may run again.
Result<void> take_or_create(Connection& connection, const std::string& name, bool first) {
  const std::array<SqlParam, 1> key = {SqlParam(name)};
  Error last{"no lock round was run"};
  for (int round = 0; round < conflict_rounds; ++round) {
    auto taken = connection.execute(lock_update_sql, key);
    if (taken && *taken > 0) return {};
    if (taken) {
      // The first taker of this name; a second one waits on this row until
      // the insert commits, then finds the row and waits on its lock.
      auto inserted = connection.execute(lock_insert_sql, key);
      if (inserted) return {};
      if (!duplicate_row(inserted.error()) && !(first && concurrent_deadlock(inserted.error())))
        return std::unexpected(inserted.error());
      last = inserted.error();
      continue;
    }
    if (!first || !concurrent_deadlock(taken.error())) return std::unexpected(taken.error());
    last = taken.error();
  }
  return std::unexpected(last);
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

std::vector<std::string> own_lock_slot_names(std::string_view family, std::span<const std::string> keys) {
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const std::string& key : keys) names.push_back(fmt::format("{}:{}", family, own_lock_slot(key)));
  return names;
}

Result<void> own_locks_prepare(Connection& connection, std::string_view family) {
  if (family.empty()) return own_locks_prepare(connection, std::span<const std::string_view>());
  return own_locks_prepare(connection, std::span<const std::string_view>(&family, 1));
}

Result<void> own_locks_prepare(Connection& connection, std::span<const std::string_view> families) {
  for (std::string_view family : families) {
    // The longest slot name must fit the column.
    if (family.empty() || slot_prefix(family).size() + fmt::formatted_size("{}", own_lock_slots - 1) > lock_name_limit)
      return fail(fmt::format("Invalid lock family: {}", family));
  }
  bool table_present = false;
  // The families whose slot rows are not all in place yet.
  std::vector<std::string_view> unfilled;
  auto checked = in_own_transaction(connection, [&]() -> Result<void> {
    auto tables = count_of(connection, table_count_sql);
    if (!tables) return std::unexpected(tables.error());
    table_present = *tables > 0;
    if (!table_present) {
      unfilled.assign(families.begin(), families.end());
      return {};
    }
    if (families.empty()) return {};
    std::vector<SqlParam> prefixes;
    prefixes.reserve(families.size());
    for (std::string_view family : families) prefixes.emplace_back(slot_prefix(family));
    auto row = connection.query_one(families_count_sql(families.size()), prefixes);
    if (!row) return std::unexpected(row.error());
    for (std::size_t i = 0; i < families.size(); ++i) {
      const std::int64_t* rows = *row && i < (*row)->size() ? (**row)[i].value.integer() : nullptr;
      if (rows == nullptr || *rows < own_lock_slots) unfilled.push_back(families[i]);
    }
    return {};
  });
  if (!checked) {
    return fail(fmt::format("Could not prepare the locks {}: {}", fmt::join(families, ", "), checked.error().message));
  }
  if (!table_present) {
    if (auto created = table_create(connection); !created) return created;
  }
  for (std::string_view family : unfilled) {
    auto filled = in_own_transaction(connection, [&]() -> Result<void> {
      auto done = connection.execute(slots_fill_sql(family));
      if (!done) return std::unexpected(done.error());
      return {};
    });
    if (!filled) return fail(fmt::format("Could not prepare the locks {}: {}", family, filled.error().message));
  }
  return {};
}

Result<void> own_locks_prepare_named(Connection& connection, std::span<const std::string> names) {
  auto order = checked_lock_order(names);
  if (!order) return std::unexpected(order.error());
  if (auto table = own_locks_prepare(connection); !table) return table;
  if (order->empty()) return {};
  auto filled = in_own_transaction(connection, [&]() -> Result<void> {
    auto done = connection.execute(named_rows_fill_sql(*order));
    if (!done) return std::unexpected(done.error());
    return {};
  });
  if (!filled)
    return fail(fmt::format("Could not prepare the locks {}: {}", fmt::join(*order, ", "), filled.error().message));
  return {};
}

Result<void> own_locks_take(Connection& connection, std::span<const std::string> names, OwnLockStatement statement) {
  auto order = checked_lock_order(names);
  if (!order) return std::unexpected(order.error());
  for (const std::string& name : *order) {
    auto taken = statement == OwnLockStatement::update_or_insert
                     ? take_or_create(connection, name, &name == &order->front())
                     : take_existing(connection, name, statement);
    if (!taken) return taken;
  }
  return {};
}

bool concurrent_deadlock(const Error& error) {
  // The server's status, never its text: a caller's words around the text
  // (a refusal naming the row) must not make a wait that timed out look
  // like a conflict, nor hide one.
  return error.kind == ErrorKind::lock_conflict;
}

Result<std::uint64_t> ardenoacc_execute_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                 std::span<const SqlParam> params) {
  Result<std::uint64_t> changed = connection.execute(sql, params);
  for (int round = 1; round < conflict_rounds && !changed && concurrent_deadlock(changed.error()); ++round)
    changed = connection.execute(sql, params);
  return changed;
}

Result<std::vector<Row>> ardenoacc_query_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                  std::span<const SqlParam> params) {
  Result<std::vector<Row>> rows = connection.query(sql, params);
  for (int round = 1; round < conflict_rounds && !rows && concurrent_deadlock(rows.error()); ++round)
    rows = connection.query(sql, params);
  return rows;
}

}  // namespace vontrel::accounting
