// The client library puts its own handlers in for SIGTERM and SIGINT the
// first time the process attaches, and never again: settled at the start,
// the handlers the program puts in after it stay through every attach.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>

#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting {
namespace {

void program_stop(int) {}

bool program_handles(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == &program_stop;
}

TEST(ClientSignals, SettledAtTheStartTheProgramsStopHandlersStayThroughEveryAttach) {
  auto db = testing::FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  constexpr std::array<int, 3> stops = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction ours {};
  ours.sa_handler = &program_stop;
  sigemptyset(&ours.sa_mask);
  std::array<struct sigaction, 3> before{};
  for (std::size_t i = 0; i < stops.size(); ++i) ASSERT_EQ(sigaction(stops[i], &ours, &before[i]), 0);

  firebird_client_signals_settle();
  // The client took the two it takes, then, as the program's start does,
  // the program puts its own in.
  EXPECT_FALSE(program_handles(SIGTERM));
  EXPECT_FALSE(program_handles(SIGINT));
  for (int signal : stops) ASSERT_EQ(sigaction(signal, &ours, nullptr), 0);

  for (int attach = 0; attach < 2; ++attach) {
    auto connection = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE(connection->query("SELECT 1 FROM RDB$DATABASE"));
    connection->close();
    for (int signal : stops) EXPECT_TRUE(program_handles(signal)) << "signal " << signal << ", attach " << attach;
  }
  for (std::size_t i = 0; i < stops.size(); ++i) sigaction(stops[i], &before[i], nullptr);
}

}  // namespace
}  // namespace vontrel::accounting
