/*
 * Runs the opening and closing against a fake application whose windows log their calls, so the
 * tests can compare the exact steps and their order. Stopping browsers is replaced by a recorder
 * in these tests, and the port is a plain value that a test can change. The choice of browsers is
 * checked on a made-up process list. Only the last test starts real processes, finds them in the
 * system's list and has them killed.
 */
#include "shell/second_display_window.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/fake_app.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::shell {
namespace {

using platform::FakeApp;
using platform::Monitor;

// Position first, then size: `right` begins at x 1920, where `left` ends, and `third` lies on the
// other side with a negative x.
const Monitor left{0, 0, 1920, 1080};
const Monitor right{1920, 0, 1280, 1024};
const Monitor third{-1280, 0, 1280, 1024};

// The functions it hands out point back into this object, so it must outlive every
// SecondDisplayOpening made from it.
struct Opening {
  SecondDisplayOpenGuard guard;
  // The port spared by each stop request, in order; an empty entry means that no browser is
  // spared.
  std::vector<std::optional<std::uint16_t>> stops;
  // Read when the opening asks for it, so a test may replace it at any time before that.
  Result<std::uint16_t> port = std::uint16_t{3719};
  SecondDisplayOpening opening() {
    SecondDisplayOpening o;
    o.wait_for_port = [this] { return port; };
    o.token = "f00d";
    o.guard = &guard;
    o.stop_browsers = [this](std::optional<std::uint16_t> keep) { stops.push_back(keep); };
    return o;
  }
};

TEST(SecondDisplayWindow, SecondaryMonitorChoice) {
  // `main_on` is empty when the main window's monitor is unknown, and `chosen` is empty when the
  // search must fail.
  struct Case {
    const char* name;
    bool main;
    std::optional<Monitor> main_on;
    std::vector<Monitor> monitors;
    std::optional<Monitor> chosen;
  } cases[] = {
      {"one monitor", true, left, {left}, std::nullopt},
      {"mirrored monitors", true, left, {left, left}, std::nullopt},
      {"main on the second of three", true, right, {left, right, third}, left},
      {"main on the first", true, left, {left, right}, right},
      {"main monitor unknown", true, std::nullopt, {right, left}, right},
      {"no main window", false, std::nullopt, {right, left}, right},
  };
  for (const auto& c : cases) {
    FakeApp app;
    // The list comes from the main window when there is one and from the application otherwise, so
    // each case fills only the source it needs.
    if (c.main) {
      auto main = app.add_window("main");
      main->monitor = c.main_on;
      main->monitors = c.monitors;
    } else {
      app.app_monitors = c.monitors;
    }
    auto found = find_secondary_monitor(app);
    if (c.chosen) {
      ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().message;
      EXPECT_EQ(*found, *c.chosen) << c.name;
    } else {
      ASSERT_FALSE(found.has_value()) << c.name;
      EXPECT_EQ(found.error().message, "No secondary display monitor found") << c.name;
    }
  }
}

TEST(SecondDisplayWindow, OpensOnTheSecondMonitorWithThePublishedPort) {
  FakeApp app;
  auto main = app.add_window("main");
  main->monitor = left;
  main->monitors = {left, right};
  Opening o;
  ASSERT_TRUE(open_second_display(app, o.opening()).has_value());
  ASSERT_EQ(app.created.size(), 1u);
  const auto& config = app.created[0];
  EXPECT_EQ(config.label, "second-display");
  EXPECT_EQ(config.title, "Vontrel Second Display");
  // The rest of the address is the current time, so only the beginning can be compared.
  EXPECT_TRUE(config.page.starts_with("http://127.0.0.1:3719/second-display/native?v=")) << config.page;
  EXPECT_EQ(config.x, 1920);
  EXPECT_EQ(config.y, 0);
  EXPECT_EQ(config.width, 1280u);
  EXPECT_EQ(config.height, 1024u);
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.maximized);
  EXPECT_FALSE(config.general_autofill);
  // The token reaches only this window's page, at its own address.
  EXPECT_EQ(config.page_script,
            "if (location.origin === \"http://127.0.0.1:3719\" && location.pathname === \"/second-display/native\") "
            "Object.defineProperty(window, '__VONTREL_API_TOKEN__', { value: \"f00d\", writable: false, "
            "configurable: false });");
  // The bridge's script, and the window's key, reach that origin's pages
  // only: the port is the bound one.
  EXPECT_EQ(config.bridge_origin, "http://127.0.0.1:3719");
  // The configuration already holds position and size; the log shows that they are applied once
  // more after the creation.
  EXPECT_EQ(app.windows["second-display"]->log,
            (std::vector<std::string>{"set_position 1920 0", "set_size 1280 1024", "maximize", "set_focus"}));
  // Browsers of other ports first, then every one before a new window.
  EXPECT_EQ(o.stops, (std::vector<std::optional<std::uint16_t>>{3719, std::nullopt}));
}

