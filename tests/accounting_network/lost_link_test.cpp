// A server whose host vanishes after the attach (every packet dropped from
// then on): the call fails within the dead-peer limit with a text that names
// the server and says what became of the bill, its place in the accounting
// family is free again, and once the packets flow again the next connection
// ends the attachment it left behind, so another counter's post of the same
// item goes on.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/posting_run.hpp"
#include "accounting/bill_posting_routes/routes.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "lab_gate.hpp"
#include "lab_posting.hpp"
#include "network_lab.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::testing {
namespace {

using accounting::AccountingDbSettings;
using accounting::bill_posting_routes::test::posting_run_fixture;

// -1, with the failure said, when the count could not be read.
std::int64_t count(accounting::Connection& connection, const std::string& sql) {
  auto counted = monitored(connection, sql);
  if (!counted) ADD_FAILURE() << "the count was not read: " << counted.error().message;
  return counted.value_or(-1);
}

struct CaughtPosting {
  const char* name;
  // Where the posting waits at the gate when its host vanishes.
  const char* trigger;
  // What the counter is told.
  const char* told;
};

// The gate lets the posting through only after it has been given up and
// its attachment ended, so the server never answers into the void: only
// the attachment's end frees what it holds.
const CaughtPosting caught_postings[] = {
    {"MidStatement",
     "CREATE TRIGGER NET_GATE_WAIT FOR SL_CSDTL AFTER INSERT AS DECLARE SEEN BIGINT; BEGIN "
     "IF (EXISTS (SELECT 1 FROM SL_CS WHERE DOCKEY = NEW.DOCKEY AND DOCNO = 'NET-A-1')) THEN BEGIN "
     "SEEN = GEN_ID(NET_SEEN, CURRENT_CONNECTION); UPDATE NET_GATE SET N = N + 1; END END",
     "stopped answering; nothing was posted"},
    {"MidCommit",
     "CREATE TRIGGER NET_GATE_WAIT ON TRANSACTION COMMIT AS DECLARE SEEN BIGINT; BEGIN "
     "IF (EXISTS (SELECT 1 FROM SL_CS WHERE DOCNO = 'NET-A-1')) THEN BEGIN "
     "SEEN = GEN_ID(NET_SEEN, CURRENT_CONNECTION); UPDATE NET_GATE SET N = N + 1; END END",
     "stopped answering before it confirmed the commit; read back after the failed commit: io error: no answer "
     "to the connection request within 3000 ms"},
};

void PrintTo(const CaughtPosting& caught, std::ostream* out) { *out << caught.name; }

class LostLink : public LabTest, public ::testing::WithParamInterface<CaughtPosting> {};

TEST_P(LostLink, ThePostFailsInTimeAndTheNextConnectionFreesTheItemForOtherCounters) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(gate_install(*db, GetParam().trigger));
  const AccountingDbSettings counter_a = (*lab)->vanishing(*db);
  const AccountingDbSettings counter_b = (*lab)->staying(*db);
  auto shut = gate_shut_watched(counter_b);
  ASSERT_TRUE(shut) << shut.error().message;
  ShutGate& gate = **shut;

  BoundedCall<std::string> posting_a([counter_a] { return lab_post(counter_a, lab_bill("NET-A-1")); });
  const auto abandoned = monitored_until(gate.monitor, gate_reached);
  ASSERT_TRUE(abandoned) << "the post never reached the gate";
  ASSERT_TRUE((*lab)->drop_everything());
  const auto limit = lab_dead_peer_limit + lab_attach_limit + lab_margin;
  auto told = posting_a.wait(limit);
  ASSERT_TRUE(told) << "the post still waits on the vanished server";
  // Whatever the commit's fate, the counter is told only what is known.
  if (std::string(GetParam().name) == "MidCommit") {
    EXPECT_TRUE(told->ends_with("whether NET-A-1 was posted is not known; post it again once the accounting server "
                                "answers: a second post does not post it twice."))
        << *told;
  }
  EXPECT_NE(
      told->find(fmt::format("io error: the accounting server {} {}", (*lab)->vanishing_server(), GetParam().told)),
      std::string::npos)
      << *told;

  // The server still holds the posting's transaction: another counter's
  // post of the same items waits behind it.
  BoundedCall<std::string> posting_b([counter_b] { return lab_post(counter_b, lab_bill("NET-B-1")); });
  EXPECT_FALSE(posting_b.wait(std::chrono::seconds(2))) << "the other counter's post did not wait";
  EXPECT_EQ(count(gate.monitor, attachments_with_id(*abandoned)), 1);

