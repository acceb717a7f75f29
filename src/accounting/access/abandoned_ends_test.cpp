// What a lost link left on the server is ended by a worker of its own,
// never on the path of the call whose connection found it: with the
// worker's own attach held at a gate on the server, the call has its
// connection and runs its statement; once the gate opens, the attachment
// left behind is ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"
#include "testing/environment.hpp"

namespace vontrel::accounting {
namespace {

using namespace std::chrono_literals;
using testing::FirebirdTestDatabase;

Connection connected(const AccountingDbSettings& settings) {
  auto connection = ardenoacc_connect(settings);
  EXPECT_TRUE(connection.has_value()) << connection.error().message;
  return std::move(*connection);
}

// One number, the monitoring tables read afresh.
std::optional<std::int64_t> number(Connection& connection, const std::string& sql) {
  TransactionOptions fresh;
  fresh.isolation = TransactionOptions::Isolation::read_committed_record_version;
  fresh.fresh_context = true;
  auto look = Transaction::begin(connection, fresh);
  if (!look) return std::nullopt;
  auto row = connection.query_one(sql);
  (void)look->rollback(false);
  if (!row || !*row || (**row)[0].value.integer() == nullptr) return std::nullopt;
  return *(**row)[0].value.integer();
}

// Looks until the statement selects `wanted`; bounded only so that what
// never gets there fails the test instead of hanging it.
bool comes_to(Connection& monitor, const std::string& sql, std::int64_t wanted) {
  for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
    if (number(monitor, sql) == wanted) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(AbandonedAttachmentEnds, RunOnTheirWorkerWhileTheCallThatFoundThemGoesOn) {
  VONTREL_REQUIRE_FIREBIRD();
  // Limits far past the test's watchdog: an end held at the gate on the
  // call's own path would hold the call as long as the test waits.
  const testing::ScopedEnvironment attach_limit("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", "600000");
  const testing::ScopedEnvironment dead_peer_limit("VONTREL_ACCOUNTING_DEAD_PEER_LIMIT_MS", "600000");
  auto created = FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const AccountingDbSettings settings = created->settings();
  // Made before the gate, which holds the second attach after it.
  Connection left = connected(settings);
  const std::optional<std::int64_t> left_id = number(left, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  ASSERT_TRUE(left_id.has_value());
  Connection keeper = connected(settings);
  Connection monitor = connected(settings);
  ASSERT_TRUE(created->run_isql("CREATE TABLE END_GATE (N INTEGER);\nINSERT INTO END_GATE VALUES (0);\n"
                                "CREATE SEQUENCE END_ATTACHES;\nCOMMIT;\nSET TERM ^;\n"
                                "CREATE TRIGGER END_GATE_SECOND ACTIVE ON CONNECT AS BEGIN\n"
                                "  IF (GEN_ID(END_ATTACHES, 1) = 2) THEN UPDATE END_GATE SET N = N + 1;\nEND^\n"
                                "SET TERM ;^\n"));
  auto hold = Transaction::begin(keeper);
  ASSERT_TRUE(hold.has_value()) << hold.error().message;
  ASSERT_TRUE(keeper.execute("UPDATE END_GATE SET N = N + 1"));
  attachment_abandoned(parse_database_string(settings.database).attach_name(), *left_id);

  // The call's attach is the first past the gate, the worker's the second.
  auto call = std::async(std::launch::async, [settings]() -> std::string {
    auto connection = ardenoacc_connect(settings);
    if (!connection) return connection.error().message;
    auto row = connection->query_one("SELECT 1 FROM RDB$DATABASE");
    return row ? "went on" : row.error().message;
  });
  const std::string attaches = "SELECT GEN_ID(END_ATTACHES, 0) FROM RDB$DATABASE";
  EXPECT_TRUE(comes_to(monitor, attaches, 2)) << "the worker never attached";
  // While the worker waits at the gate (it stays shut until the keeper
  // ends), the call is answered. Bounded only so that a call held with the
  // worker fails instead of hanging the test.
  const bool answered = call.wait_for(120s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the call waited for the end of what an earlier link left";
  EXPECT_EQ(number(monitor, attaches), 2) << "an attach came past the gate meanwhile";
  ASSERT_TRUE(hold->rollback(false));
  EXPECT_EQ(call.get(), "went on");
  EXPECT_TRUE(comes_to(monitor,
                       "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(*left_id), 0))
      << "the attachment left behind was never ended";
}

}  // namespace
}  // namespace vontrel::accounting