TEST(SecondDisplayWindow, NoPublishedPortOpensNothing) {
  FakeApp app;
  // Two monitors are there, so the missing port is the only reason to fail.
  app.app_monitors = {left, right};
  Opening o;
  o.port = fail("Local API server is not running");
  auto opened = open_second_display(app, o.opening());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "Local API server is not running");
  EXPECT_TRUE(app.created.empty());
  // The port is asked for before anything else, so without it no browser is stopped.
  EXPECT_TRUE(o.stops.empty());
}

TEST(SecondDisplayWindow, DebounceAfterAFailedOpening) {
  FakeApp app;
  auto main = app.add_window("main");
  main->monitor = left;
  // With a single monitor the first opening passes the guard and then fails, which leaves its time
  // recorded.
  main->monitors = {left};
  Opening o;
  auto first = open_second_display(app, o.opening());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "No secondary display monitor found");
  // Success here means only that the guard refused: the monitor search, which would fail again, is
  // not reached. Both openings read the real clock, so they have to run within 1.5 s of each
  // other.
  EXPECT_TRUE(open_second_display(app, o.opening()).has_value()) << "a second try within 1.5 s does nothing";
  EXPECT_TRUE(app.created.empty());
}

TEST(SecondDisplayWindow, OpenGuardTimes) {
  SecondDisplayOpenGuard guard;
  const std::int64_t t = 1'700'000'000'000;
  EXPECT_TRUE(guard.second_display_open_debounce(t));
  EXPECT_FALSE(guard.second_display_open_debounce(t + 1499));
  // Accepted, and from here on the last opening is t + 1500.
  EXPECT_TRUE(guard.second_display_open_debounce(t + 1500));
  // 61500 ms before the last opening: the difference is negative and so below the limit.
  EXPECT_FALSE(guard.second_display_open_debounce(t - 60000)) << "a clock set back counts as too soon";
  guard.reset_second_display_debounce();
  // Only 100 ms after the last accepted opening, so it passes only because of the reset.
  EXPECT_TRUE(guard.second_display_open_debounce(t + 1600));
}

TEST(SecondDisplayWindow, AFailedCreationAllowsTheNextOpening) {
  FakeApp app;
  app.app_monitors = {left, right};
  app.create_failure = "no display";
  Opening o;
  auto first = open_second_display(app, o.opening());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "no display");
  app.create_failure.reset();
  // Follows the failure at once, so it can create a window only if the failed creation has reset
  // the guard.
  ASSERT_TRUE(open_second_display(app, o.opening()).has_value());
  // The failed attempt is recorded as well; two entries show that both openings got as far as the
  // creation.
  EXPECT_EQ(app.created.size(), 2u);
}

TEST(SecondDisplayWindow, AnOpenWindowIsPlacedAgain) {
  FakeApp app;
  auto main = app.add_window("main");
  main->monitor = right;
  main->monitors = {left, right};
  auto existing = app.add_window("second-display");
  existing->maximized = true;
  Opening o;
  // With this time recorded a new window would be refused, so the calls logged below show that an
  // existing window does not depend on the guard.
  ASSERT_TRUE(o.guard.second_display_open_debounce());  // a fresh opening moments ago
  ASSERT_TRUE(open_second_display(app, o.opening()).has_value());
  EXPECT_TRUE(app.created.empty());
  // The main window is on `right`, so this one goes to `left`, at 0 0 with 1920 by 1080. It is
  // unmaximized before the move and maximized again after it.
  EXPECT_EQ(existing->log, (std::vector<std::string>{"unmaximize", "set_position 0 0", "set_size 1920 1080", "show",
                                                     "unminimize", "maximize", "set_focus"}));
  // One request only: stopping every browser belongs to the path that creates a window.
  EXPECT_EQ(o.stops, (std::vector<std::optional<std::uint16_t>>{3719}));

  // Unlike a failure to show or focus the window, a failed resize has to reach the caller.
  existing->failing.insert("set_size");
  auto refused = open_second_display(app, o.opening());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "set_size failed");
}

