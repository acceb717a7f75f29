/*
 * Drives the service start routine against a fake manager, one table row per outcome. A row
 * arranges the fake's results and states, then gives the expected status record and the number of
 * start requests. Sleeping is replaced by a counter, so the rows that time out finish without
 * waiting. A separate test pins the state texts and both ends of their number range.
 */
#include "shell/agent_service_control.hpp"

#include <gtest/gtest.h>

#include "platform/core/fake_service_manager.hpp"

namespace vontrel::shell {
namespace {

namespace state = platform::service_state;
using platform::FakeServiceManager;

struct Case {
  const char* name;
  std::function<void(FakeServiceManager&)> arrange;
  // Filled in the order supported, installed, running, started, state, error.
  RoraruAgentServiceStatus expected;
  std::size_t start_requests;
};

TEST(AgentServiceControl, StatesAgainstTheFakeManager) {
  const Case cases[] = {
      {"manager unreachable",
       [](auto& m) { m.connect_result = fail("no bus"); },
       {true, false, false, false, "Unavailable", "Could not open Windows Service Control Manager: no bus"},
       0},
      {"not installed",
       [](auto& m) { m.open_query_result = fail("Unit VONTREL7RoraruAgent.service is not-found"); },
       {true, false, false, false, "Unavailable",
        "Could not open VONTREL7RoraruAgent: Unit VONTREL7RoraruAgent.service is not-found"},
       0},
      {"query fails",
       [](auto& m) { m.states = {std::nullopt}; },
       {true, true, false, false, "Unknown", "Could not query VONTREL7RoraruAgent: query failed"},
       0},
      {"state out of range",
       [](auto& m) { m.states = {9}; },
       {true, true, false, false, "Unknown", "Could not query VONTREL7RoraruAgent: invalid service status value"},
       0},
      {"already running",
       [](auto& m) { m.states = {state::running}; },
       {true, true, true, false, "Running", std::nullopt},
       0},
      {"cannot open for start",
       [](auto& m) {
         // A state other than running is needed to get past the first query and reach the open for
         // start.
         m.states = {state::start_pending};
         m.open_start_result = fail("access denied");
       },
       {true, true, false, false, "Stopped", "Could not open VONTREL7RoraruAgent for start: access denied"},
       0},
      {"stopped, comes up",
       [](auto& m) {
         m.states = {state::stopped};
         // Two rounds find the start pending and the next finds the service running; `started` is
         // true because the request was accepted.
         m.states_after_start = {state::start_pending, state::start_pending, state::running};
       },
       {true, true, true, true, "Running", std::nullopt},
       1},
      {"start refused",
       [](auto& m) {
         // The state is still stopped when it is read again after the refusal, so the answer
         // carries the refusal's text.
         m.states = {state::stopped};
         m.start_result = fail("unit masked");
       },
       {true, true, false, false, "Stopped", "Could not start VONTREL7RoraruAgent: unit masked"},
       1},
      {"start refused while another start runs",
       [](auto& m) {
         // One entry per query: the check before the loop, the first round, the look after the
         // refusal, and the second round. Start pending in third place keeps the wait going, and
         // `started` stays false because this call's request was refused.
         m.states = {state::stopped, state::stopped, state::start_pending, state::running};
         m.start_result = fail("already starting");
       },
       {true, true, true, false, "Running", std::nullopt},
       1},
      {"paused",
       [](auto& m) { m.states = {state::paused}; },
       {true, true, false, false, "Paused", "VONTREL7RoraruAgent is paused"},
       0},
      {"stuck in start pending",
       [](auto& m) { m.states = {state::start_pending}; },
       {true, true, false, false, "StartPending",
        "Timed out waiting for VONTREL7RoraruAgent to run (state: StartPending)"},
       0},
      {"stopped and never comes up",
       [](auto& m) { m.states = {state::stopped}; },
       {true, true, false, true, "Stopped", "Timed out waiting for VONTREL7RoraruAgent to run (state: Stopped)"},
       1},
  };
  for (const auto& c : cases) {
    // A new fake for each row, so that states and counted start requests don't carry over.
    FakeServiceManager manager;
    c.arrange(manager);
    int sleeps = 0;
    ServiceWait wait;
    // Left empty, this function would make the thread really sleep, 250 ms a round.
    wait.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    auto status = roraru_agent_service_ensure(manager, wait);
    EXPECT_EQ(status.supported, true) << c.name;
    EXPECT_EQ(status.installed, c.expected.installed) << c.name;
    EXPECT_EQ(status.running, c.expected.running) << c.name;
    EXPECT_EQ(status.started, c.expected.started) << c.name;
    EXPECT_EQ(status.state, c.expected.state) << c.name;
    EXPECT_EQ(status.error, c.expected.error) << c.name;
    EXPECT_EQ(manager.start_requests.size(), c.start_requests) << c.name;
    // A round sleeps at most once, and the default is 40 rounds.
    EXPECT_LE(sleeps, 40) << c.name;
  }
}

TEST(AgentServiceControl, StateTexts) {
  const char* texts[] = {"Stopped",         "StartPending", "StopPending", "Running",
                         "ContinuePending", "PausePending", "Paused"};
  for (std::uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(service_state_text(n).value_or(""), texts[n - 1]);
  // The nearest numbers outside 1..7 have no text.
  EXPECT_FALSE(service_state_text(0));
  EXPECT_FALSE(service_state_text(8));
}

}  // namespace
}  // namespace vontrel::shell
