/*
 * Applies one data set to the counter database at most once per revision. A marker row per data
 * set remembers the last applied revision and checksum; it is read first to decide whether there
 * is anything to do, and written in the same transaction as the data. The caller's work function
 * supplies the writes, while this code owns opening, begin, commit and rollback.
 */
#include "roraru_agent/apply_frame.hpp"

#include <chrono>

#include <fmt/format.h>

#include "roraru_agent/counter_db.hpp"
#include "shared/utc_time_text.hpp"

namespace vontrel::roraru_agent {
namespace {

constexpr std::string_view applied_marker_table_sql =
    "CREATE TABLE IF NOT EXISTS vontrel_roraru_applied (dataset TEXT PRIMARY KEY, revision INTEGER NOT NULL DEFAULT "
    "0, checksum TEXT DEFAULT '', applied_at TEXT DEFAULT '')";

}  // namespace

Result<void> create_applied_marker_table(localdb::Connection& db) { return db.exec(applied_marker_table_sql); }

// Replaces the row of the same data set, since dataset is the primary key, so one marker per data
// set remains.
Result<void> record_applied_marker(localdb::Connection& db, std::string_view dataset, std::int64_t revision,
                                   std::string_view checksum) {
  auto statement = db.prepare(
      "INSERT OR REPLACE INTO vontrel_roraru_applied (dataset, revision, checksum, applied_at) VALUES (?, ?, ?, ?)");
  if (!statement) return std::unexpected(statement.error());
  const std::string applied_at = shared::utc_time_text(std::chrono::system_clock::now());
  if (auto bound = statement->bind_text(1, dataset); !bound) return bound;
  if (auto bound = statement->bind_int64(2, revision); !bound) return bound;
  if (auto bound = statement->bind_text(3, checksum); !bound) return bound;
  if (auto bound = statement->bind_text(4, applied_at); !bound) return bound;
  return statement->run();
}

// A failed read, a missing row and a NULL checksum all come back as no marker, and the caller then
// applies the data set anew.
std::optional<AppliedMarker> read_applied_marker(localdb::Connection& db, std::string_view dataset) {
  auto statement = db.prepare("SELECT revision, checksum FROM vontrel_roraru_applied WHERE dataset = ? LIMIT 1");
  if (!statement || !statement->bind_text(1, dataset)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row || statement->column_is_null(1)) return std::nullopt;
  return AppliedMarker{statement->column_int64(0), statement->column_text(1)};
}

Result<void> apply_in_frame(const DatasetFrame& frame, std::int64_t revision, std::string_view checksum,
                            const DatasetWork& work) {
  auto db = open_counter_db_for(frame.word, CounterDbMode::read_write);
  if (!db) return std::unexpected(db.error());
  // Must precede the marker read, because a new database has no such table.
  if (auto created = create_applied_marker_table(*db); !created) {
    return fail(fmt::format("create Roraru applied marker: {}", created.error().message));
  }
  if (auto marker = read_applied_marker(*db, frame.name)) {
    if (marker->revision == revision) {
      // For an equal revision the checksums must agree. With revision 7 stored and an empty
      // checksum, an incoming 7 with "abc" fails under the strict rule but passes as already
      // applied under the other.
      const bool compared = frame.checksum_rule == ChecksumRule::strict || !marker->checksum.empty();
      if (compared && marker->checksum != checksum) return fail(std::string(frame.different_checksum_text));
    }
    // With 7 stored, an incoming 5 or 7 ends here as a success without calling work; 8 goes on.
    if (marker->revision >= revision) return {};
  }
  if (auto begun = write_transaction_begin(*db); !begun) {
    return fail(fmt::format("begin {} transaction: {}", frame.word, begun.error().message));
  }
  auto written = [&]() -> Result<void> {
    // Work must leave the transaction open, so that its writes and the marker take effect together
    // or not at all.
    if (auto done = work(*db); !done) return done;
    if (auto recorded = record_applied_marker(*db, frame.name, revision, checksum); !recorded) {
      return fail(fmt::format("record {} revision: {}", frame.word, recorded.error().message));
    }
    if (auto committed = db->exec("COMMIT"); !committed) {
      return fail(fmt::format("commit {} snapshot: {}", frame.word, committed.error().message));
    }
    return {};
  }();
  // SQLite ends the transaction itself on some errors; autocommit is then back on and a ROLLBACK
  // would find nothing to undo. The first error is what the caller gets.
  if (!written && !db->autocommit()) (void)db->exec("ROLLBACK");
  return written;
}

}  // namespace vontrel::roraru_agent