TEST(SecondDisplayWindow, CloseStopsBrowsersAlsoWithoutAWindow) {
  FakeApp app;
  std::vector<std::optional<std::uint16_t>> stops;
  auto record = [&](std::optional<std::uint16_t> keep) { stops.push_back(keep); };
  // No window exists yet, and the browsers must be stopped all the same.
  close_second_display(app, record);
  auto window = app.add_window("second-display");
  close_second_display(app, record);
  EXPECT_EQ(window->log, std::vector<std::string>{"close"});
  EXPECT_EQ(stops.size(), 2u);
  // No port is spared on closing.
  EXPECT_FALSE(stops[0].has_value());
}

TEST(SecondDisplayBrowsers, SelectionByNameAndPage) {
  // Process 12 is a browser on another page and 13 names the page without being a browser, so
  // neither may ever be chosen. 14 has a Windows name and writes its address with localhost.
  const std::vector<platform::RunningProcess> processes = {
      {10, "chrome", "/opt/chrome --app=http://127.0.0.1:3718/second-display/native"},
      {11, "msedge", "msedge --kiosk http://127.0.0.1:3719/second-display/native?v=1"},
      {12, "chromium", "chromium http://127.0.0.1:3718/index.html"},
      {13, "vim", "vim second-display/native"},
      {14, "chrome.exe", "chrome.exe http://localhost:3718/second-display/native"},
  };
  EXPECT_EQ(second_display_browsers(processes, std::nullopt), (std::vector<pid_t>{10, 11, 14}));
  EXPECT_EQ(second_display_browsers(processes, 3719), (std::vector<pid_t>{10, 14}));
  EXPECT_EQ(second_display_browsers(processes, 3718), (std::vector<pid_t>{11, 14}));
}

TEST(SecondDisplayBrowsers, ARunningBrowserOfAnotherPortIsStopped) {
  testing::TempFolder folder;
  // Named like a browser, because the search goes by the process name before it looks at the page.
  const auto browser = folder / "chrome";
  // The script loops without end, so only a signal can stop it.
  testing::write_text(browser, "#!/bin/sh\nwhile :; do sleep 1; done\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  // A browser keeps neither of the test's output streams, so that one left
  // running cannot hold the test runner's pipe open; and whichever way the
  // test ends, both are ended and collected.
  auto start = [&](const std::string& page) {
    pid_t pid = ::fork();
    // The child either becomes the script or leaves through _exit, so it cannot run on into the
    // rest of the test.
    if (pid == 0) {
      const int nothing = ::open("/dev/null", O_RDWR);
      ::dup2(nothing, STDOUT_FILENO);
      ::dup2(nothing, STDERR_FILENO);
      ::execl(browser.c_str(), browser.c_str(), page.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  // The two differ only in the port, which alone must decide which one is stopped first.
  pid_t other = start("http://127.0.0.1:3718/second-display/native");
  pid_t own = start("http://127.0.0.1:3719/second-display/native");
  // A destructor does this because a failed ASSERT or FAIL leaves the test function early.
  struct BrowsersEnded {
    std::vector<pid_t> pids;
    ~BrowsersEnded() {
      // Only a child not yet collected is still this test's: its number
      // cannot have gone to another process.
      for (pid_t pid : pids) {
        // Zero means that the child still runs. A child that has just ended is collected by this
        // call, and one collected earlier gives -1; neither may be signalled.
        if (::waitpid(pid, nullptr, WNOHANG) != 0) continue;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } ended{{other, own}};
  // Both of this test's browsers, once each runs its page: another program's
  // browser listed beside them must not end the wait early.
  auto both_listed = [&] {
    // A failed listing counts as not ready yet, so the wait goes on.
    auto all = platform::list_processes();
    if (!all) return false;
    const std::vector<pid_t> pids = second_display_browsers(*all, std::nullopt);
    return std::ranges::find(pids, other) != pids.end() && std::ranges::find(pids, own) != pids.end();
  };
  // Up to 1500 waits of 20 ms, 30 s in all besides the listings. Until its exec a new child still
  // carries the test program's own command line, so it cannot be found at once.
  for (int i = 0; i < 1500 && !both_listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Asked again because the loop also ends when its turns run out.
  if (!both_listed()) {
    for (pid_t pid : {other, own}) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    FAIL() << "the two browsers were never listed";
  }
  // Spares port 3719, so only `other` may be stopped.
  stop_second_display_browsers(3719);
  int status = 0;
  // Blocks until `other` has ended and collects it.
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  // Ended by a signal rather than by an exit of its own, which shows that it was killed.
  EXPECT_TRUE(WIFSIGNALED(status));
  // WNOHANG returns at once, and zero says that this child is still running.
  EXPECT_EQ(::waitpid(own, &status, WNOHANG), 0) << "the page of the program's own port stays";
  // Without a port nothing is spared, so `own` has to end now.
  stop_second_display_browsers();
  ASSERT_EQ(::waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace vontrel::shell
