/*
 * Opens connections to the counter database for the agent and takes its write lock for applies. An
 * open resolves the path, passes the file through the shared first-open check, logs what that
 * check had to settle and then sets the busy time-out. The record behind the check is one per
 * process, so later opens share its judgement. The write lock is taken on a connection that is
 * already open, whose busy time-out is changed for the length of the wait.
 */
#include "roraru_agent/counter_db.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/agent_paths.hpp"

namespace vontrel::roraru_agent {

localdb::FirstOpenRecord& counter_db_first_opens() {
  static localdb::FirstOpenRecord record("agent");
  return record;
}

std::expected<localdb::Connection, CounterDbFailure> open_counter_db(CounterDbMode mode,
                                                                     std::chrono::milliseconds busy_timeout) {
  auto path = counter_db_path();
  if (!path) return std::unexpected(CounterDbFailure{true, path.error().message});
  // Never SQLITE_OPEN_CREATE: a missing file is a failure, not a new database.
  const int flags = SQLITE_OPEN_NOMUTEX |
                    (mode == CounterDbMode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  localdb::CompanionReport report;
  auto connection = localdb::shop_database_open(counter_db_first_opens(), *path, flags, &report);
  // What the agent's first opening of the file found, settled by itself or
  // by the till before it.
  if (report.first_opening && report.outcome != localdb::CompanionOutcome::none)
    agent_log(localdb::companion_report_line(*path, report));
  if (!connection) return std::unexpected(CounterDbFailure{true, connection.error().text, connection.error().refused});
  if (auto set = connection->set_busy_timeout(static_cast<int>(busy_timeout.count())); !set) {
    return std::unexpected(CounterDbFailure{false, set.error().message});
  }
  return std::move(*connection);
}

Result<void> write_transaction_begin(localdb::Connection& db, std::chrono::milliseconds limit) {
  constexpr auto look_interval = std::chrono::milliseconds(1);
  auto begin = db.prepare("BEGIN IMMEDIATE");
  if (!begin) return std::unexpected(begin.error());
  // Each look answers at once; the wait between looks is this loop's.
  if (auto set = db.set_busy_timeout(0); !set) return set;
  const auto until = std::chrono::steady_clock::now() + limit;
  Result<void> begun = begin->run();
  // The mask drops SQLite's extended part of the code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff
  // is 5, plain SQLITE_BUSY. A failure of another kind ends the wait at once.
  while (!begun && (db.last_error_code() & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < until) {
    begin->reset();
    std::this_thread::sleep_for(look_interval);
    begun = begin->run();
  }
  // The time-out is put back whether or not the lock was taken. If both steps fail, the caller
  // gets the failure of the BEGIN.
  if (auto set = db.set_busy_timeout(static_cast<int>(counter_db_busy_timeout.count())); !set && begun) return set;
  return begun;
}

Result<localdb::Connection> open_counter_db_for(std::string_view word, CounterDbMode mode) {
  auto db = open_counter_db(mode);
  if (db) return std::move(*db);
  // This test comes first because a refusal also carries at_open; the other way round, the guard's
  // text would get the "open ... database" prefix.
  if (db.error().refused) return fail(db.error().text);
  if (db.error().at_open) return fail(fmt::format("open {} database: {}", word, db.error().text));
  return fail(fmt::format("SQLite busy timeout: {}", db.error().text));
}

}  // namespace vontrel::roraru_agent
