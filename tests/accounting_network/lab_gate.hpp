#pragma once
// The gate the lab's calls wait at: a one-row table whose row another
// connection holds locked, so that a call is caught mid-statement or
// mid-commit on the server for as long as the test keeps the gate shut, and
// the monitoring tables that tell where a call waits.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::testing {

inline Result<void> gate_install(const FirebirdTestDatabase& db, const std::string& trigger) {
  return db.run_isql("CREATE TABLE NET_GATE (N INTEGER);\nCREATE SEQUENCE NET_SEEN;\nINSERT INTO NET_GATE VALUES (0);\n"
                     "COMMIT;\n" +
                     (trigger.empty() ? std::string() : "SET TERM ^;\n" + trigger + "^\nSET TERM ;^\n"));
}

// A transaction of its own that shuts the gate until it ends.
inline Result<accounting::Transaction> gate_shut(accounting::Connection& keeper) {
  auto transaction = accounting::Transaction::begin(keeper);
  if (!transaction) return transaction;
  if (auto locked = keeper.execute("UPDATE NET_GATE SET N = N + 1"); !locked) return std::unexpected(locked.error());
  return transaction;
}

// The gate shut by a keeper's transaction, and a monitor that looks where
// the calls wait: each a connection of its own, which no lost link reaches.
struct ShutGate {
  accounting::Connection keeper;
  accounting::Connection monitor;
  std::optional<accounting::Transaction> hold;  // the keeper's, that shuts it
};

inline Result<std::unique_ptr<ShutGate>> gate_shut_watched(const accounting::AccountingDbSettings& staying) {
  auto keeper = accounting::ardenoacc_connect(staying);
  if (!keeper) return std::unexpected(keeper.error());
  auto monitor = accounting::ardenoacc_connect(staying);
  if (!monitor) return std::unexpected(monitor.error());
  // On the heap, so that the transaction's connection stays where it began.
  auto gate = std::make_unique<ShutGate>(std::move(*keeper), std::move(*monitor), std::nullopt);
  auto hold = gate_shut(gate->keeper);
  if (!hold) return std::unexpected(hold.error());
  gate->hold.emplace(std::move(*hold));
  return gate;
}

// One number the statement selects, read in a transaction of its own so the
// monitoring tables are read afresh.
// The error says why there is no number.
inline Result<std::int64_t> monitored(accounting::Connection& monitor, const std::string& sql) {
  accounting::TransactionOptions fresh;
  fresh.isolation = accounting::TransactionOptions::Isolation::read_committed_record_version;
  fresh.fresh_context = true;
  auto transaction = accounting::Transaction::begin(monitor, fresh);
  if (!transaction) return std::unexpected(transaction.error());
  auto row = monitor.query_one(sql);
  (void)transaction->rollback(false);
  if (!row) return std::unexpected(row.error());
  if (!*row || (**row)[0].value.integer() == nullptr) return fail("the statement selected no number: " + sql);
  return *(**row)[0].value.integer();
}

// Looks until the statement selects a number at least `least`; bounded only
// so that a call that never gets there fails the test instead of hanging it.
inline std::optional<std::int64_t> monitored_until(accounting::Connection& monitor, const std::string& sql,
                                                   std::int64_t least = 1) {
  for (int look = 0; look < 3000; ++look) {
    if (auto value = monitored(monitor, sql); value && *value >= least) return *value;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// A trigger that shuts a call in at the gate first adds its attachment's
// number to NET_SEEN, which every connection sees at once: 0 until a call
// reached the gate, then that call's attachment.
inline const std::string gate_reached = "SELECT GEN_ID(NET_SEEN, 0) FROM RDB$DATABASE";

// How many statements of other connections wait at the gate now, and the
// attachments that run them.
inline const std::string gate_waits =
    "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT CONTAINING 'NET_GATE' "
    "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
inline const std::string gate_waiting_attachments =
    "SELECT MON$ATTACHMENT_ID FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT CONTAINING 'NET_GATE' "
    "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION";

inline std::string attachments_with_id(std::int64_t id) {
  return fmt::format("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = {}", id);
}

}  // namespace vontrel::testing
