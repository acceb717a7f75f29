// The tests that start the whole program, or bind its default port range,
// run with every port of that range held by other programs of the machine,
// as on a machine where several copies of the program run: each moves into
// a network namespace of its own and passes there, unskipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "http_api/server.hpp"
#include "testing/ports.hpp"
#include "testing/private_network.hpp"
#include "testing/program_runner.hpp"

namespace {

using vontrel::http_api::first_api_port;
using vontrel::http_api::last_api_port;

struct ProgramRun {
  const char* program;
  std::string filter;
  std::string passed;
};

// Why the machine refuses a network namespace to a test program that
// runs one thread: "" when it gives one.
std::string namespace_refused() {
  auto run = vontrel::testing::run_program(VONTREL_PRIVATE_NETWORK_RUN,
                                           {"/bin/sh", "-c", "printf '%s' \"$VONTREL_PRIVATE_NETWORK\""});
  if (!run) return run.error().message;
  return run->output.starts_with("refused ") ? run->output.substr(8) : "";
}

// Runs each with every port of the range held on the machine's loopback:
// each passes, none skipped.
void every_run_passes_with_the_range_held(const std::vector<ProgramRun>& runs) {
  std::vector<std::unique_ptr<vontrel::testing::HeldPort>> held;
  for (unsigned port = first_api_port; port <= last_api_port; ++port)
    held.push_back(std::make_unique<vontrel::testing::HeldPort>(static_cast<std::uint16_t>(port)));
  ASSERT_EQ(vontrel::testing::held_ports(first_api_port, last_api_port).size(), last_api_port - first_api_port + 1u);
  // Only a machine that refuses the namespace to a process of one thread
  // skips them; elsewhere each test program must take it, whatever threads
  // its libraries start before its main.
  if (const std::string refused = namespace_refused(); !refused.empty())
    GTEST_SKIP() << "no network namespace can be made here: " << refused;
  for (const ProgramRun& run : runs) {
    auto outcome = vontrel::testing::run_program(run.program, {"--gtest_filter=" + run.filter});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, 0) << run.program << "\n" << outcome->output << outcome->errors;
    EXPECT_NE(outcome->output.find(run.passed), std::string::npos) << run.program << "\n" << outcome->output;
    EXPECT_EQ(outcome->output.find("SKIPPED"), std::string::npos) << run.program << "\n" << outcome->output;
  }
}

TEST(HeldPortRange, TheProgramsTestsPassWithEveryPortOfTheRangeHeld) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  every_run_passes_with_the_range_held({
      {VONTREL_APP_GUI_TESTS,
       "Program.OneWindowPerFolderBridgeApiAndQuit:Program.ARuntimeFolderOf100CharactersStartsAndHandsOver",
       "[  PASSED  ] 2 tests."},
      {VONTREL_BRIDGE_PAGE_TESTS, "BridgePage.ThePageOnTheOwnPortWorksAndItsFetchSeesNoKey", "[  PASSED  ] 1 test."},
      {VONTREL_SERIAL_TESTS, "DefaultPortRange.*", "[  PASSED  ] 1 test."},
  });
}

// The tests whose program posts to the run's Firebird peer, on its own
// port and on Firebird's default one, reach it from their namespace.
TEST(HeldPortRange, TheProgramsTestsOfTheFirebirdPeerPassWithEveryPortOfTheRangeHeld) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  const char* peer_port = std::getenv("VONTREL_FB_TEST_PORT");
  if (peer_port == nullptr) GTEST_SKIP() << "needs the Firebird peer (scripts/test starts it)";
  std::vector<ProgramRun> runs = {{VONTREL_APP_GUI_TESTS,
                                   "OperationAttachments.NoneIsLeftOnTheServerOnceAnOperationIsAnswered:"
                                   "Signals/StopWithPostings.EachStopLetsThePostingsEndWholeOrAbsentAndEndsClean/TERM",
                                   "[  PASSED  ] 2 tests."}};
  if (std::string(peer_port) == "3050")
    runs.push_back({VONTREL_APP_GUI_TESTS, "V5ImportProgram.EachImportOverTheBridge", "[  PASSED  ] 1 test."});
  every_run_passes_with_the_range_held(runs);
}

}  // namespace
