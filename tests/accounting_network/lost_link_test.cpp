// A server whose host vanishes after the attach (every packet dropped from
// then on): the call fails within the dead-peer limit with a text that names
// the server and says what became of the bill, its place in the accounting
// family is free again, and once the packets flow again the next connection
// has the attachment it left behind ended beside its call, so another
// counter's post of the same item goes on.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/link_limits.hpp"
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

// Selects 1 once none of the attachments (numbers separated by commas) is
// listed any more.
std::string none_of_attachments(const std::string& numbers) {
  return fmt::format("SELECT IIF(COUNT(*) = 0, 1, 0) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID IN ({})", numbers);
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

// Thirty calls to a server whose host vanished take that server's share of
// the places the accounting family may use on the program's pool, and no
// more: a post to a healthy server starts on a place beside them and is
// answered while every one of them still waits.
class LostLinkPlaces : public LabTest {};

TEST_F(LostLinkPlaces, APostBesideThirtyCallsToAVanishedHostIsAnsweredWhileTheyStillWait) {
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
  // Each call names its server, as the program's accounting routes do.
  const auto to_vanishing = shared::JobWaits::outside(shared::PeerFamily::accounting,
                                                      accounting::accounting_server_key(vanishing.database));
  const auto to_healthy = shared::JobWaits::outside(shared::PeerFamily::accounting,
                                                    accounting::accounting_server_key(healthy.database));
  ASSERT_NE(to_vanishing, to_healthy);
  const std::size_t places = pool->peer_share(shared::PeerFamily::accounting);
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
        to_vanishing));
  }
  ASSERT_TRUE(monitored_until(gate.monitor, gate_waits, static_cast<std::int64_t>(places)))
      << "the calls never filled the server's share of the family's places";
  auto waiting = gate.monitor.query(gate_waiting_attachments);
  ASSERT_TRUE(waiting) << waiting.error().message;
  std::vector<std::string> abandoned;
  for (const accounting::Row& row : *waiting) abandoned.push_back(std::to_string(*row[0].value.integer()));
  ASSERT_TRUE((*lab)->drop_everything());
  auto posted = pool->run([healthy] { return lab_post(healthy, lab_bill("NET-H-1")); }, to_healthy);
  ASSERT_EQ(posted.wait_for(lab_dead_peer_limit + lab_attach_limit + lab_margin), std::future_status::ready)
      << "the post to the healthy server got no place";
  // By order: no call to the vanished host had given up yet.
  for (auto& call : calls) {
    EXPECT_NE(call.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the post to the healthy server waited for a call to the vanished host";
  }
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

  // Once the host is back, one connection has every attachment left there
  // ended.
  ASSERT_TRUE((*lab)->back());
  auto next = accounting::ardenoacc_connect(vanishing);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(monitored_until(gate.monitor, none_of_attachments(fmt::format("{}", fmt::join(abandoned, ", ")))))
      << "the attachments the lost link left were not ended";
  (void)gate.hold->rollback(false);
}

// Every commit waits at the gate and first adds its attachment's number to
// NET_SEEN: past the set-up, only the end of what a lost link left commits
// (the calls here read and roll back, the gate and its monitor never commit).
const char* const commits_wait = "CREATE TRIGGER NET_GATE_WAIT ON TRANSACTION COMMIT AS DECLARE SEEN BIGINT; BEGIN "
                                 "SEEN = GEN_ID(NET_SEEN, CURRENT_CONNECTION); UPDATE NET_GATE SET N = N + 1; END";