  ASSERT_TRUE((*lab)->back());
  auto next = accounting::ardenoacc_connect(counter_a);
  ASSERT_TRUE(next) << next.error().message;
  auto answered = posting_b.wait(lab_margin * 2);
  ASSERT_TRUE(answered) << "the other counter's post still waits after the attachment was ended";
  EXPECT_EQ(*answered, "Posted");
  EXPECT_EQ(count(gate.monitor, attachments_with_id(*abandoned)), 0);
  EXPECT_EQ(count(gate.monitor, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'NET-A-1'"), 0);
  EXPECT_EQ(count(gate.monitor, "SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY = D.DOCKEY "
                                "WHERE H.DOCNO = 'NET-A-1'"),
            0);
  EXPECT_EQ(count(gate.monitor, "SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY = D.DOCKEY "
                                "WHERE H.DOCNO = 'NET-B-1'"),
            2);
  (void)gate.hold->rollback(false);
}

INSTANTIATE_TEST_SUITE_P(Postings, LostLink, ::testing::ValuesIn(caught_postings),
                         [](const ::testing::TestParamInfo<CaughtPosting>& info) { return info.param.name; });

// Thirty calls to a server whose host vanished take every place the
// accounting family may use on the program's pool; a post to a healthy
// server, queued behind them, is answered once the limit has passed.
class LostLinkPlaces : public LabTest {};

TEST_F(LostLinkPlaces, APostBesideThirtyCallsToAVanishedHostIsAnsweredOnceTheLimitHasPassed) {
  // Made once the test is inside its namespace, and dropped after the lab,
  // whose end lets the packets through and stops the servers: a call that
  // hangs then ends instead of holding the pool's end.
  std::optional<shared::BlockingPool> pool;
  auto lab = NetworkLab::open(2);
  ASSERT_TRUE(lab) << lab.error().message;
  auto vanishing_db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(vanishing_db) << vanishing_db.error().message;
  ASSERT_TRUE(gate_install(*vanishing_db, ""));
  auto healthy_db = (*lab)->database(1, posting_run_fixture);
  ASSERT_TRUE(healthy_db) << healthy_db.error().message;
  const AccountingDbSettings vanishing = (*lab)->vanishing(*vanishing_db);
  const AccountingDbSettings healthy = healthy_db->settings();
  auto shut = gate_shut_watched((*lab)->staying(*vanishing_db));
  ASSERT_TRUE(shut) << shut.error().message;
  ShutGate& gate = **shut;

  pool.emplace(shared::program_pool_threads, shared::program_pool_local_reserve, shared::program_peer_reserves);
  const auto accounting_family = shared::JobWaits::outside(shared::PeerFamily::accounting);
  const std::size_t places = shared::program_peer_reserves[static_cast<std::size_t>(shared::PeerFamily::accounting)] +
                             pool->shared_places();
  std::vector<std::future<Result<std::string>>> calls;
  for (int call = 0; call < 30; ++call) {
    calls.push_back(pool->run(
        [vanishing]() -> std::string {
          auto connection = accounting::ardenoacc_connect(vanishing);
          if (!connection) return connection.error().message;
          auto transaction = accounting::Transaction::begin(*connection);
          if (!transaction) return transaction.error().message;
          auto updated = connection->execute("UPDATE NET_GATE SET N = N + 1");
          return updated ? std::string("passed the gate") : updated.error().message;
        },
        accounting_family));
  }
  ASSERT_TRUE(monitored_until(gate.monitor, gate_waits, static_cast<std::int64_t>(places)))
      << "the calls never filled the family's places";
  auto waiting = gate.monitor.query(gate_waiting_attachments);
  ASSERT_TRUE(waiting) << waiting.error().message;
  std::vector<std::string> abandoned;
  for (const accounting::Row& row : *waiting) abandoned.push_back(std::to_string(*row[0].value.integer()));
  ASSERT_TRUE((*lab)->drop_everything());
  const auto dropped = std::chrono::steady_clock::now();
  auto posted = pool->run([healthy] { return lab_post(healthy, lab_bill("NET-H-1")); }, accounting_family);
  ASSERT_EQ(posted.wait_for(lab_dead_peer_limit + lab_attach_limit + lab_margin), std::future_status::ready)
      << "the post to the healthy server got no place";
  // It could start only when a call to the vanished host had given up.
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, lab_dead_peer_limit - std::chrono::seconds(1));
  auto answer = posted.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "Posted");
  // The calls wrote; whether that counts as posted is their callers' to say.
  const std::string stopped = fmt::format("io error: the accounting server {} stopped answering",
                                          (*lab)->vanishing_server());
  const std::string no_answer = fmt::format("io error: no answer to the connection request within {} ms",
                                            lab_attach_limit.count());
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(lab_dead_peer_limit + lab_attach_limit + lab_margin), std::future_status::ready);
    auto text = call.get();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text->starts_with(stopped) || text->starts_with(no_answer)) << *text;
  }

  // Once the host is back, one connection ends every attachment left there.
  ASSERT_TRUE((*lab)->back());
  auto next = accounting::ardenoacc_connect(vanishing);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(count(gate.monitor, fmt::format("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID IN ({})",
                                            fmt::join(abandoned, ", "))),
            0);
  (void)gate.hold->rollback(false);
}

}  // namespace
}  // namespace vontrel::testing
