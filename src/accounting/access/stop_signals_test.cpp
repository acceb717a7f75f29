// The stop signals stay the program's after the client library has loaded
// and attached: its own handlers would shut every connection down, on a
// thread of their own, while the program's calls still run on them.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>

#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting {
namespace {

void program_stop(int) {}

TEST(StopSignals, TheClientLibraryLeavesTheStopSignalsToTheProgram) {
  auto db = testing::FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  constexpr std::array<int, 3> stops = {SIGTERM, SIGINT, SIGHUP};
  std::array<struct sigaction, 3> before{};
  struct sigaction ours {};
  ours.sa_handler = &program_stop;
  sigemptyset(&ours.sa_mask);
  for (std::size_t i = 0; i < stops.size(); ++i) ASSERT_EQ(sigaction(stops[i], &ours, &before[i]), 0);

  for (int attach = 0; attach < 2; ++attach) {
    auto connection = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE(connection->query("SELECT 1 FROM RDB$DATABASE"));
    connection->close();
    for (int signal : stops) {
      struct sigaction now {};
      ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
      EXPECT_EQ(now.sa_handler, &program_stop) << "signal " << signal << ", attach " << attach;
    }
  }
  for (std::size_t i = 0; i < stops.size(); ++i) sigaction(stops[i], &before[i], nullptr);
}

}  // namespace
}  // namespace vontrel::accounting
