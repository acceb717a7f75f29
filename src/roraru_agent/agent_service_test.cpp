/*
 * Tests the service at two levels. The first tests run it in this process with a fake host and a
 * sleep function that sends the control, so no real time passes and the order of reports and log
 * lines can be compared exactly. The later ones start the built or installed program, with a
 * notify socket, a systemd check or a fake center in place of the real surroundings, and judge it
 * by exit status, output and log file.
 */
#include "roraru_agent/agent_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fake_roraru.hpp"
#include "platform/core/fake_service_host.hpp"
#include "platform/core/process.hpp"
#include "roraru_agent/installed_unit_test_support.hpp"
#include "roraru_agent/test_support.hpp"
#include "testing/notify_listener.hpp"
#include "testing/program_runner.hpp"

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono_literals;
using platform::FakeServiceHost;
using platform::ServiceControl;
using platform::ServiceState;

// The answers are written as numbers instead of the platform constants, so a changed constant
// shows up here. Each case starts with a fresh flag, which proves that pause, resume and other
// leave it alone.
TEST(AgentService, ControlsAndTheirAnswers) {
  struct Case {
    ServiceControl control;
    std::uint32_t answer;
    bool stops;
  };
  const Case cases[] = {
      {ServiceControl::stop, 0, true},         {ServiceControl::shutdown, 0, true},
      {ServiceControl::interrogate, 0, false}, {ServiceControl::pause, 120, false},
      {ServiceControl::resume, 120, false},    {ServiceControl::other, 120, false},
  };
  for (const Case& c : cases) {
    StopFlag stop{false};
    EXPECT_EQ(agent_service_control(c.control, stop), c.answer) << static_cast<int>(c.control);
    EXPECT_EQ(stop.load(), c.stops) << static_cast<int>(c.control);
  }
}

// Returns the messages without their stamps, cutting each line after its first blank: "<stamp>
// service started" becomes "service started". A last line without a line feed is still returned.
std::vector<std::string> log_messages(const std::string& log) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    // A line without a blank is kept whole, because npos + 1 wraps round to 0.
    messages.push_back(line.substr(line.find(' ') + 1));
    start = end == std::string::npos ? log.size() : end + 1;
  }
  return messages;
}

// The home is not configured, so the loop does nothing but wait. The first wait returns with the
// flag clear and the loop goes round again; the second sends Stop, after which no third wait may
// follow.
TEST(AgentService, RunsUntilStoppedBetweenRunningAndStoppedReports) {
  AgentHome home;
  FakeServiceHost host;
  std::size_t waits = 0;
  LoopSleep sleep = [&](std::chrono::milliseconds, const StopFlag&) {
    if (++waits == 2) {
      EXPECT_EQ(host.send(ServiceControl::stop), 0u);
    }
  };
  agent_service_main(host, sleep);
  EXPECT_EQ(waits, 2u);
  EXPECT_EQ(host.reports(), (std::vector<ServiceState>{ServiceState::running, ServiceState::stopped}));
  // Also shows that rounds without a configuration add no log lines of their own.
  EXPECT_EQ(log_messages(home.log_text()), (std::vector<std::string>{"service started", "service stopped"}));
}

// Each case lets one host call fail and checks how far the run gets: without a handler or a
// Running report nothing starts, while a failed Stopped report comes after a complete run.
TEST(AgentService, HostFailuresAreLogged) {
  struct Case {
    const char* name;
    // A pointer to a member, so the table can choose which of the fake's failures to switch on.
    std::optional<std::string> FakeServiceHost::*failure;
    std::vector<ServiceState> reports;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"registration", &FakeServiceHost::fail_registration, {}, {"service failed: no handler"}},
      {"running report", &FakeServiceHost::fail_running_report, {}, {"service failed: no handler"}},
      {"stopped report",
       &FakeServiceHost::fail_stopped_report,
       {ServiceState::running},
       {"service started", "service stopped", "service failed: no handler"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHome home;
    FakeServiceHost host;
    host.*c.failure = "no handler";
    std::size_t waits = 0;
    agent_service_main(host, [&](std::chrono::milliseconds, const StopFlag&) {
      ++waits;
      // Ends the run at its first wait; without it the loop would never return.
      host.send(ServiceControl::shutdown);
    });
    EXPECT_EQ(host.reports(), c.reports);
    EXPECT_EQ(log_messages(home.log_text()), c.log);
    EXPECT_EQ(waits, c.reports.empty() ? 0u : 1u);  // nothing ran without a Running report
  }
}

// The program itself.

TEST(AgentProgram, WithoutTheServiceManagerOrConsoleItRefusesToStart) {
  // Near misses of the switch in case, form and dashes, none of which may select console mode. The
  // empty text stands for no argument at all.
  for (const char* argument : {"", "--CONSOLE", "--console=1", "console", "-console"}) {
    SCOPED_TRACE(argument);
    AgentHome home;
    // A socket inherited from the test's own surroundings would look like a service manager, so
    // the variable is removed.
    testing::ScopedEnvironment notify("NOTIFY_SOCKET", std::nullopt);
    std::vector<std::string> arguments;
    if (*argument != '\0') arguments.push_back(argument);
    // The time limit catches a program that starts after all and would run on.
    auto outcome = testing::run_program(VONTREL_CENTER_AGENT, arguments, {.input = std::nullopt, .time_limit = 20s});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, 1);
    EXPECT_TRUE(outcome->errors.starts_with("Error: ")) << outcome->errors;
    EXPECT_TRUE(outcome->errors.ends_with("\n"));
    // The refusal happens before the service function is entered, so no log file may appear.
    EXPECT_FALSE(std::filesystem::exists(home.log_file()));
  }
}

