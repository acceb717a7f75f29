/*
 * Reads and writes the three posting tables with short single-purpose statements. Lookups by key
 * share posting_lookup and writes share run_posting_statement, so database errors get the same
 * wording. ensure_posting_tables has to succeed before the rest can work on a new database. No
 * clock is read: the caller passes `now` in seconds, and expiry and retention are reckoned from
 * it. Taking a lease is a read followed by a write, which is why it relies on the caller's
 * transaction.
 */
#include "roraru_agent/posting_store.hpp"

#include <fmt/format.h>

#include "localdb/pos_db_sql.hpp"
#include "roraru_agent/posting_rows.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

Result<void> run_posting_statement(localdb::Connection& db, std::string_view sql, const PostingParams& params) {
  if (auto done = localdb::execute_with_values(db, sql, params); !done) {
    return std::unexpected(posting_db_failure(done.error().message));
  }
  return {};
}

// The first row of a lookup; none when there is no row. Columns are read as
// text except those named integer by `integer_column` (-1: none).
Result<std::optional<std::vector<std::string>>> posting_lookup(localdb::Connection& db, std::string_view sql,
                                                               std::string_view key, int integer_column = -1,
                                                               std::int64_t* integer_value = nullptr) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(posting_db_failure(statement.error().message));
  if (auto bound = statement->bind_text(1, key); !bound)
    return std::unexpected(posting_db_failure(bound.error().message));
  // One step is enough: the lookups here search by primary key, so at most one row can match.
  auto row = statement->step();
  if (!row) return std::unexpected(posting_db_failure(row.error().message));
  // An empty optional means no row, which stays distinct from the error results above.
  if (!*row) return std::optional<std::vector<std::string>>();
  std::vector<std::string> columns;
  for (int i = 0; i < statement->column_count(); ++i) {
    if (i == integer_column && integer_value != nullptr) {
      *integer_value = statement->column_int64(i);
      // The empty text holds the place of the integer column, so later columns keep their
      // positions.
      columns.emplace_back();
    } else {
      columns.push_back(statement->column_text(i));
    }
  }
  return std::optional<std::vector<std::string>>(std::move(columns));
}

}  // namespace

// Repeated calls change nothing, and a table that already exists keeps its layout. The inserts
// below give values by position, so the column order here must match them.
Result<void> ensure_posting_tables(localdb::Connection& db) {
  auto made = db.exec(
      "CREATE TABLE IF NOT EXISTS roraru_posting_snapshot(request_id TEXT PRIMARY KEY,selection TEXT NOT NULL,"
      "fingerprint TEXT NOT NULL,purpose TEXT NOT NULL,created_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS roraru_posting_apply(request_id TEXT PRIMARY KEY,command_hash TEXT NOT NULL,"
      "result TEXT NOT NULL,created_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS roraru_posting_lease(selection TEXT PRIMARY KEY,request_id TEXT NOT NULL,"
      "expires_at INTEGER NOT NULL);");
  if (!made) return std::unexpected(posting_db_failure(made.error().message));
  return {};
}

// Leases are compared with `now` itself, records with a day earlier. At now = 100000, records
// created before 13600 go, while a lease expiring at exactly 100000 stays.
Result<void> purge_posting_rows(localdb::Connection& db, std::int64_t now) {
  const std::int64_t oldest = now - posting_row_retention_seconds;
  if (auto done = run_posting_statement(db, "DELETE FROM roraru_posting_lease WHERE expires_at<?", {now}); !done)
    return done;
  if (auto done = run_posting_statement(db, "DELETE FROM roraru_posting_snapshot WHERE created_at<?", {oldest});
      !done) {
    return done;
  }
  return run_posting_statement(db, "DELETE FROM roraru_posting_apply WHERE created_at<?", {oldest});
}

// The expiry is not looked at: a lapsed lease still names its holder until purge_posting_rows
// deletes it, so purge first where expiry should count.
std::optional<std::string> lease_holder_find(localdb::Connection& db, std::string_view key) {
  auto found = posting_lookup(db, "SELECT request_id FROM roraru_posting_lease WHERE selection=?", key);
  if (!found || !*found) return std::nullopt;
  return (**found)[0];
}

// The selection is the primary key, so the replace renews this request's row instead of adding
// one. Taken at 1000, a lease expires at 1300.
Result<void> lease_acquire(localdb::Connection& db, std::string_view key, std::string_view request_id, std::int64_t now,
                           std::string_view conflict) {
  const auto holder = lease_holder_find(db, key);
  if (holder && *holder != request_id) return fail(std::string(conflict));
  return run_posting_statement(db, "INSERT OR REPLACE INTO roraru_posting_lease VALUES(?,?,?)",
                               {std::string(key), std::string(request_id), now + posting_lease_seconds});
}

