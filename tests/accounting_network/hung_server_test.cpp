// A server that hangs (its process stopped, its kernel still taking
// connection requests) holds each new operation no longer than one attach
// limit and the slack, a posting included: no earlier attachment stands in
// the way, and each attach has its limit once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "accounting/access/connection.hpp"
#include "accounting/access/link_limits.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "lab_gate.hpp"
#include "lab_posting.hpp"
#include "network_lab.hpp"
#include "testing/environment.hpp"

namespace vontrel::testing {
namespace {

using accounting::bill_posting_routes::test::posting_run_fixture;

class HungServer : public LabTest {};

TEST_F(HungServer, EachOperationAnswersWithinOneAttachLimitAndItsSlack) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(db) << db.error().message;
  const accounting::AccountingDbSettings settings = (*lab)->staying(*db);
  // Operations before the hang, as a shop's day has them.
  for (int bill = 0; bill < 3; ++bill) {
    ASSERT_EQ(lab_post(settings, lab_bill("HUNG-" + std::to_string(bill))), "Posted");
  }
  ASSERT_TRUE((*lab)->server_signal(0, SIGSTOP));
  const std::string no_answer = fmt::format("io error: no answer to the connection request within {} ms [{}]",
                                            lab_attach_limit.count(), settings.database);
  // A generous bound a loaded machine keeps: one limit, its slack and the
  // lab's margin, far below two limits and more.
  const auto bound = lab_attach_limit + accounting::call_slack + lab_margin;
  BoundedCall<std::string> operation([settings]() -> std::string {
    auto connection = accounting::ardenoacc_connect(settings);
    if (!connection) return connection.error().message;
    auto row = connection->query_one("SELECT COUNT(*) FROM SL_CS");
    return row ? std::string("answered") : row.error().message;
  });
  auto told = operation.wait(bound);
  ASSERT_TRUE(told) << "the operation still waits";
  EXPECT_EQ(*told, no_answer);
  BoundedCall<std::string> posting([settings] { return lab_post(settings, lab_bill("HUNG-9")); });
  auto posted = posting.wait(bound);
  ASSERT_TRUE(posted) << "the posting still waits";
  EXPECT_NE(posted->find(no_answer), std::string::npos) << *posted;
  ASSERT_TRUE((*lab)->server_signal(0, SIGCONT));
  EXPECT_EQ(lab_post(settings, lab_bill("HUNG-10")), "Posted");
}

// A name the lookup takes half the attach limit to find, and a server
// that takes the program's handshake (its kernel does) and then hangs: the
// client's attach gets only what the lookup and the handshake left of the
// limit, so an operation without a call deadline is answered within one
// limit and its slack, not after the lookup and a whole limit more.
TEST_F(HungServer, ASlowLookupLeavesTheClientsAttachWhatIsLeftOfTheLimit) {
  // Longer than the lab's own: half of it is well past the slack, so that
  // a limit counted afresh for the client would show.
  constexpr std::chrono::milliseconds attach_limit{20000};
  constexpr std::chrono::milliseconds lookup = attach_limit / 2;
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  auto served = (*lab)->name_server(NetworkLab::NameServer::slow, "127.0.0.2", lookup);
  ASSERT_TRUE(served) << served.error().message;
  const ScopedEnvironment limit("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", std::to_string(attach_limit.count()));
  const accounting::AccountingDbSettings settings = (*lab)->by_name(*db);
  ASSERT_TRUE((*lab)->server_signal(0, SIGSTOP));
  BoundedCall<std::string> operation([settings]() -> std::string {
    auto connection = accounting::ardenoacc_connect(settings);
    if (!connection) return connection.error().message;
    auto row = connection->query_one("SELECT COUNT(*) FROM ST_ITEM");
    return row ? std::string("answered") : row.error().message;
  });
  auto told = operation.wait(attach_limit * 2 + lab_margin);
  ASSERT_TRUE(told) << "the operation still waits";
  EXPECT_EQ(*told, fmt::format("io error: no answer to the connection request within {} ms [{}]", attach_limit.count(),
                               settings.database));
  // The whole limit, as the text says, and no more than its slack past it.
  EXPECT_GE(operation.took(), attach_limit);
  EXPECT_LE(operation.took(), attach_limit + accounting::call_slack);
  ASSERT_TRUE((*lab)->server_signal(0, SIGCONT));
}

// A posting whose settings reach the hung server first and a healthy one
// through their alternate: the first attach is given its one limit, the
// alternate's a fresh connection with a limit of its own, and the bill is
// posted there within one limit and the slack, on that server alone.
TEST_F(HungServer, APostingWhoseFirstServerHangsPostsThroughTheAlternate) {
  auto lab = NetworkLab::open(2);
  ASSERT_TRUE(lab) << lab.error().message;
  auto hung = (*lab)->database(0, posting_run_fixture);
  ASSERT_TRUE(hung) << hung.error().message;
  auto healthy = (*lab)->database(1, posting_run_fixture);
  ASSERT_TRUE(healthy) << healthy.error().message;
  accounting::AccountingDbSettings settings = (*lab)->staying(*hung);
  settings.alternates = {"database=" + healthy->settings().database};
  ASSERT_TRUE((*lab)->server_signal(0, SIGSTOP));
  const auto bound = lab_attach_limit + accounting::call_slack + lab_margin;
  BoundedCall<std::string> posting([settings] { return lab_post(settings, lab_bill("HUNG-ALT-1")); });
  auto posted = posting.wait(bound);
  ASSERT_TRUE(posted) << "the posting still waits";
  EXPECT_EQ(*posted, "Posted");
  EXPECT_GE(posting.took(), lab_attach_limit);
  ASSERT_TRUE((*lab)->server_signal(0, SIGCONT));
  auto on_healthy = accounting::ardenoacc_connect(healthy->settings());
  ASSERT_TRUE(on_healthy) << on_healthy.error().message;
  EXPECT_EQ(monitored(*on_healthy, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'HUNG-ALT-1'"), 1);
  auto on_hung = accounting::ardenoacc_connect((*lab)->staying(*hung));
  ASSERT_TRUE(on_hung) << on_hung.error().message;
  EXPECT_EQ(monitored(*on_hung, "SELECT COUNT(*) FROM SL_CS WHERE DOCNO = 'HUNG-ALT-1'"), 0);
}

}  // namespace
}  // namespace vontrel::testing
