// A live server that is only slow is never cut: a statement that waits a
// minute for another connection's lock, far past the dead-peer limit, ends
// normally when that lock goes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "accounting/access/connection.hpp"
#include "lab_gate.hpp"
#include "network_lab.hpp"

namespace vontrel::testing {
namespace {

class SlowServer : public LabTest {};

TEST_F(SlowServer, ALockWaitOfAMinuteEndsNormally) {
  auto lab = NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto db = (*lab)->database(0, {"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(gate_install(*db, ""));
  auto shut = gate_shut_watched((*lab)->staying(*db));
  ASSERT_TRUE(shut) << shut.error().message;
  ShutGate& gate = **shut;

  const accounting::AccountingDbSettings settings = (*lab)->vanishing(*db);
  BoundedCall<std::string> waiting([settings]() -> std::string {
    auto connection = accounting::ardenoacc_connect(settings);
    if (!connection) return connection.error().message;
    auto updated = connection->execute("UPDATE NET_GATE SET N = N + 10");
    return updated ? std::to_string(*updated) : updated.error().message;
  });
  ASSERT_TRUE(monitored_until(gate.monitor, gate_waits)) << "the statement never waited for the lock";
  const auto wait = std::chrono::seconds(60);
  std::this_thread::sleep_for(wait);
  ASSERT_TRUE(gate.hold->commit(false));
  auto updated = waiting.wait(wait + lab_margin * 2);
  ASSERT_TRUE(updated) << "the statement still waits after the lock went";
  EXPECT_EQ(*updated, "1");
  EXPECT_GE(waiting.took(), wait);
  EXPECT_EQ(monitored(gate.monitor, "SELECT N FROM NET_GATE"), 11);
}

}  // namespace
}  // namespace vontrel::testing