Result<void> bill_leases_acquire(localdb::Connection& db, const Json& snapshot, std::string_view request_id,
                                 std::int64_t now) {
  const Json* rows = nullptr;
  if (snapshot.is_object() && snapshot.contains("tables") && snapshot["tables"].is_object() &&
      snapshot["tables"].contains("sl_cs") && snapshot["tables"]["sl_cs"].is_object() &&
      snapshot["tables"]["sl_cs"].contains("rows") && snapshot["tables"]["sl_cs"]["rows"].is_array()) {
    rows = &snapshot["tables"]["sl_cs"]["rows"];
  }
  // A snapshot without a well-formed sl_cs table takes no leases and still succeeds.
  if (rows == nullptr) return {};
  for (const Json& row : *rows) {
    // The number goes through posting_integer so that the key has no decimal part: dockey 1 gives
    // "bill:1". A missing dockey reads as 0.
    const std::string key = fmt::format("bill:{}", posting_integer(posting_number(row, "dockey")));
    // Stops at the first conflict. Leases taken for earlier rows are not undone here; the caller
    // has to roll back or release them.
    if (auto taken = lease_acquire(db, key, request_id, now, bill_leased_text); !taken) return taken;
  }
  return {};
}

// Moves all leases of the request to one new expiry. It does not recreate purged ones: matching no
// row is still a success.
Result<void> leases_extend(localdb::Connection& db, std::string_view request_id, std::int64_t now) {
  return run_posting_statement(db, "UPDATE roraru_posting_lease SET expires_at=? WHERE request_id=?",
                               {now + posting_lease_seconds, std::string(request_id)});
}

// Goes by request, not by key, so bill and selection leases leave together. Releasing twice does
// no harm.
Result<void> leases_release(localdb::Connection& db, std::string_view request_id) {
  return run_posting_statement(db, "DELETE FROM roraru_posting_lease WHERE request_id=?", {std::string(request_id)});
}

// Success does not prove that this row was written, since a duplicate identifier is skipped
// silently. snapshot_fingerprint_find tells which fingerprint is stored.
Result<void> snapshot_record_insert(localdb::Connection& db, std::string_view request_id, std::string_view selection,
                                    std::string_view fingerprint, std::string_view purpose, std::int64_t now) {
  return run_posting_statement(
      db, "INSERT OR IGNORE INTO roraru_posting_snapshot VALUES(?,?,?,?,?)",
      {std::string(request_id), std::string(selection), std::string(fingerprint), std::string(purpose), now});
}

// Passes a database failure on, unlike the other finders, so the caller can tell it from a missing
// record.
Result<std::optional<std::string>> snapshot_fingerprint_find(localdb::Connection& db, std::string_view request_id) {
  auto found = posting_lookup(db, "SELECT fingerprint FROM roraru_posting_snapshot WHERE request_id=?", request_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>((**found)[0]);
}

std::optional<StoredPostingSnapshot> snapshot_find_timed(localdb::Connection& db, std::string_view request_id) {
  std::int64_t created_at = 0;
  // Column 3, counted from 0, is created_at; it arrives through the pointer, not in the texts.
  auto found = posting_lookup(
      db, "SELECT selection,fingerprint,purpose,created_at FROM roraru_posting_snapshot WHERE request_id=?", request_id,
      3, &created_at);
  if (!found || !*found) return std::nullopt;
  return StoredPostingSnapshot{(**found)[0], (**found)[1], (**found)[2], created_at};
}

// purge_posting_rows measures age from created_at, so a touch starts the day of retention again.
Result<void> snapshot_touch(localdb::Connection& db, std::string_view request_id, std::int64_t now) {
  return run_posting_statement(db, "UPDATE roraru_posting_snapshot SET created_at=? WHERE request_id=?",
                               {now, std::string(request_id)});
}

// The command hash comes back beside the result, so a caller can compare it with the hash of the
// command at hand.
std::optional<StoredPostingApply> apply_result_find(localdb::Connection& db, std::string_view request_id) {
  auto found = posting_lookup(db, "SELECT command_hash,result FROM roraru_posting_apply WHERE request_id=?",
                              request_id);
  if (!found || !*found) return std::nullopt;
  return StoredPostingApply{(**found)[0], (**found)[1]};
}

// A plain insert: a second result under the same request fails on the primary key and the first
// one stays.
Result<void> apply_result_insert(localdb::Connection& db, std::string_view request_id, std::string_view command_hash,
                                 std::string_view result, std::int64_t now) {
  return run_posting_statement(db, "INSERT INTO roraru_posting_apply VALUES(?,?,?,?)",
                               {std::string(request_id), std::string(command_hash), std::string(result), now});
}

// Gives 0 or 1, as table names are unique within a database. A view of that name does not count.
Result<std::int64_t> serial_table_exists(localdb::Connection& db) {
  auto count = localdb::query_int64(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='st_tr_sn'");
  if (!count) return std::unexpected(posting_db_failure(count.error().message));
  return *count;
}

}  // namespace vontrel::roraru_agent
