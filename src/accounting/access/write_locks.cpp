#include "accounting/access/write_locks.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "shared/ascii.hpp"

namespace vontrel::accounting {
namespace {

constexpr std::size_t lock_name_limit = 60;

// Every lost round means another writer committed, so a writer that keeps
// losing is behind a crowd, not stuck; past this many it gives up.
constexpr int conflict_rounds = 100;

constexpr std::string_view table_count_sql =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME)='VONTREL_WRITE_LOCK'";

Result<bool> lock_table_present(Connection& connection) {
  auto row = connection.query_one(table_count_sql);
  if (!row) return std::unexpected(row.error());
  if (!*row || (*row)->empty()) return false;
  const std::int64_t* count = (*row)->front().value.integer();
  return count != nullptr && *count > 0;
}

// The row exists already, or another taker's insert of it just committed.
bool duplicate_row(const Error& error) {
  const std::string text = shared::ascii_lower(error.message);
  return text.find("violation of primary or unique key") != std::string::npos ||
         text.find("attempt to store duplicate value") != std::string::npos;
}

}  // namespace

Result<void> ardenoacc_write_lock_table_ensure(Connection& connection) {
  auto ensured = [&]() -> Result<void> {
    auto present = lock_table_present(connection);
    if (!present) return std::unexpected(present.error());
    if (*present) return {};
    auto created = connection.execute(
        "CREATE TABLE VONTREL_WRITE_LOCK (LOCK_NAME VARCHAR(60) NOT NULL, TAKEN_ON TIMESTAMP, "
        "CONSTRAINT PK_VONTREL_WRITE_LOCK PRIMARY KEY (LOCK_NAME))");
    if (created) return {};
    // Another counter may have created it meanwhile.
    auto again = lock_table_present(connection);
    if (!again) return std::unexpected(again.error());
    if (!*again) return fail(fmt::format("Create write lock table failed: {}", created.error().message));
    return {};
  }();
  if (!ensured) return ensured;
  // The statements above leave the connection's default transaction open
  // (retained), and begin() would take that one over with its own options;
  // ended here, the caller's transaction starts with the options it asks for.
  if (!connection.in_transaction()) return connection.commit(false);
  return {};
}

Result<void> ardenoacc_write_lock_take(Connection& connection, std::string_view name) {
  if (name.empty() || name.size() > lock_name_limit) return fail(fmt::format("Invalid write lock name: {}", name));
  const std::array<SqlParam, 1> key = {SqlParam(std::string(name))};
  Error last{"no lock round was run"};
  for (int round = 0; round < conflict_rounds; ++round) {
    auto taken = connection.execute("UPDATE VONTREL_WRITE_LOCK SET TAKEN_ON=CURRENT_TIMESTAMP WHERE LOCK_NAME=?", key);
    if (taken && *taken > 0) return {};
    if (taken) {
      // The first taker of this name; a second one waits on this row until
      // the insert commits, then finds the row and waits on its lock.
      auto inserted =
          connection.execute("INSERT INTO VONTREL_WRITE_LOCK (LOCK_NAME, TAKEN_ON) VALUES (?, CURRENT_TIMESTAMP)", key);
      if (inserted) return {};
      if (!duplicate_row(inserted.error()) && !concurrent_update_conflict(inserted.error()))
        return std::unexpected(inserted.error());
      last = inserted.error();
      continue;
    }
    if (!concurrent_update_conflict(taken.error())) return std::unexpected(taken.error());
    last = taken.error();
  }
  return std::unexpected(last);
}

bool concurrent_update_conflict(const Error& error) {
  const std::string text = shared::ascii_lower(error.message);
  // A wait that timed out, or a cycle of waiters, would only wait again.
  return text.find("update conflicts with concurrent update") != std::string::npos &&
         text.find("lock time-out") == std::string::npos;
}

Result<std::uint64_t> ardenoacc_execute_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                 std::span<const SqlParam> params) {
  Result<std::uint64_t> changed = connection.execute(sql, params);
  for (int round = 1; round < conflict_rounds && !changed && concurrent_update_conflict(changed.error()); ++round)
    changed = connection.execute(sql, params);
  return changed;
}

Result<std::vector<Row>> ardenoacc_query_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                  std::span<const SqlParam> params) {
  Result<std::vector<Row>> rows = connection.query(sql, params);
  for (int round = 1; round < conflict_rounds && !rows && concurrent_update_conflict(rows.error()); ++round)
    rows = connection.query(sql, params);
  return rows;
}

}  // namespace vontrel::accounting
