// The page's process ended under the running program (as a crash or the
// kernel's memory killer ends it): the window's page comes back and answers
// commands again, and a page that keeps dying is replaced by the shell's
// own page instead of being loaded in a loop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "app/two_monitor_display.hpp"
#include "platform/core/process.hpp"
#include "shared/json.hpp"
#include "testing/environment.hpp"

namespace {

namespace fs = std::filesystem;
using vontrel::Json;
using vontrel::testing::BridgePage;
using namespace std::chrono_literals;

// Each load of the bundle's page says so with what a command answered it;
// the shell's own page says what it shows.
constexpr const char* page_hook = R"JS((function () {
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  if (location.pathname === '/second-display/native') {
    window.addEventListener('load', function () { post({ kind: 'second', token: typeof window.__VONTREL_API_TOKEN__ }); });
    return;
  }
  if (location.protocol !== 'vontrel:') return;
  window.addEventListener('load', function () {
    var stopped = document.getElementById('vontrel-screen-stopped');
    if (stopped) { post({ kind: 'stopped', text: stopped.textContent }); return; }
    window.__VONTREL__.invoke('app_get_version').then(function (v) { post({ kind: 'up', version: v }); },
                                                      function (e) { post({ kind: 'up', error: String(e) }); });
  });
})();
)JS";

// The program's page processes: its children that run WebKit's web process.
std::set<pid_t> page_processes(pid_t program) {
  std::set<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string command = line.substr(open + 1, close - open - 1);
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == program && command.starts_with("WebKitWebProces") && state != 'Z') found.insert(std::stoi(name));
  }
  return found;
}

class PageProcess : public BridgePage {
 protected:
  // The reports of `kind` so far.
  std::vector<Json> reports_of(const std::string& kind) {
    std::vector<Json> seen;
    std::ifstream in(root / "page.out");
    for (std::string line; std::getline(in, line);) {
      Json report = Json::parse(line, nullptr, false);
      if (!report.is_discarded() && report.value("kind", "") == kind) seen.push_back(report);
    }
    return seen;
  }
  // Waits until the page has reported `kind` `count` times.
  bool reported(const std::string& kind, std::size_t count, std::chrono::seconds limit = 120s) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      if (reports_of(kind).size() >= count) return true;
      if (::kill(pid, 0) != 0) return false;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Kills every page process of the program, as the kernel's memory killer
  // does; false when it had none.
  bool kill_page_processes() {
    const std::set<pid_t> running = page_processes(pid);
    for (pid_t process : running) ::kill(process, SIGKILL);
    return !running.empty();
  }
};

TEST_F(PageProcess, AKilledPageProcessGivesThePageBackAndItAnswersAgain) {
  start(page_hook);
  ASSERT_TRUE(reported("up", 1)) << log();
  ASSERT_TRUE(kill_page_processes());
  ASSERT_TRUE(reported("up", 2)) << log();
  const auto ups = reports_of("up");
  EXPECT_EQ(ups.back()["version"], "7.0.0") << ups.back().dump();
  EXPECT_NE(log().find("[deskshell] the page process of the window main crashed or was killed; its page is loaded "
                       "again"),
            std::string::npos)
      << log();
  EXPECT_TRUE(reports_of("stopped").empty());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

// The second display's window comes back as the main window's does.
TEST_F(PageProcess, TheSecondDisplaysPageComesBackToo) {
  vontrel::testing::TwoMonitorDisplay x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  vontrel::testing::ScopedEnvironment display("DISPLAY", x.name);
  ASSERT_TRUE(x.split_in_halves());
  start(page_hook);
  ASSERT_TRUE(reported("up", 1)) << log();
  ASSERT_TRUE(reported("second", 1)) << log();
  ASSERT_TRUE(kill_page_processes());
  ASSERT_TRUE(reported("up", 2)) << log();
  ASSERT_TRUE(reported("second", 2)) << log();
  EXPECT_EQ(reports_of("second").back()["token"], "string");
  EXPECT_NE(log().find("the page process of the window second-display crashed or was killed; its page is loaded"),
            std::string::npos)
      << log();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

// The tests' own X server removes its socket when the test's display ends,
// so that none is left in /tmp. Another server may take the same number
// at once: then the file is that one's, not the same socket.
TEST(TestDisplay, ItsEndLeavesNoSocketOfItsServer) {
  std::string socket;
  ino_t inode = 0;
  {
    vontrel::testing::TwoMonitorDisplay x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    socket = "/tmp/.X11-unix/X" + x.name.substr(1);
    struct stat running {};
    ASSERT_EQ(::stat(socket.c_str(), &running), 0) << socket;
    ASSERT_TRUE(S_ISSOCK(running.st_mode)) << socket;
    inode = running.st_ino;
  }
  struct stat after {};
  if (::stat(socket.c_str(), &after) == 0) EXPECT_NE(after.st_ino, inode) << socket << " is the ended server's";
}

// A display whose server was ended already asks no process to end at its
// own end: a process beside it runs on (a signal sent to it would end
// it in a moment; five seconds is a bound, not a measure).
TEST(TestDisplay, ItsEndAfterItsServerWasEndedSignalsNoOtherProcess) {
  vontrel::platform::ProcessSpec beside;
  beside.program = "/bin/sleep";
  beside.arguments = {"600"};
  auto other = vontrel::platform::start_process(beside);
  ASSERT_TRUE(other) << other.error().message;
  {
    vontrel::testing::TwoMonitorDisplay x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    x.end();
  }
  EXPECT_FALSE(vontrel::testing::wait_for_process_end(other->id(), 5s)) << "the process beside was ended";
  other->kill_and_wait();
}

TEST_F(PageProcess, ThreeDeathsWithinAMinuteShowTheShellsOwnPage) {
  start(page_hook);
  ASSERT_TRUE(reported("up", 1)) << log();
  // Each page that comes back is killed at once, so that the three ends
  // fall well within the minute.
  for (std::size_t killed = 1; killed < 3; ++killed) {
    ASSERT_TRUE(kill_page_processes());
    ASSERT_TRUE(reported("up", killed + 1)) << log();
  }
  ASSERT_TRUE(kill_page_processes());
  ASSERT_TRUE(reported("stopped", 1)) << log() << [&] {
    std::ifstream in(root / "page.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  EXPECT_NE(reports_of("stopped").front()["text"].get<std::string>().find("stopped 3 times within a minute"),
            std::string::npos);
  EXPECT_NE(log().find("crashed or was killed, 3 times within a minute; its page is not loaded again"),
            std::string::npos)
      << log();
  // The page that gave up is not loaded again.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(reports_of("up").size(), 3u);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

}  // namespace