// Started as its installed unit says: the installed program, by the unit's
// command line, under a manager that expects it to report when it is ready.
TEST(AgentProgram, AsAServiceItReportsReadyAndStopsOnSigterm) {
  AgentHome home;  // not configured: the loop waits 10 seconds at a time
  testing::TempFolder manager("agent-manager");
  // A shop's own folder, with a blank and a sign the unit must escape.
  const auto installed = install_agent(manager / "till prefix 5%u");
  // The unit is compared line by line, so a key that merely contains one of these texts does not
  // count.
  const auto lines = unit_lines(installed.unit_text);
  for (const char* line : {"[Service]", "Type=notify", "Restart=on-failure"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " is not in:\n"
                                                                        << installed.unit_text;
  const auto command = exec_start_words(installed.unit_text);
  ASSERT_FALSE(command.empty()) << "no command line in:\n" << installed.unit_text;
  EXPECT_EQ(command.front(), installed.program.string());
  // Console mode reports to no manager, so a unit of Type=notify would wait in vain for readiness.
  EXPECT_EQ(std::find(command.begin(), command.end(), "--console"), command.end());

  // The listener must be bound before the program starts, or the READY message would have nowhere
  // to arrive.
  testing::NotifyListener listener(manager / "notify");
  testing::ScopedEnvironment notify("NOTIFY_SOCKET", listener.path().string());
  // The program and arguments come from the unit itself, so a wrongly escaped path makes this
  // start fail.
  auto agent = platform::start_process({command.front(),
                                        {command.begin() + 1, command.end()},
                                        platform::Stream::null,
                                        platform::Stream::pipe,
                                        platform::Stream::pipe});
  ASSERT_TRUE(agent.has_value()) << agent.error().message;
  EXPECT_EQ(listener.receive(20s), "READY=1");
  std::this_thread::sleep_for(500ms);  // into the first 10-second wait
  ASSERT_EQ(::kill(agent->id(), SIGTERM), 0);
  // Five seconds is less than the 10-second wait the agent is in, so the stop has to interrupt
  // that wait instead of sitting it out.
  EXPECT_EQ(listener.receive(5s), "STOPPING=1");
  auto outcome = agent->finish({}, std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->errors, "");
  // The signal must lead through the normal end of the loop; a process that was simply killed
  // would lack the second line.
  EXPECT_EQ(log_messages(home.log_text()), (std::vector<std::string>{"service started", "service stopped"}));
}

// The service manager's own reading of the installed unit: no key it does
// not know, a type it takes, a program it can start.
TEST(AgentProgram, ItsInstalledUnitPassesTheServiceManagersCheck) {
  const std::filesystem::path analyzer = "/usr/bin/systemd-analyze";
  if (!std::filesystem::exists(analyzer)) GTEST_SKIP() << analyzer << " is not installed: the unit goes unchecked";
  testing::TempFolder manager("agent-manager");
  const auto installed = install_agent(manager / "till prefix 5%u");
  // The user manager's check needs a runtime folder, not a running manager.
  testing::TempFolder runtime("agent-runtime");
  // Set for this scope, so the check does not depend on a login session of the user running the
  // tests.
  testing::ScopedEnvironment runtime_folder("XDG_RUNTIME_DIR", runtime.path().string());
  auto verified = testing::run_program(analyzer, {"--user", "verify", installed.unit.string()});
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  EXPECT_EQ(verified->exit_code, 0) << verified->errors;
  // Silence is required on top of exit status 0, so that a mere warning fails the test too.
  EXPECT_EQ(verified->output + verified->errors, "");
}

// Runs a whole session against the fake center, then looks for the pairing key and the issued
// token in everything the program wrote.
TEST(AgentProgram, InConsoleModeItOpensASessionAndKeepsSecretsOutOfItsOutput) {
  testing::FakeRoraru center;
  const std::string key = "pk-console-7f3e-secret";
  center.accept_pairing_key(key);
  // Closing right after authentication makes the log show both the start and the end of a session
  // without further messages.
  center.close_after_auth(true);
  AgentHome home;
  home.configure(center.base_url(), key);
  testing::ScopedEnvironment ca(center_ca_file_variable, center.ca_file());
  testing::ScopedEnvironment notify("NOTIFY_SOCKET", std::nullopt);
  auto agent = platform::start_process(
      {VONTREL_CENTER_AGENT, {"--console"}, platform::Stream::null, platform::Stream::pipe, platform::Stream::pipe});
  ASSERT_TRUE(agent.has_value()) << agent.error().message;
  // Polls for at most 300 times 50 ms, which is 15 seconds. Running out of time is not reported
  // here but by the log checks below.
  for (int i = 0; i < 300 && home.log_text().find("Roraru connection closed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ::kill(agent->id(), SIGTERM);
  auto outcome = agent->finish({}, std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const std::string log = home.log_text();
  // The blank before and the line feed after pin the whole message, not just a part of a longer
  // one.
  EXPECT_NE(log.find(" Roraru WebSocket connected\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Roraru connection closed\n"), std::string::npos) << log;
  EXPECT_EQ(outcome->output, "");  // the console shows nothing
  for (const std::string& secret : {key, center.issued_token()}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(outcome->errors.find(secret), std::string::npos);
  }
  EXPECT_EQ(center.problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vontrel::roraru_agent