// The server's number of the connection, read in a transaction that rolls
// back.
std::string connection_number(accounting::Connection& connection) {
  auto number = monitored(connection, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  return number ? std::to_string(*number) : number.error().message;
}

// A lab whose commits wait at the shut gate, and an attachment a lost link
// left on its server, whose end waits at the gate once a connection to the
// same database was made again.
struct EndAtTheGate {
  std::unique_ptr<NetworkLab> lab;
  std::optional<FirebirdTestDatabase> db;
  AccountingDbSettings counter;
  std::unique_ptr<ShutGate> gate;
  // Kept to the test's end: its detach once the link is back would end the
  // attachment on the server itself.
  std::optional<accounting::Connection> lost;
  std::int64_t lost_id = 0;
  // NET_SEEN before the end reached the gate.
  std::int64_t seen_before = 0;

  // The number of the attachment whose commit waits at the gate, once one
  // does.
  std::optional<std::int64_t> waiting_commit() {
    return monitored_until(gate->monitor,
                           fmt::format("SELECT GEN_ID(NET_SEEN, 0) - {} FROM RDB$DATABASE", seen_before));
  }
};

void lost_attachment_at_the_gate(EndAtTheGate& at) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  at.lab = std::move(*lab);
  auto db = at.lab->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  at.db.emplace(std::move(*db));
  ASSERT_TRUE(gate_install(*at.db, commits_wait));
  at.counter = at.lab->vanishing(*at.db);
  auto shut = gate_shut_watched(at.lab->staying(*at.db));
  ASSERT_TRUE(shut) << shut.error().message;
  at.gate = std::move(*shut);

  auto lost = accounting::ardenoacc_connect(at.counter);
  ASSERT_TRUE(lost) << lost.error().message;
  at.lost.emplace(std::move(*lost));
  auto lost_id = monitored(*at.lost, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  ASSERT_TRUE(lost_id) << lost_id.error().message;
  at.lost_id = *lost_id;
  ASSERT_TRUE(at.lab->drop_everything());
  auto read = at.lost->query_one("SELECT 1 FROM RDB$DATABASE");
  ASSERT_FALSE(read) << "the read went through a dark link";
  ASSERT_EQ(read.error().kind, ErrorKind::peer_lost) << read.error().message;
  ASSERT_TRUE(at.lab->back());
  auto seen = monitored(at.gate->monitor, gate_reached);
  ASSERT_TRUE(seen) << seen.error().message;
  at.seen_before = *seen;
}

// A call made once the link is back answers while the end of what the lost
// link left still waits at the server, on a connection that is not the
// call's; the end goes through once the gate opens.
class LostLinkEnds : public LabTest {};

TEST_F(LostLinkEnds, ACallAfterALostLinkAnswersWhileTheEndOfWhatItLeftWaits) {
  EndAtTheGate at;
  ASSERT_NO_FATAL_FAILURE(lost_attachment_at_the_gate(at));
  const AccountingDbSettings counter = at.counter;
  BoundedCall<std::string> call([counter] {
    auto connection = accounting::ardenoacc_connect(counter);
    return connection ? connection_number(*connection) : connection.error().message;
  });
  const auto ending = at.waiting_commit();
  ASSERT_TRUE(ending) << "the end of the lost link's attachment never reached the server";
  auto answered = call.wait(lab_margin);
  // Opened before any check, so that a call held behind it ends too.
  const bool caught_call = !answered;
  (void)at.gate->hold->rollback(false);
  ASSERT_FALSE(caught_call) << "the call waited for the end of what the lost link left";
  EXPECT_NE(*answered, std::to_string(*ending)) << "the end ran on the call's connection";
  EXPECT_TRUE(answered->find_first_not_of("0123456789") == std::string::npos) << *answered;
  // Made again should the end's deadline have cut it short meanwhile.
  auto again = accounting::ardenoacc_connect(counter);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(monitored_until(at.gate->monitor, none_of_attachments(std::to_string(at.lost_id))))
      << "the lost link's attachment was not ended";
}

// The program's stop with an end under way: the stop says it still runs
// when its limit comes first, and once it has ended, that all did.
void stop_with_an_end_under_way() {
  EndAtTheGate at;
  ASSERT_NO_FATAL_FAILURE(lost_attachment_at_the_gate(at));
  const AccountingDbSettings counter = at.counter;
  BoundedCall<std::string> next([counter] {
    auto connection = accounting::ardenoacc_connect(counter);
    return connection ? std::string("connected") : connection.error().message;
  });
  ASSERT_TRUE(at.waiting_commit()) << "the end of the lost link's attachment never reached the server";
  const bool stopped_under_way = accounting::abandoned_attachments_stop(std::chrono::steady_clock::now());
  (void)at.gate->hold->rollback(false);
  EXPECT_FALSE(stopped_under_way) << "the stop did not see the end under way";
  EXPECT_TRUE(accounting::abandoned_attachments_stop(std::chrono::steady_clock::now() + lab_margin))
      << "the end under way never ended";
  EXPECT_EQ(next.wait(lab_margin), std::optional<std::string>("connected"));
}

// The stop is the process's for good: it runs in a process of its own, so
// that the tests after it in this one still have their ends.
TEST_F(LostLinkEnds, AStopWithAnEndUnderWayEndsCleanOnceTheEndIsOver) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        stop_with_an_end_under_way();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A posting batch's connection to a host that has since vanished: the bill
// finds it dead within the dead-peer limit, and the batch's reopen, a fresh
// attach, is given its one limit; the bill is answered within the sum and
// the slack, and once the host is back the batch posts again.
class LostLinkBatch : public LabTest {};

TEST_F(LostLinkBatch, ABatchWhoseHostVanishedIsAnsweredWithinItsLinksLimits) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(db) << db.error().message;
  const accounting::AccountingDbSettings settings = (*lab)->vanishing(*db);
  // The call may outlive the test when it hangs: the batch's slot is its own.
  auto batch = std::make_shared<std::optional<accounting::bill_posting::PostingConnection>>();
  const auto post_in_batch = [settings, batch](const std::string& number) {
    auto answer = accounting::bill_posting::bill_post_firebird(
        *batch, settings, lab_bill(number), accounting::bill_posting_routes::bill_posting_services());
    return answer ? (*answer)["status"].get<std::string>() : answer.error().message;
  };
  ASSERT_EQ(post_in_batch("BATCH-1"), "Posted");
  ASSERT_TRUE(batch->has_value());
  ASSERT_TRUE((*lab)->drop_everything());
  const auto bound = lab_dead_peer_limit + lab_attach_limit + accounting::call_slack + lab_margin;
  BoundedCall<std::string> posting([post_in_batch] { return post_in_batch("BATCH-2"); });
  auto told = posting.wait(bound);
  ASSERT_TRUE(told) << "the posting still waits";
  // Both waits are named, each with its limit.
  EXPECT_EQ(*told, fmt::format("the batch's connection: io error: the accounting server {} stopped answering; the "
                               "read stopped; nothing was posted (given up on within the dead-peer limit of {} ms); "
                               "reopening it: io error: no answer to the connection request within {} ms [{}]",
                               (*lab)->vanishing_server(), lab_dead_peer_limit.count(), lab_attach_limit.count(),
                               settings.database));
  EXPECT_GE(posting.took(), lab_attach_limit);
  EXPECT_FALSE(batch->has_value());
  ASSERT_TRUE((*lab)->back());
  EXPECT_EQ(post_in_batch("BATCH-2"), "Posted");
  auto check = accounting::ardenoacc_connect((*lab)->staying(*db));
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(monitored(*check, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO STARTING WITH 'BATCH-'"), 2);
}

}  // namespace
}  // namespace vontrel::testing
