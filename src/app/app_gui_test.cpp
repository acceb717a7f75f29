// The whole program under a display: the window shows the bundle's page, the
// page reaches commands over the real bridge, second starts hand over, the
// local API answers, and the quit command ends the program cleanly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "app/program_invoke.hpp"
#include "app/two_monitor_display.hpp"
#include "app/x_close_request.hpp"
#include "commands/test_support.hpp"
#include "fake_mall_services.hpp"
#include "fake_myinvois.hpp"
#include "firebird/firebird_test_database.hpp"
#include "firebird/firebird_test_login.hpp"
#include "http_api/server.hpp"
#include "http_api/test_support.hpp"
#include "network_lab.hpp"
#include "testing/page_program.hpp"
#include "testing/private_network.hpp"
#include "platform/core/descriptors.hpp"
#include "platform/core/process.hpp"
#include "testing/environment.hpp"
#include "shared/ascii.hpp"
#include "shared/hex_digits.hpp"
#include "shared/json.hpp"
#include "shared/json_writer.hpp"
#include "shell/launch.hpp"
#include "testing/program_runner.hpp"
#include "testing/process_tree.hpp"
#include "testing/resident_memory.hpp"
#include "testing/endless_http_peer.hpp"
#include "testing/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vontrel::Json;
using namespace std::chrono_literals;

// The page side of the test: once the page has loaded, it calls commands over
// the bridge and reports what they answered; when a second start switches
// this instance to self-kiosk mode it reports the launch mode and quits.
constexpr const char* hook_script = R"JS((function () {
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  // The second display page reports what it shows whenever that changes.
  if (location.pathname === '/second-display/native') {
    var shown = '';
    setInterval(function () {
      var text = document.body ? document.body.innerText : '';
      if (text !== shown) { shown = text; post({ kind: 'second', text: text }); }
    }, 200);
    return;
  }
  if (location.protocol !== 'vontrel:') return;
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  window.addEventListener('vontrel-self-kiosk-launch', function () {
    settle(window.__VONTREL__.invoke('app_get_launch_mode')).then(function (mode) {
      post({ kind: 'kiosk', mode: mode });
      window.__VONTREL__.invoke('app_quit');
    });
  });
  window.addEventListener('load', function () {
    var b = window.__VONTREL__;
    Promise.all([
      settle(b.invoke('app_get_version')),
      settle(b.invoke('get_pos_db_path', { original: true })),
      settle(b.invoke('app_api_port')),
      settle(b.invoke('get_pos_db_path', new Uint8Array([1, 2, 3]))),
      settle(b.invoke('get_pos_db_path', { original: 'true' })),
      settle(b.invoke('app_platform')),
      settle(b.invoke('no_such_command')),
      settle(b.invoke('windows_support_status')),
      settle(b.invoke('windows_support_set_enabled', { enabled: true })),
      settle(b.invoke('app_set_display_zoom', { zoom: '1.2' })),
      settle(b.invoke('app_get_version\u0000x')),
      settle(b.invoke('app_create_pos_me_shortcut', { location: 'Desktop' }))
    ]).then(function (r) {
      post({ kind: 'ready', title: document.title, text: document.body.innerText, results: r });
    });
  });
})();
)JS";

// Sends one whole request to the loopback port and answers the status line
// of the reply.
std::string http_exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return response;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

struct Child {
  pid_t pid = -1;
};

class Program : public ::testing::Test {
 protected:
  // The test runs in a network namespace of its own, where the program's
  // default port range is free whatever the machine's other programs
  // hold, and the run's peers are reached at their ports.
  Program()
      : network_refusal_(vontrel::testing::private_port_range(vontrel::http_api::first_api_port,
                                                              vontrel::http_api::last_api_port, 2)) {}

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (!network_refusal_.empty()) GTEST_SKIP() << network_refusal_;
    std::ofstream(root / "hook.js") << hook_script;
  }
  void TearDown() override {
    for (pid_t pid : started) vontrel::testing::end_page_program(pid);
  }

  vontrel::testing::PageProgram page_program(const std::vector<std::string>& args, const std::string& name) {
    return {VONTREL_PROGRAM,        args,      root,   root / "hook.js", root / (name + ".out"),
            root / (name + ".log"), extra_env, runtime};
  }

  pid_t start(const std::vector<std::string>& args, const std::string& name) {
    pid_t pid = vontrel::testing::start_page_program(page_program(args, name));
    EXPECT_NE(pid, -1);
    started.push_back(pid);
    return pid;
  }

  // The program on the shop folder under root with the page script `hook`
  // in place of the default one; its output and log are named `name`.
  pid_t start_with_hook(std::string_view hook, const std::string& name) {
    std::ofstream(root / "hook.js", std::ios::trunc) << hook;
    return start({(root / "shop").string()}, name);
  }

  // The exit status, or none when the process did not end in time.
  std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // The first line the page reported with this kind.
  std::optional<Json> wait_report(const std::string& name, const std::string& kind, std::chrono::seconds limit = 90s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(root / (name + ".out"));
      std::string line;
      while (std::getline(in, line)) {
        Json j = Json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("kind", "") == kind) return j;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The status line of GET path on the loopback port.
  std::string http_status(int port, const std::string& path) { return status_line(http_get(port, path)); }

  // The whole answer to GET path on the loopback port, with the given extra
  // header lines ("name: value\r\n" each).
  std::string http_get(int port, const std::string& path, const std::string& headers = "") {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                   headers + "Connection: close\r\n\r\n");
  }

  struct RunningApi {
    pid_t pid;
    int port;
    std::string token;
  };
  // Starts the program on a folder and waits for its page; the port its
  // page was told and the run's token, or none when the page never said.
  std::optional<RunningApi> start_with_api(const fs::path& shop, const std::string& name) {
    pid_t pid = start({shop.string()}, name);
    auto ready = wait_report(name, "ready");
    if (!ready || !(*ready)["results"][2].value("ok", false)) return std::nullopt;
    int port = std::stoi((*ready)["results"][2]["value"].get<std::string>());
    std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
    std::string token = read_file(root / "run" / "vontrel" / ("api-token-" + key));
    if (token.empty()) return std::nullopt;
    return RunningApi{pid, port, token};
  }

  bool window_titled(const std::string& title) {
    auto found = vontrel::testing::run_program("/usr/bin/xdotool", {"search", "--name", "^" + title + "$"});
    return found && found->exit_code == 0 && !found->output.empty();
  }

  const std::string network_refusal_;
  vontrel::testing::TempFolder folder_{"vontrel-gui"};
  fs::path root = fs::canonical(folder_.path());
  std::vector<pid_t> started;
  // Further "NAME=value" entries of the started programs' environment.
  std::vector<std::string> extra_env;
  // The started programs' runtime folder when not root/run.
  fs::path runtime;
};

TEST_F(Program, OneWindowPerFolderBridgeApiAndQuit) {
  fs::path shop1 = root / "shop1";
  fs::path shop2 = root / "shop2";
  pid_t first = start({shop1.string()}, "first");
  auto ready = wait_report("first", "ready");
  ASSERT_TRUE(ready) << read_file(root / "first.log");

  // The bundle's index.html in a window titled as the product.
  EXPECT_EQ((*ready)["title"], "VONTREL SYSTEM");
  EXPECT_NE((*ready)["text"].get<std::string>().find("VONTREL SYSTEM"), std::string::npos);
  EXPECT_TRUE(window_titled("VONTREL SYSTEM"));
  // The desktop entry names the window's class, by which a desktop ties the
  // window to its entry (its icon and name in the task list).
  const std::string entry =
      read_file(fs::path(VONTREL_PROGRAM_LISTS) / "../../src/app/com.lumacrest.vontrel.desktop.in");
  const std::size_t wm_class_at = entry.find("\nStartupWMClass=");
  ASSERT_NE(wm_class_at, std::string::npos) << entry;
  const std::size_t wm_class_from = wm_class_at + std::string_view("\nStartupWMClass=").size();
  const std::string wm_class = entry.substr(wm_class_from, entry.find('\n', wm_class_from) - wm_class_from);
  auto of_class = vontrel::testing::run_program("/usr/bin/xdotool", {"search", "--classname", "^" + wm_class + "$"});
  EXPECT_TRUE(of_class && of_class->exit_code == 0 && !of_class->output.empty()) << wm_class;

  const Json& r = (*ready)["results"];
  EXPECT_EQ(r[0], (Json{{"ok", true}, {"value", "7.0.0"}}));
  EXPECT_EQ(r[1], (Json{{"ok", true}, {"value", (shop1 / "vontrel-0001.sqlite").string()}}));
  ASSERT_TRUE(r[2]["ok"].get<bool>()) << r[2].dump();
  int port = std::stoi(r[2]["value"].get<std::string>());
  EXPECT_GE(port, 3718);
  EXPECT_LE(port, 3727);
  // Raw bytes reach the command as bytes.
  EXPECT_EQ(r[3],
            (Json{{"ok", false},
                  {"error", "invalid args `original` for command `get_pos_db_path`: command get_pos_db_path expected a "
                            "value for key original but the IPC call used a bytes payload"}}));
  EXPECT_FALSE(r[4]["ok"].get<bool>());
  EXPECT_EQ(r[5], (Json{{"ok", true}, {"value", "linux"}}));
  EXPECT_EQ(r[6], (Json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  // Remote support reaches its entries; without a helper beside the program
  // it is not installed.
  EXPECT_EQ(r[7], (Json{{"ok", true},
                        {"value",
                         {{"installed", false},
                          {"trusted", false},
                          {"configured", false},
                          {"enabled", nullptr},
                          {"relayMessage", "Update Vontrel to install its bundled Windows helper."}}}}));
  EXPECT_EQ(r[8], (Json{{"ok", false}, {"error", "Windows helper manifest is missing"}}));
  EXPECT_EQ(r[9],
            (Json{{"ok", false},
                  {"error", "invalid args `zoom` for command `app_set_display_zoom`: invalid type: string \"1.2\", "
                            "expected f64"}}));
  // The whole name, NUL and all, is no command.
  EXPECT_EQ(r[10], (Json{{"ok", false}, {"error", std::string("Command app_get_version\0x not found", 35)}}));
  // The Desktop entry is one that a desktop starts.
  ASSERT_TRUE(r[11]["ok"].get<bool>()) << r[11].dump();
  const fs::path shortcut = r[11]["value"]["path"].get<std::string>();
  EXPECT_EQ(shortcut, root / "home" / "Desktop" / "Vontrel Self-Kiosk.desktop");
  EXPECT_NE(fs::status(shortcut).permissions() & fs::perms::owner_exec, fs::perms::none);

  // The local API answers on the published port.
  EXPECT_EQ(http_status(port, "/health"), "HTTP/1.1 200 OK");

  // Another folder runs beside it, with a port of its own.
  pid_t other = start({shop2.string()}, "other");
  auto other_ready = wait_report("other", "ready");
  ASSERT_TRUE(other_ready) << read_file(root / "other.log");
  EXPECT_EQ((*other_ready)["results"][1]["value"], (shop2 / "vontrel-0001.sqlite").string());
  EXPECT_NE((*other_ready)["results"][2]["value"], r[2]["value"]);

  // A second start for the first folder hands over (self-kiosk) and ends.
  pid_t second = start({shop1.string(), "--self-kiosk"}, "second");
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_FALSE(fs::exists(root / "second.out"));
  auto kiosk = wait_report("first", "kiosk");
  ASSERT_TRUE(kiosk) << read_file(root / "first.log");
  EXPECT_EQ((*kiosk)["mode"], (Json{{"ok", true}, {"value", {{"ok", true}, {"posMe", true}}}}));

  // The page's app_quit closed the database and ended the program with 0.
  EXPECT_EQ(wait_exit(first), 0) << read_file(root / "first.log");
  EXPECT_EQ(read_file(root / "first.log").find("Failed to close SQLite database"), std::string::npos);
  // The folder's lock went with the process.
  std::string key = vontrel::shell::database_folder_key(shop1.string(), vontrel::shell::PathStyle::posix);
  int lock = ::open((root / "run" / "vontrel" / (key + ".lock")).c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ::close(lock);
  EXPECT_FALSE(fs::exists(root / "run" / "vontrel" / (key + ".sock")));

  // The other folder's instance kept running until its own hand-over.
  EXPECT_EQ(::kill(other, 0), 0);
  pid_t other_second = start({shop2.string(), "--pos-me"}, "other-second");
  EXPECT_EQ(wait_exit(other_second), 0);
  EXPECT_EQ(wait_exit(other), 0) << read_file(root / "other.log");
}

// The folder's socket is reached however long the runtime folder's path is,
// so that a second start still hands over from one of 100 characters.
TEST_F(Program, ARuntimeFolderOf100CharactersStartsAndHandsOver) {
  runtime = root;
  while (runtime.native().size() + 1 + 40 < 100) runtime /= std::string(40, 'r');
  runtime /= std::string(100 - runtime.native().size() - 1, 'r');
  ASSERT_EQ(runtime.native().size(), 100u);
  const fs::path shop = root / "shop";
  pid_t first = start({shop.string()}, "first");
  ASSERT_TRUE(wait_report("first", "ready")) << read_file(root / "first.log");
  const std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
  EXPECT_TRUE(fs::is_socket(runtime / "vontrel" / (key + ".sock")));
  pid_t second = start({shop.string(), "--self-kiosk"}, "second");
  EXPECT_EQ(wait_exit(second), 0) << read_file(root / "second.log");
  ASSERT_TRUE(wait_report("first", "kiosk")) << read_file(root / "first.log");
  EXPECT_EQ(wait_exit(first), 0) << read_file(root / "first.log");
  EXPECT_FALSE(fs::exists(runtime / "vontrel" / (key + ".sock")));
}

// The processes the program's web views run with its home write there for a
// moment after the program has gone; once the test has ended the program,
// none of them runs, so that the test's folder goes after them.
TEST_F(Program, EndingTheProgramEndsItsWebViewsProcessesToo) {
  pid_t pid = start({(root / "shop").string()}, "ended");
  ASSERT_TRUE(wait_report("ended", "ready")) << read_file(root / "ended.log");
  vontrel::testing::end_page_program(pid);
  const std::string home = "HOME=" + (root / "home").string();
  std::vector<std::string> left;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    std::ifstream environment(entry.path() / "environ");
    for (std::string variable; std::getline(environment, variable, '\0');)
      if (variable == home) left.push_back(fs::read_symlink(entry.path() / "exe", ignored).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The program runs without the threads' caches of freed blocks, however it
// was started: the process that answers is the one started, with the
// setting in the environment it was started again with.
TEST_F(Program, RunsWithoutTheThreadCachesOfFreedBlocks) {
  pid_t pid = start({(root / "shop").string()}, "caches");
  ASSERT_TRUE(wait_report("caches", "ready")) << read_file(root / "caches.log");
  const std::string environment = read_file(fs::path("/proc") / std::to_string(pid) / "environ");
  std::vector<std::string> entries;
  for (std::size_t from = 0; from < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', from), environment.size());
    entries.push_back(environment.substr(from, end - from));
    from = end + 1;
  }
  std::vector<std::string> tunables;
  for (const std::string& entry : entries)
    if (entry.starts_with("GLIBC_TUNABLES=")) tunables.push_back(entry);
  EXPECT_EQ(tunables, std::vector<std::string>{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"});
}

// The entries of a process's first environment ("NAME=value"), sorted.
std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The first line of a /proc file.
std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The program runs under the name of the file it was started from, as do
// its threads that do not name themselves, and what it starts (its page's
// and network's processes) runs with the environment the program was
// given, nothing added, whatever the program set for itself.
TEST_F(Program, KeepsItsNameAndHandsOnTheEnvironmentItWasGiven) {
  extra_env.push_back("VONTREL_TEST_GIVEN=a value the program was given");
  pid_t pid = start({(root / "shop").string()}, "named");
  ASSERT_TRUE(wait_report("named", "ready")) << read_file(root / "named.log");
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  EXPECT_EQ(first_line(proc / "comm"), fs::path(VONTREL_PROGRAM).filename().string());
  std::vector<std::string> thread_names;
  for (const auto& task : fs::directory_iterator(proc / "task"))
    thread_names.push_back(first_line(task.path() / "comm"));
  EXPECT_GT(thread_names.size(), 1u);
  std::string names;
  for (const std::string& name : thread_names) names += name + " ";
  EXPECT_EQ(std::count(thread_names.begin(), thread_names.end(), "exe"), 0) << names;

  std::vector<std::string> given = vontrel::testing::page_program_environment(page_program({}, "named"));
  std::sort(given.begin(), given.end());
  const std::vector<pid_t> children = vontrel::testing::children_of(pid);
  ASSERT_GE(children.size(), 2u) << "the page's and the network's processes";
  for (pid_t child : children)
    EXPECT_EQ(environment_of(child), given) << first_line(fs::path("/proc") / std::to_string(child) / "comm");
}

using vontrel::testing::TwoMonitorDisplay;

std::string body_of(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST_F(Program, SecondDisplayOnTheSecondMonitor) {
  TwoMonitorDisplay x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  vontrel::testing::ScopedEnvironment display("DISPLAY", x.name);
  ASSERT_TRUE(x.split_in_halves());

  pid_t pid = start({(root / "shop").string()}, "sd");
  auto ready = wait_report("sd", "ready");
  ASSERT_TRUE(ready) << read_file(root / "sd.log");
  int port = std::stoi((*ready)["results"][2]["value"].get<std::string>());

  // The status page saw the second monitor and opened the display there.
  for (int i = 0; i < 300 && !window_titled("Vontrel Second Display"); ++i) std::this_thread::sleep_for(100ms);
  auto geometry = vontrel::testing::run_program("/usr/bin/xdotool",
                                                {"search", "--name", "^Vontrel Second Display$", "getwindowgeometry"});
  ASSERT_TRUE(geometry && geometry->exit_code == 0) << read_file(root / "sd.log");
  EXPECT_NE(geometry->output.find("Position: 1024,0"), std::string::npos) << geometry->output;
  EXPECT_NE(geometry->output.find("Geometry: 1024x768"), std::string::npos) << geometry->output;

  std::string token;
  for (const auto& entry : fs::directory_iterator(root / "run" / "vontrel"))
    if (entry.path().filename().string().starts_with("api-token-")) token = read_file(entry.path());
  ASSERT_FALSE(token.empty());
  const std::string token_header = "x-vontrel-token: " + token + "\r\n";
  Json state = Json::parse(body_of(http_get(port, "/second-display/state", token_header)));
  const auto revision = state["revision"].get<std::uint64_t>();

  // A waiting poll wakes when the cart is posted, not before.
  auto poll = std::async(std::launch::async, [&] {
    return http_get(port, "/second-display/state?since=" + std::to_string(revision), token_header);
  });
  EXPECT_EQ(poll.wait_for(500ms), std::future_status::timeout);
  const std::string cart =
      R"({"type":"cart-update","cart":[{"product":"KOPI01","description":"Kopi O Ais","quantity":2,"price":3.5,)"
      R"("amount":7}],"totals":{"total":7,"totalQty":2,"totalItems":1}})";
  std::string posted = http_exchange(
      port, "POST /second-display/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + token_header +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(cart.size()) +
                "\r\nConnection: close\r\n\r\n" + cart);
  EXPECT_EQ(body_of(posted), R"({"ok":true})");
  ASSERT_EQ(poll.wait_for(60s), std::future_status::ready);
  Json woken = Json::parse(body_of(poll.get()));
  EXPECT_EQ(woken["revision"], revision + 1);

  // The window's page shows the cart.
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    std::ifstream in(root / "sd.out");
    std::string line;
    while (std::getline(in, line)) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("kind", "") == "second" &&
          j.value("text", "").find("Kopi O Ais") != std::string::npos)
        shown = true;
    }
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(shown) << read_file(root / "sd.out");

  // Closing the main window closes the display too: the program ends with
  // its last window, so it ends only when both are gone.
  auto main = vontrel::testing::run_program("/usr/bin/xdotool", {"search", "--name", "^VONTREL SYSTEM$"});
  ASSERT_TRUE(main && main->exit_code == 0);
  ASSERT_TRUE(vontrel::testing::request_window_close(main->output.substr(0, main->output.find('\n'))));
  EXPECT_EQ(wait_exit(pid, 30s), 0) << read_file(root / "sd.log");
}

TEST_F(Program, StartupErrorWithoutDisplayGoesToTheErrorOutput) {
  // Without a display the start-up box falls back to the error output.
  pid_t pid = -1;
  std::string log = (root / "usage.log").string();
  std::string home = "HOME=" + (root / "home").string();
  std::string runtime = "XDG_RUNTIME_DIR=" + (root / "run").string();
  char* env[] = {home.data(), runtime.data(), nullptr};
  std::string program = VONTREL_PROGRAM, a = "/tmp/a", b = "/tmp/b";
  char* argv[] = {program.data(), a.data(), b.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(::posix_spawn(&pid, VONTREL_PROGRAM, &actions, nullptr, argv, env), 0);
  posix_spawn_file_actions_destroy(&actions);
  started.push_back(pid);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(read_file(log), "VONTREL startup: Usage: vontrel.exe [\"database folder\"] [--self-kiosk]\n");
}

// The page side of the deep-payload test: a pos_db_query whose params nest
// 30,000 arrays deep, sent to the bridge as the page's own script sends a
// call, then an ordinary call.
constexpr const char* deep_payload_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  // The text goes to the bridge path as it stands, as the page's own script
  // sends a call's argument.
  function send(name, json) {
    var body = new TextEncoder().encode(json);
    var query = '?key=@BRIDGE_KEY@&call=deep&kind=json&size=' + body.length + '&name=' + encodeURIComponent(name);
    return fetch('vontrel://app/__vontrel_bridge__/call' + query, { method: 'POST', body: body }).then(function (r) {
      return r.status === 200 ? r.json() : r.text().then(function (text) { throw text; });
    });
  }
  window.addEventListener('load', function () {
    var deep = '{"req":{"sql":"select 1","params":' + '['.repeat(30000) + ']'.repeat(30000) + '}}';
    settle(send('pos_db_query', deep)).then(function (refused) {
      return settle(window.__VONTREL__.invoke('app_api_port')).then(function (port) {
        post({ kind: 'deep', refused: refused, port: port });
      });
    });
  });
})();
)JS";

TEST_F(Program, DeeplyNestedJsonIsRefusedAndTheProgramStaysUp) {
  pid_t pid = start_with_hook(deep_payload_hook, "deep");
  const fs::path shop = root / "shop";
  auto report = wait_report("deep", "deep");
  ASSERT_TRUE(report) << read_file(root / "deep.log");

  // The bridge refuses the payload with the reader's message; no command ran.
  // The two objects stand on the first two levels, so the 126th bracket is too deep.
  const std::string prefix = R"({"req":{"sql":"select 1","params":)";
  EXPECT_EQ((*report)["refused"],
            (Json{{"ok", false},
                  {"error", "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 126)}}));
  ASSERT_TRUE((*report)["port"]["ok"].get<bool>()) << report->dump();
  int port = std::stoi((*report)["port"]["value"].get<std::string>());

  std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
  std::string token = read_file(root / "run" / "vontrel" / ("api-token-" + key));
  ASSERT_FALSE(token.empty());
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  auto post = [&](const std::string& path, bool with_token) {
    return status_line(http_exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                               "\r\nContent-Type: application/json\r\n" +
                                               (with_token ? "x-vontrel-token: " + token + "\r\n" : std::string()) +
                                               "Content-Length: " + std::to_string(deep.size()) +
                                               "\r\nConnection: close\r\n\r\n" + deep));
  };
  EXPECT_EQ(post("/health", false), "HTTP/1.1 200 OK");
  EXPECT_EQ(post("/oauth/clear", true), "HTTP/1.1 200 OK");
  // A legacy path: the fallback refuses the body before forwarding anything.
  EXPECT_EQ(post("/old_report", true), "HTTP/1.1 400 Bad Request");

  EXPECT_EQ(http_status(port, "/health"), "HTTP/1.1 200 OK");
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << read_file(root / "deep.log");
}

// The page side of the large-call test: a database holding 6 MB of random
// bytes crosses the bridge whole as pos_db_export's answer (several MiB of
// text, read as it is written) and goes back as pos_db_restore's argument
// (sent in parts); a short call made beside the export is answered first;
// a frame of another origin calls the bridge path directly.
// The folder is new, so the page's first database command is pos_db_init:
// any other one would create an empty file that pos_db_init then keeps, and
// the export would carry a database without the shop's tables. The page's
// own start makes the same call from its module script, which may run after
// this one, so the work begins at once, before the page has loaded.
constexpr const char* large_call_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  // A checksum of the bytes that the test computes over the file as well.
  function checksum(bytes) {
    var sum = 0;
    for (var i = 0; i < bytes.length; i++) sum = (sum + bytes[i] * (i % 251 + 1)) % 4294967291;
    return sum;
  }
  function bytesOnly(values) {
    for (var i = 0; i < values.length; i++)
      if (!Number.isInteger(values[i]) || values[i] < 0 || values[i] > 255) return false;
    return true;
  }
  var foreign = new Promise(function (resolve) {
    window.addEventListener('message', function (e) { if (e.data && e.data.foreign) resolve(e.data.foreign); });
  });
  // The blob read again, its answer pulled a range at a time as a page may
  // ask for it; then a range asked from the wrong place, and one of a call
  // that has no answer left.
  var bridge = 'vontrel://app/__vontrel_bridge__/', rangeSize = 1000000;
  var blob = { req: { sql: 'SELECT b FROM bridge_blob' } };
  function request(step, query, body) {
    return fetch(bridge + step + '?key=@BRIDGE_KEY@&' + query, { method: 'POST', body: body || '', cache: 'no-store' });
  }
  function ranged() {
    var out = { requests: 1, lengths: [] }, parts = [], read = 0, body = JSON.stringify(blob);
    function take(response) {
      return response.arrayBuffer().then(function (bytes) {
        out.lengths.push(bytes.byteLength);
        parts.push(new Uint8Array(bytes));
        read += bytes.byteLength;
      });
    }
    return request('call', 'call=ranged&kind=json&name=pos_db_query&range=' + rangeSize + '&size=' + body.length, body)
      .then(function (first) {
        out.size = +first.headers.get('X-Vontrel-Answer-Size');
        out.status = first.status;
        return take(first);
      }).then(function () {
        return request('more', 'call=ranged&from=' + (read - 1) + '&range=' + rangeSize);
      }).then(function (wrong) {
        out.wrongStatus = wrong.status;
        return wrong.text().then(function (t) { out.wrong = t; });
      }).then(function next() {
        if (read >= out.size) return;
        out.requests++;
        return request('more', 'call=ranged&from=' + read + '&range=' + rangeSize).then(take).then(next);
      }).then(function () {
        return request('more', 'call=ranged&from=' + read + '&range=' + rangeSize);
      }).then(function (after) {
        out.afterStatus = after.status;
        return after.text().then(function (t) { out.after = t; });
      }).then(function () {
        var whole = new Uint8Array(read), at = 0;
        parts.forEach(function (part) { whole.set(part, at); at += part.length; });
        var value = JSON.parse(new TextDecoder().decode(whole));
        out.read = read;
        out.length = value.rows[0].b.length;
        out.checksum = checksum(value.rows[0].b);
        return b.invoke('pos_db_query', blob);
      }).then(function (whole) {
        out.wholeChecksum = checksum(whole.rows[0].b);
        return out;
      });
  }
  var b = window.__VONTREL__;
  var check = { req: { sql: 'SELECT length(b), hex(substr(b, 1000000, 16)), hex(substr(b, 5999990, 10)) FROM bridge_blob' } };
  var report = { kind: 'large' };
  b.invoke('pos_db_init', { req: {} }).then(function () {
    return b.invoke('pos_db_execute', { req: { sql: 'CREATE TABLE IF NOT EXISTS bridge_blob(b BLOB)' } });
  }).then(function () {
    return b.invoke('pos_db_execute', { req: { sql: 'INSERT INTO bridge_blob VALUES (randomblob(6000000))' } });
  }).then(function () {
    return b.invoke('pos_db_query', check);
  }).then(function (before) {
    report.before = before;
    var order = [];
    var exported = b.invoke('pos_db_export').then(function (v) { order.push('export'); return v; });
    var version = b.invoke('app_get_version').then(function (v) { order.push('version'); return v; });
    return Promise.all([exported, version]).then(function (both) { report.order = order; return both[0]; });
  }).then(function (exported) {
    report.ok = exported.ok;
    report.length = exported.data.length;
    report.bytesOnly = bytesOnly(exported.data);
    report.checksum = checksum(exported.data);
    return ranged().then(function (r) {
      report.ranged = r;
      // A text answer larger than the range the page asks for at a time.
      return b.invoke('pos_db_query', { req: { sql: 'SELECT hex(b) || hex(b) AS h FROM bridge_blob' } });
    }).then(function (hex) {
      var h = hex.rows[0].h;
      report.hex = { length: h.length, at: h.substr(1999998, 32) };
      // A bad element among the last ones of a restore sent in parts: the
      // restore is refused with the reader's message and nothing changes.
      var bad = exported.data.slice();
      bad[bad.length - 2] = 256;
      return settle(b.invoke('pos_db_restore', { req: { data: bad, backupBeforeReplace: false } }));
    }).then(function (refused) {
      report.refused = refused;
      return settle(b.invoke('pos_db_restore', { req: { data: exported.data, backupBeforeReplace: false } }));
    });
  }).then(function (restored) {
    report.restored = restored;
    return b.invoke('pos_db_query', check);
  }).then(function (after) {
    report.after = after;
    return foreign;
  }).then(function (outcome) {
    report.foreign = outcome;
    post(report);
  }, function (e) {
    report.error = String(e);
    post(report);
  });
  window.addEventListener('load', function () {
    var frame = document.createElement('iframe');
    var body = JSON.stringify({ location: 'Desktop' });
    frame.src = 'data:text/html,' + encodeURIComponent('<script>fetch("vontrel://app/__vontrel_bridge__/call?call=x&kind=json&size=' +
      body.length + '&name=app_create_pos_me_shortcut", { method: "POST", body: ' + JSON.stringify(body) + ' })' +
      '.then(function (r) { return "status " + r.status; }, function (e) { return "failed"; })' +
      '.then(function (s) { parent.postMessage({ foreign: s }, "*"); });</' + 'script>');
    document.body.appendChild(frame);
  });
})();
)JS";

// The checksum the large-call page computes over the bytes it saw.
std::uint64_t page_checksum(const std::string& bytes) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    sum = (sum + static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) * (i % 251 + 1)) % 4294967291u;
  return sum;
}

TEST_F(Program, ALargeArgumentAndALargeAnswerCrossTheBridgeWhole) {
  pid_t pid = start_with_hook(large_call_hook, "large");
  const fs::path shop = root / "shop";
  auto report = wait_report("large", "large", 600s);
  ASSERT_TRUE(report) << read_file(root / "large.log");
  ASSERT_FALSE(report->contains("error")) << report->dump();

  // The export's bytes are the database file's, number for number, and the
  // page holds them as numbers 0 to 255.
  const fs::path database = shop / "vontrel-0001.sqlite";
  EXPECT_TRUE((*report)["ok"].get<bool>());
  EXPECT_TRUE((*report)["bytesOnly"].get<bool>());
  EXPECT_GT((*report)["length"].get<std::size_t>(), 6'000'000u);
  // The short call beside the export was answered while the export was
  // still on its way.
  EXPECT_EQ((*report)["order"], (Json{"version", "export"}));
  // Pulled a range at a time, the answer is the same text: whole ranges but
  // the last, as many as its size needs, and no range out of place.
  const Json& ranged = (*report)["ranged"];
  EXPECT_EQ(ranged["status"], 200);
  EXPECT_EQ(ranged["read"], ranged["size"]);
  EXPECT_EQ(ranged["length"], 6000000);
  EXPECT_EQ(ranged["checksum"], ranged["wholeChecksum"]);
  const std::size_t range_size = 1000000, total = ranged["size"].get<std::size_t>();
  EXPECT_EQ(ranged["requests"].get<std::size_t>(), (total + range_size - 1) / range_size);
  for (std::size_t i = 0; i + 1 < ranged["lengths"].size(); ++i) EXPECT_EQ(ranged["lengths"][i], range_size) << i;
  EXPECT_EQ(ranged["wrongStatus"], 422);
  EXPECT_EQ(ranged["wrong"], "The call's answer goes on at 1000000");
  EXPECT_EQ(ranged["afterStatus"], 422);
  EXPECT_EQ(ranged["after"], "The call has no answer left to read");
  // An answer of many ranges without byte arrays reads as the same value.
  EXPECT_EQ((*report)["hex"]["length"], 24000000);
  EXPECT_EQ((*report)["hex"]["at"], (*report)["before"]["rows"][0]["hex(substr(b, 1000000, 16))"]);
  EXPECT_EQ(
      (*report)["refused"],
      (Json{{"ok", false},
            {"error", "invalid args `req` for command `pos_db_restore`: invalid value: integer `256`, expected u8"}}));
  // The restore took the same bytes: the file it put in place is them, and
  // the blob reads back the same.
  EXPECT_EQ((*report)["restored"]["value"]["ok"], true) << (*report)["restored"].dump();
  const std::string restored = read_file(database);
  EXPECT_EQ(restored.size(), (*report)["length"].get<std::size_t>());
  EXPECT_EQ(page_checksum(restored), (*report)["checksum"].get<std::uint64_t>());
  EXPECT_EQ((*report)["after"], (*report)["before"]);
  EXPECT_EQ((*report)["before"]["rows"][0]["length(b)"], 6000000);

  // A frame of another origin reads nothing from the bridge path, and its
  // call never reached the command.
  EXPECT_EQ((*report)["foreign"], "failed");
  EXPECT_FALSE(fs::exists(root / "home" / "Desktop" / "Vontrel Self-Kiosk.desktop"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0) << read_file(root / "large.log");
}

// A page that goes while an answer of several ranges is still to be read:
// the rest of the answer goes with it. The page begins two such answers,
// reads a second range of the first (the rest is kept while it stays), then
// reloads and asks for the rest of the other.
constexpr const char* reload_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  var bridge = 'vontrel://app/__vontrel_bridge__/', range = 1000000;
  function request(step, query, body) {
    return fetch(bridge + step + '?key=@BRIDGE_KEY@&' + query, { method: 'POST', body: body || '', cache: 'no-store' });
  }
  function more(call, from) {
    return request('more', 'call=' + call + '&from=' + from + '&range=' + range).then(function (r) {
      return r.text().then(function (t) { return { status: r.status, length: t.length, text: r.status === 200 ? '' : t }; });
    });
  }
  // An answer of three ranges begun, its first range read.
  function begin(call) {
    var body = JSON.stringify({ req: { sql: 'SELECT hex(randomblob(1500000)) AS h' } });
    return request('call', 'call=' + call + '&kind=json&name=pos_db_query&range=' + range + '&size=' + body.length, body)
      .then(function (r) { return r.arrayBuffer(); }).then(function (b) { return b.byteLength; });
  }
  window.addEventListener('load', function () {
    var left = sessionStorage.getItem('left');
    if (left !== null) {
      more('gone', left).then(function (after) {
        post({ kind: 'reload', kept: JSON.parse(sessionStorage.getItem('kept')), after: after });
      });
      return;
    }
    window.__VONTREL__.invoke('pos_db_init', { req: {} }).then(function () {
      return begin('kept');
    }).then(function (n) { return more('kept', n); }).then(function (kept) {
      return begin('gone').then(function (n) {
        sessionStorage.setItem('left', n);
        sessionStorage.setItem('kept', JSON.stringify(kept));
        location.reload();
      });
    }).catch(function (e) { post({ kind: 'reload', error: String(e) }); });
  });
})();
)JS";

TEST_F(Program, ThePageThatGoesTakesTheRestOfItsAnswersWithIt) {
  pid_t pid = start_with_hook(reload_hook, "reload");
  auto report = wait_report("reload", "reload");
  ASSERT_TRUE(report) << read_file(root / "reload.log");
  ASSERT_FALSE(report->contains("error")) << report->dump();
  EXPECT_EQ((*report)["kept"], (Json{{"status", 200}, {"length", 1000000}, {"text", ""}}));
  EXPECT_EQ((*report)["after"],
            (Json{{"status", 422}, {"length", 35}, {"text", "The call has no answer left to read"}}));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0) << read_file(root / "reload.log");
}

// The program's command handler hands a resolving answer on to the page's
// stream as it is read: a byte array stays bytes until the page reads its
// numbers, never written whole as text on the way (a shop's database as
// text is several times its size).
void bytes_answer_entry(vontrel::commands::CommandCall call) {
  call.resolve(Json{{"ok", true}, {"data", Json::binary(std::vector<std::uint8_t>(1000, 200))}});
}
const vontrel::commands::CommandBinding bytes_answer_bindings[] = {
    {"test_bytes_answer", vontrel::commands::EntryKind::inline_arm, bytes_answer_entry}};

class ProgramHandler : public vontrel::commands::testing::DispatcherFixture {
 protected:
  ProgramHandler() : DispatcherFixture({bytes_answer_bindings}) {}
};

TEST_F(ProgramHandler, HandsAnAnswerWithBytesOnAsItIsRead) {
  auto in_flight = std::make_shared<vontrel::app::CallsInFlight>();
  auto handler = vontrel::app::program_invoke_handler(dispatcher, in_flight);
  std::optional<std::string> as_text;
  std::optional<vontrel::shared::AnswerText> as_answer;
  vontrel::platform::Invocation call;
  call.name = "test_bytes_answer";
  call.json = vontrel::shared::HeldText(std::string("{}"));
  call.origin = std::string(vontrel::commands::own_page_origin);
  call.window_label = "main";
  call.reply = vontrel::Reply([&as_text](bool, std::string text) { as_text = std::move(text); },
                              [&as_answer](vontrel::shared::AnswerText answer) { as_answer = std::move(answer); });
  ASSERT_TRUE(handler(std::move(call)));
  ASSERT_TRUE(in_flight->wait_answered(60s));
  ASSERT_TRUE(as_answer) << "answered as text: " << as_text.value_or("(nothing)").substr(0, 80);
  EXPECT_FALSE(as_text);
  // The bytes are still bytes: the answer names the array it will write.
  EXPECT_EQ(as_answer->byte_array_marks(64), "18:1000");
  Json expected{{"ok", true}, {"data", Json::binary(std::vector<std::uint8_t>(1000, 200))}};
  EXPECT_EQ(std::move(*as_answer).whole(), vontrel::shared::to_compact_json(expected));
}

// One whole request on a connection of its own; the whole answer, or what
// came before the peer closed or five minutes passed.
std::string exchange_bounded(int port, const std::string& request) {
  vontrel::http_api::test::RawClient client(static_cast<std::uint16_t>(port));
  if (!client.connected() || !client.send(request)) return "connect failed";
  return client.receive_until("", std::chrono::minutes(5)).bytes;
}

std::string request_text(int port, const std::string& method, const std::string& target, const std::string& token,
                         const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nx-vontrel-token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A terminal that never ends its answer: the proxy fails at its limit while
// the terminal is still sending, and the program's peak stays near idle.
TEST_F(Program, AnEndlessTerminalAnswerEndsAtTheLimit) {
  vontrel::testing::EndlessHttpPeer terminal(vontrel::testing::EndlessHttpPeer::Form::unannounced);
  ASSERT_TRUE(terminal.ok());
  fs::path shop = root / "shop";
  auto api = start_with_api(shop, "endless");
  ASSERT_TRUE(api) << read_file(root / "endless.log");
  const auto [pid, port, token] = *api;
  ASSERT_TRUE(vontrel::testing::resident_peak_reset(pid));
  const std::size_t idle = vontrel::testing::resident_bytes("VmRSS:", pid);
  const std::string body =
      Json{{"ip", "127.0.0.1:" + std::to_string(terminal.port())}, {"command", "<sale/>"}, {"timeout", 180000}}.dump();
  const std::string answer = exchange_bounded(port, request_text(port, "POST", "/ntt-proxy", token, body));
  const std::size_t peak = vontrel::testing::resident_bytes("VmHWM:", pid);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 500 Internal Server Error") << answer.substr(0, 300);
  EXPECT_TRUE(answer.ends_with(R"({"error":"response exceeds 1048576 bytes"})")) << answer.substr(0, 300);
  EXPECT_EQ(terminal.requests(), 1u);
  EXPECT_LT(peak, idle + 64u * 1024 * 1024);
  EXPECT_EQ(http_status(port, "/health"), "HTTP/1.1 200 OK");
}

// Another local program cannot silence the server: with 2,000 idle
// connections, and again with 500 second display polls waiting, /health and
// a blocking route answer while the idle connections are still open and the
// polls still wait; a change then answers every poll.
TEST_F(Program, IdleConnectionsAndWaitingPollsLeaveRoomForRequests) {
  ASSERT_GE(vontrel::platform::descriptor_limit_raise(8192), 3000u);
  fs::path shop = root / "shop";
  auto api = start_with_api(shop, "crowd");
  ASSERT_TRUE(api) << read_file(root / "crowd.log");
  const auto [pid, port, token] = *api;
  using vontrel::http_api::test::RawClient;
  auto still_open = [](RawClient& client) {
    auto seen = client.receive_until("", std::chrono::milliseconds(1));
    return !seen.closed && seen.bytes.empty();
  };
  {
    std::vector<RawClient> idle;
    for (int i = 0; i < 2000; ++i) {
      idle.emplace_back(static_cast<std::uint16_t>(port));
      ASSERT_TRUE(idle.back().connected()) << i;
      // Every other one a head that never ends.
      if (i % 2 == 1) {
        ASSERT_TRUE(idle.back().send("GET /health HTTP/1.1\r\n"));
      }
    }
    EXPECT_EQ(status_line(exchange_bounded(port, request_text(port, "GET", "/health", token))), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_line(exchange_bounded(port, request_text(port, "GET", "/second-display/zoom", token))),
              "HTTP/1.1 200 OK");
    EXPECT_TRUE(still_open(idle.front()));
    EXPECT_TRUE(still_open(idle.back()));
  }

  const std::string state = exchange_bounded(port, request_text(port, "GET", "/second-display/state", token));
  const Json first = Json::parse(state.substr(state.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_TRUE(first.is_object()) << state;
  const std::uint64_t revision = first["revision"].get<std::uint64_t>();
  std::vector<RawClient> polls;
  for (int i = 0; i < 500; ++i) {
    polls.emplace_back(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(
        polls.back().send(request_text(port, "GET", "/second-display/state?since=" + std::to_string(revision), token)));
  }
  EXPECT_EQ(status_line(exchange_bounded(port, request_text(port, "GET", "/health", token))), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(exchange_bounded(port, request_text(port, "GET", "/second-display/zoom", token))),
            "HTTP/1.1 200 OK");
  EXPECT_TRUE(still_open(polls.front()));
  EXPECT_TRUE(still_open(polls.back()));
  const std::string posted = exchange_bounded(
      port, request_text(port, "POST", "/second-display/state", token, R"({"type":"cart-update","cart":[]})"));
  ASSERT_EQ(status_line(posted), "HTTP/1.1 200 OK") << posted;
  const std::string woken_revision = "\"revision\":" + std::to_string(revision + 1);
  for (std::size_t i = 0; i < polls.size(); ++i) {
    auto answer = polls[i].receive_until(woken_revision, std::chrono::minutes(5));
    ASSERT_NE(answer.bytes.find(woken_revision), std::string::npos) << i << ": " << answer.bytes.substr(0, 300);
  }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << read_file(root / "crowd.log");
}

// A path that no route serves reaches the legacy fallback of the running
// program, not a plain 404.
TEST_F(Program, UnknownPathIsAnsweredByTheLegacyFallback) {
  fs::path shop = root / "shop";
  auto api = start_with_api(shop, "fallback");
  ASSERT_TRUE(api) << read_file(root / "fallback.log");
  const auto [pid, port, token] = *api;

  std::string answer = http_get(port, "/old_report", "x-vontrel-token: " + token + "\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 501 Not Implemented") << answer;
  EXPECT_TRUE(
      answer.ends_with(R"({"ok":false,"error":"This Vontrel API endpoint has not been ported to direct yet."})"))
      << answer;
  // The routes of the program still answer as themselves.
  EXPECT_EQ(http_status(port, "/health"), "HTTP/1.1 200 OK");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0) << read_file(root / "fallback.log");
}

// Every route answers only with the token, except the few that outside
// callers must reach; those answer without it and never carry the token.
TEST_F(Program, TokenFreeRoutesAnswerWithoutGivingTheTokenAway) {
  fs::path shop = root / "shop";
  auto api = start_with_api(shop, "exempt");
  ASSERT_TRUE(api) << read_file(root / "exempt.log");
  const auto [pid, port, token] = *api;
  auto without_token = [&](const std::string& method, const std::string& target) {
    return http_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };

  std::vector<std::string> open_routes;
  std::ifstream routes(std::string(VONTREL_PROGRAM_LISTS) + "/routes.txt");
  ASSERT_TRUE(routes);
  for (std::string line; std::getline(routes, line);) {
    if (line.empty()) continue;
    const std::string method = line.substr(0, line.find(' '));
    const std::string path = line.substr(line.find(' ') + 1);
    std::string answer = without_token(method, path);
    ASSERT_FALSE(answer.empty()) << line;
    if (status_line(answer).find(" 403 ") != std::string::npos) continue;
    open_routes.push_back(line);
    EXPECT_EQ(answer.find(token), std::string::npos) << line << " gives the token away";
  }
  EXPECT_EQ(open_routes,
            (std::vector<std::string>{"GET /", "GET /chkalive.wc", "GET /einvoice-view", "GET /health",
                                      "GET /oauth/callback", "GET /second-display/native", "POST /health"}));
  // The same routes as their callers reach them.
  for (const std::string target :
       {"/second-display/native?v=1", "/oauth/callback?code=c0de&state=5tate", "/oauth/callback?error=access_denied",
        "/einvoice-view?url=http%3A%2F%2F127.0.0.1%2F"}) {
    std::string answer = without_token("GET", target);
    EXPECT_EQ(status_line(answer).find(" 403 "), std::string::npos) << target << ": " << answer;
    EXPECT_EQ(answer.find(token), std::string::npos) << target << " gives the token away";
  }

  // The default welcome picture ships beside the program.
  std::string picture = http_get(port, "/welcome-default-media", "x-vontrel-token: " + token + "\r\n");
  EXPECT_EQ(status_line(picture), "HTTP/1.1 200 OK");
  EXPECT_NE(picture.find("\r\nContent-Type: image/png\r\n"), std::string::npos) << picture.substr(0, 300);
  EXPECT_NE(picture.find("\r\nCache-Control: public, max-age=86400\r\n"), std::string::npos);
  EXPECT_TRUE(body_of(picture).starts_with("\x89PNG\r\n\x1a\n"));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0) << read_file(root / "exempt.log");
}

// The first column of each row of a query on a database that another
// process may be writing; none when the file is not there (yet).
std::vector<std::string> database_texts(const fs::path& database, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 15000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// A first start on a folder without a database: the page has the database
// written from the template before any of its modules uses it.
TEST_F(Program, AFirstStartWritesTheWholeDatabaseBeforeTheModulesUseIt) {
  const fs::path shop = root / "fresh";
  ASSERT_FALSE(fs::exists(shop));
  pid_t pid = start({shop.string()}, "fresh");
  ASSERT_TRUE(wait_report("fresh", "ready")) << read_file(root / "fresh.log");
  const fs::path database = shop / "vontrel-0001.sqlite";
  // The tenant module has kept its mall catalogue once its standing mall is
  // there.
  bool kept = false;
  for (auto deadline = std::chrono::steady_clock::now() + 120s; !kept && std::chrono::steady_clock::now() < deadline;) {
    kept = !database_texts(database, "SELECT mall_name FROM tenant_mall WHERE mall_name = 'Ombak KLCC mall'").empty();
    if (!kept) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(kept) << read_file(root / "fresh.log");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0) << read_file(root / "fresh.log");

  const std::string tables = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
  const auto written = database_texts(database, tables);
  const auto shipped = database_texts(VONTREL_BLANK_DATABASE, tables);
  ASSERT_FALSE(shipped.empty());
  std::vector<std::string> missing;
  std::set_difference(shipped.begin(), shipped.end(), written.begin(), written.end(), std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << missing.size() << " of the template's " << shipped.size()
                               << " tables are missing, the first: " << missing.front();
  EXPECT_EQ(database_texts(database, "SELECT CODE FROM setting_preference WHERE CODE = 'g_tenantReport'"),
            std::vector<std::string>{"g_tenantReport"});
}

// SIGTERM, SIGINT and SIGHUP (the terminal closed) end the program through
// its usual shutdown: the token file and the instance socket are removed,
// the exit is clean, and of the run's files only the lock file stays.
TEST_F(Program, StopSignalsRemoveTheTokenFileAndTheSocket) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = "signal-" + std::to_string(signal);
    fs::path shop = root / name;
    pid_t pid = start({shop.string()}, name);
    ASSERT_TRUE(wait_report(name, "ready")) << read_file(root / (name + ".log"));
    std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
    const fs::path token_file = root / "run" / "vontrel" / ("api-token-" + key);
    const fs::path socket_file = root / "run" / "vontrel" / (key + ".sock");
    ASSERT_TRUE(fs::exists(token_file));
    ASSERT_TRUE(fs::exists(socket_file));

    ASSERT_EQ(::kill(pid, signal), 0);
    EXPECT_EQ(wait_exit(pid), 0) << name << ": " << read_file(root / (name + ".log"));
    EXPECT_FALSE(fs::exists(token_file)) << name;
    EXPECT_FALSE(fs::exists(socket_file)) << name;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root / "run" / "vontrel"))
      if (entry.path().filename().string().find(key) != std::string::npos) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{key + ".lock"}) << name;
  }
}

// Writes a setting into the program's database, as the settings screen does.
void setting_store(const fs::path& database, const std::string& key, const std::string& value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << database;
  sqlite3_busy_timeout(db, 15000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE setting_preference SET VALUE = ?1 WHERE CODE = ?2", -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_text(statement, 1, value.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, key.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_changes(db), 1) << key;
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Writes a setting that a new installation's database lacks.
void setting_insert(const fs::path& database, const std::string& key, const std::string& value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << database;
  sqlite3_busy_timeout(db, 15000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO setting_preference (CODE, VALUE, CATEGORY) VALUES (?1, ?2, 'SYSTEM')",
                               -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, value.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// A mall service that answers the hourly sales with JSON nested far deeper
// than any reply may carry: the running program answers with an empty
// result instead of writing the answer back into its reply, and stays up.
TEST_F(Program, DeeplyNestedMallAnswerGivesAnEmptyResult) {
  vontrel::testing::FakeMallServices fake;
  fake.tangent_login("tenant-user", "pw-tenant");
  fake.sales_hourly_reply(vontrel::testing::FakeReply{
      .status = 200, .content_type = "application/json", .body = std::string(200000, '[') + std::string(200000, ']')});
  const fs::path shop = root / "shop";
  fs::create_directories(shop);
  fs::copy_file(VONTREL_BLANK_DATABASE, shop / "vontrel-0001.sqlite");
  setting_insert(shop / "vontrel-0001.sqlite", "g_tenantTangentSunwayUrl",
                 fake.base_url(vontrel::testing::tangent_sunway_host));
  setting_insert(shop / "vontrel-0001.sqlite", "g_tenantCaFile", fake.ca_file());

  pid_t pid = start({shop.string()}, "mall");
  auto ready = wait_report("mall", "ready");
  ASSERT_TRUE(ready) << read_file(root / "mall.log");
  const Json& port_result = (*ready)["results"][2];
  ASSERT_TRUE(port_result["ok"].get<bool>()) << port_result.dump();
  const int port = std::stoi(port_result["value"].get<std::string>());
  const std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
  const std::string token = read_file(root / "run" / "vontrel" / ("api-token-" + key));
  ASSERT_FALSE(token.empty());

  const std::string body =
      Json{{"reportType", "Tangent 360"},   {"tenantId", "50100902"},
           {"userId", "tenant-user"},       {"password", "pw-tenant"},
           {"mall", "Sunway Pyramid Mall"}, {"salesData", {{"date", "2024-05-01"}, {"hour", "13"}}}}
          .dump();
  const std::string answer = http_exchange(
      port, "POST /tenant_submit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: application/json\r\nx-vontrel-token: " + token +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer << read_file(root / "mall.log");
  const Json reply = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  EXPECT_EQ(reply, (Json{{"ok", true},
                         {"message", "Submitted hour 13 batch 202405011300"},
                         {"batchId", "202405011300"},
                         {"batchIds", Json::array({"202405011300"})},
                         {"result", Json::object()}}));
  EXPECT_EQ(fake.calls().size(), 2u);
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
  EXPECT_EQ(http_status(port, "/health"), "HTTP/1.1 200 OK");
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << read_file(root / "mall.log");
}

// The e-invoice routes of the running program against MyInvois played on
// loopback: the program keeps MyInvois host names in its settings and
// reaches the fake through its connect-to setting.
class EinvoiceProgram : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    if (IsSkipped()) return;
    fake.accept_credentials(client_id, client_secret);
    // A silent MyInvois ends in a moment instead of after the real time-outs.
    extra_env.push_back("VONTREL_TEST_MYINVOIS_TIMEOUT_MS=1500");
    // The shop's database as a new installation has it, with the MyInvois
    // settings pointed at the fake.
    shop = root / "shop";
    const fs::path database = shop / "vontrel-0001.sqlite";
    fs::create_directories(shop);
    fs::copy_file(VONTREL_BLANK_DATABASE, database);
    std::string connect_to;
    for (const std::string& entry : fake.connect_to()) connect_to += (connect_to.empty() ? "" : ",") + entry;
    setting_store(database, "g_einvApiHostProduction",
                  std::string("[") + vontrel::testing::myinvois_production_host + "]");
    setting_store(database, "g_einvApiHostSandbox", std::string("[") + vontrel::testing::myinvois_sandbox_host + "]");
    setting_store(database, "g_einvCaFile", "[" + fake.ca_file() + "]");
    setting_store(database, "g_einvConnectTo", "[" + connect_to + "]");
    const std::pair<const char*, const char*> web_hosts[] = {
        {"g_einvPortalHostProduction", vontrel::testing::myinvois_portal_host},
        {"g_einvPortalHostSandbox", vontrel::testing::myinvois_portal_sandbox_host},
        {"g_einvTaxpayerPortalHostProduction", vontrel::testing::taxpayer_portal_host},
        {"g_einvTaxpayerPortalHostSandbox", vontrel::testing::taxpayer_portal_sandbox_host},
    };
    for (const auto& [key, host] : web_hosts) setting_store(database, key, std::string("[") + host + "]");

    start({shop.string()}, "einvoice");
    auto ready = wait_report("einvoice", "ready");
    ASSERT_TRUE(ready) << read_file(root / "einvoice.log");
    const Json& port_result = (*ready)["results"][2];
    ASSERT_TRUE(port_result["ok"].get<bool>()) << port_result.dump();
    port = std::stoi(port_result["value"].get<std::string>());
    std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
    token = read_file(root / "run" / "vontrel" / ("api-token-" + key));
    ASSERT_FALSE(token.empty());
  }

  // The status line and the JSON body of POST path.
  std::pair<std::string, Json> post(const std::string& path, const Json& body) {
    const std::string text = body.dump();
    std::string answer = http_exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                 "\r\nContent-Type: application/json\r\nx-vontrel-token: " + token +
                                                 "\r\nContent-Length: " + std::to_string(text.size()) +
                                                 "\r\nConnection: close\r\n\r\n" + text);
    const std::size_t end = answer.find("\r\n\r\n");
    Json reply = Json::parse(end == std::string::npos ? "" : answer.substr(end + 4), nullptr, false);
    return {status_line(answer), reply};
  }

  Json with_credentials(Json body) {
    body["irbmClientId"] = client_id;
    body["irbmClientSecret"] = client_secret;
    return body;
  }

  const std::string client_id = "shop-client-0001";
  const std::string client_secret = "s3cret-of-the-shop";
  vontrel::testing::FakeMyInvois fake;
  fs::path shop;
  int port = 0;
  std::string token;
};

// The viewer's path on the program for `url`, every byte but letters,
// digits, "-", "_" and "." percent-encoded.
std::string viewer_path(const std::string& url) {
  std::string encoded;
  for (unsigned char c : url) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
      encoded += static_cast<char>(c);
    else
      vontrel::shared::hex_append(encoded += '%', c, vontrel::shared::HexCase::upper);
  }
  return "/einvoice-view?url=" + encoded;
}

// The viewer is loaded as a page or a frame: no token is sent.
TEST_F(EinvoiceProgram, DocumentViewer) {
  using vontrel::testing::FakeReply;
  auto view = [&](const std::string& url) {
    return http_exchange(port, "GET " + viewer_path(url) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nConnection: close\r\n\r\n");
  };
  fake.share_summary("U1", "L1", FakeReply{200, "application/json", R"({"supplierName":"Kedai Ali"})"});
  struct ShareCase {
    const char* host;
    const char* api_host;
  };
  const ShareCase shares[] = {
      {vontrel::testing::myinvois_portal_host, vontrel::testing::myinvois_production_host},
      {vontrel::testing::myinvois_portal_sandbox_host, vontrel::testing::myinvois_sandbox_host},
      {vontrel::testing::taxpayer_portal_host, vontrel::testing::myinvois_production_host},
      {vontrel::testing::taxpayer_portal_sandbox_host, vontrel::testing::myinvois_production_host},
  };
  for (const auto& c : shares) {
    const std::string answer = view(std::string(" https://") + c.host + "/U1/share/L1 ");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << c.host << answer;
    EXPECT_NE(vontrel::shared::ascii_lower(answer).find("cache-control: no-store"), std::string::npos) << c.host;
    EXPECT_NE(answer.find("Kedai Ali"), std::string::npos) << c.host;
    const auto calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().host, c.api_host);
    EXPECT_EQ(calls.back().path, "/admin/api/v1/public/documents/U1/share/L1");
  }
  const std::string missing = view("https://portal.myinvois.test/U9/share/L9");
  EXPECT_EQ(status_line(missing), "HTTP/1.1 502 Bad Gateway");
  EXPECT_NE(missing.find("LHDN could not return this validated e-invoice (HTTP 404)."), std::string::npos);

  fake.web_page(vontrel::testing::myinvois_portal_host, "/caps", FakeReply{200, "text/html", "<HEAD></HEAD>"});
  const std::string caps = view("https://portal.myinvois.test/caps");
  EXPECT_EQ(status_line(caps), "HTTP/1.1 200 OK");
  EXPECT_NE(caps.find("<HEAD><base href=\"https://portal.myinvois.test/\"><script>"), std::string::npos) << caps;
  EXPECT_EQ(status_line(view("https://portal.myinvois.test/nowhere")), "HTTP/1.1 404 Not Found");

  FakeReply away{302, "text/html", ""};
  away.headers.emplace_back("Location", "https://elsewhere.test/steal");
  fake.web_page(vontrel::testing::myinvois_portal_host, "/away", away);
  const std::string refused = view("https://portal.myinvois.test/away");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 502 Bad Gateway");
  EXPECT_NE(refused.find("Viewer load failed: Redirect refused: https://elsewhere.test/steal"), std::string::npos);
  for (const auto& call : fake.calls()) EXPECT_NE(call.host, vontrel::testing::elsewhere_host);

  const std::string outside = view("https://elsewhere.test/x");
  EXPECT_EQ(status_line(outside), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(outside.find("Only LHDN MyInvois share URLs can be viewed here."), std::string::npos);
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});
}

// The viewer's address on the running program.
std::string viewer_address(int port, const std::string& url) {
  return "http://127.0.0.1:" + std::to_string(port) + viewer_path(url);
}

// Headless Chromium on a page of the running program. It resolves no name
// but the loopback address, so whatever it fetches comes from the program.
vontrel::platform::ProcessOutcome chromium(const fs::path& profile, std::vector<std::string> arguments) {
  vontrel::platform::ProcessSpec browser{
      "/usr/bin/chromium",
      {"--headless", "--no-sandbox", "--disable-background-networking", "--disable-gpu", "--no-first-run",
       "--hide-scrollbars", "--force-color-profile=srgb", "--force-device-scale-factor=1",
       "--user-data-dir=" + profile.string(), "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"}};
  browser.arguments.insert(browser.arguments.end(), arguments.begin(), arguments.end());
  // Its configuration folder, where its crash handler keeps a database, is
  // the test's, never the home of the machine's user.
  browser.environment = {{"XDG_CONFIG_HOME", (profile / "config").string()}};
  browser.output = vontrel::platform::Stream::pipe;
  auto outcome = vontrel::platform::run_process(browser, {}, 120s);
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message);
  if (!outcome) return {};
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_FALSE(outcome->timed_out);
  return *outcome;
}

// What ImageMagick reads in a screenshot: its size and its distinct colours
// as #RRGGBB.
struct Picture {
  std::string size;
  std::vector<std::string> colours;
  bool has(const std::string& colour) const {
    return std::find(colours.begin(), colours.end(), colour) != colours.end();
  }
};

Picture picture_of(const fs::path& png) {
  Picture picture;
  auto size = vontrel::platform::run_process({"/usr/bin/identify",
                                              {"-format", "%wx%h", png.string()},
                                              vontrel::platform::Stream::null,
                                              vontrel::platform::Stream::pipe});
  EXPECT_TRUE(size && size->exit_code == 0) << png;
  if (size) picture.size = size->output;
  auto colours =
      vontrel::platform::run_process({"/usr/bin/convert",
                                      {png.string(), "-alpha", "off", "-unique-colors", "-depth", "8", "txt:-"},
                                      vontrel::platform::Stream::null,
                                      vontrel::platform::Stream::pipe});
  EXPECT_TRUE(colours && colours->exit_code == 0) << png;
  if (!colours) return picture;
  std::istringstream lines(colours->output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t hash = line.find('#');
    if (line.starts_with("#") || hash == std::string::npos) continue;
    picture.colours.push_back(line.substr(hash, 7));
  }
  return picture;
}

// A share link's page as the web view shows it: wide, the status in green
// and the login box in the portal's blue; narrow, the header's actions and
// with them the login box are gone.
TEST_F(EinvoiceProgram, ChromiumShowsTheDocumentPageAtBothWidths) {
  fake.share_summary(
      "U1", "L1",
      vontrel::testing::FakeReply{200, "application/json", R"({"supplierName":"Kedai Ali","status":"Valid"})"});
  const std::string page = viewer_address(port, "https://portal.myinvois.test/U1/share/L1");
  struct Width {
    int pixels;
    bool login_box;
  };
  for (const Width& width : {Width{1280, true}, Width{500, false}}) {
    SCOPED_TRACE(width.pixels);
    const fs::path shot = root / ("share-" + std::to_string(width.pixels) + ".png");
    chromium(root / "chromium-profile",
             {"--window-size=" + std::to_string(width.pixels) + ",900", "--screenshot=" + shot.string(), page});
    ASSERT_TRUE(fs::exists(shot));
    const Picture picture = picture_of(shot);
    EXPECT_EQ(picture.size, std::to_string(width.pixels) + "x900");
    // Not a blank page: white, text shades and the colours of the page.
    EXPECT_GT(picture.colours.size(), 20u);
    EXPECT_TRUE(picture.has("#52D976"));
    EXPECT_EQ(picture.has("#2E3192"), width.login_box);
  }
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});
}

// A passed-on page's frames: the one on an accepted host, and one its
// script adds later, are loaded through the program; the other stays.
TEST_F(EinvoiceProgram, ChromiumSeesOnlyAcceptedFramesRewritten) {
  using vontrel::testing::FakeReply;
  fake.web_page(vontrel::testing::myinvois_portal_host, "/frames",
                FakeReply{200, "text/html",
                          "<html><head><title>frames</title></head><body>"
                          "<iframe id=\"inside\" src=\"https://portal.myinvois.test/inner\"></iframe>"
                          "<iframe id=\"outside\" src=\"https://elsewhere.test/x\"></iframe>"
                          "<script>setTimeout(function(){var f=document.createElement('iframe');f.id='later';"
                          "f.src='/later';document.body.appendChild(f);},100);</script></body></html>"});
  fake.web_page(vontrel::testing::myinvois_portal_host, "/inner", FakeReply{200, "text/html", "<p>inner</p>"});
  fake.web_page(vontrel::testing::myinvois_portal_host, "/later", FakeReply{200, "text/html", "<p>later</p>"});
  const auto outcome = chromium(
      root / "chromium-profile",
      {"--virtual-time-budget=5000", "--dump-dom", viewer_address(port, "https://portal.myinvois.test/frames")});
  const std::string& dom = outcome.output;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(dom.find("<iframe id=\"inside\" src=\"" + origin +
                     "/einvoice-view?url=https%3A%2F%2Fportal.myinvois.test%2Finner\"></iframe>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<iframe id=\"outside\" src=\"https://elsewhere.test/x\"></iframe>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<iframe id=\"later\" src=\"" + origin +
                     "/einvoice-view?url=https%3A%2F%2Fportal.myinvois.test%2Flater\"></iframe>"),
            std::string::npos)
      << dom;
  // The rewritten frames were fetched by the program; nothing went elsewhere.
  std::vector<std::string> portal_paths;
  for (const auto& call : fake.calls()) {
    EXPECT_NE(call.host, vontrel::testing::elsewhere_host);
    if (call.host == vontrel::testing::myinvois_portal_host) portal_paths.push_back(call.path);
  }
  for (const char* path : {"/frames", "/inner", "/later"}) {
    EXPECT_NE(std::find(portal_paths.begin(), portal_paths.end(), path), portal_paths.end()) << path;
  }
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});
}

TEST_F(EinvoiceProgram, CredentialsCheck) {
  struct Case {
    const char* name;
    Json body;
    Json reply;
    std::size_t token_requests;
    const char* host;
  };
  const Case cases[] = {
      {"authorised on the sandbox",
       with_credentials({}),
       {{"ok", true}, {"message", "This IRBM Client ID is Authorised."}},
       1,
       vontrel::testing::myinvois_sandbox_host},
      {"mode 2 is production",
       with_credentials({{"einvoiceMode", "2"}}),
       {{"ok", true}, {"message", "This IRBM Client ID is Authorised."}},
       1,
       vontrel::testing::myinvois_production_host},
      {"mode 1 is the sandbox",
       with_credentials({{"einvoiceMode", 1}}),
       {{"ok", true}, {"message", "This IRBM Client ID is Authorised."}},
       1,
       vontrel::testing::myinvois_sandbox_host},
      {"refused",
       {{"irbmClientId", client_id}, {"irbmClientSecret", "wrong"}},
       {{"ok", false}, {"error", "Invalid Client ID or Client Secret: invalid_client"}},
       1,
       vontrel::testing::myinvois_sandbox_host},
      {"blank id",
       {{"irbmClientId", "  "}, {"irbmClientSecret", ""}},
       {{"ok", false}, {"error", "Please fill in Client ID."}},
       0,
       ""},
      {"blank secret",
       {{"irbmClientId", client_id}, {"irbmClientSecret", " \t"}},
       {{"ok", false}, {"error", "Please fill in Client Secret."}},
       0,
       ""},
  };
  for (const Case& c : cases) {
    const std::size_t before = fake.calls().size();
    auto [status, reply] = post("/check_einv_credentials", c.body);
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << c.name;
    EXPECT_EQ(reply.dump(), c.reply.dump()) << c.name;
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size() - before, c.token_requests) << c.name;
    if (c.token_requests == 1) {
      EXPECT_EQ(calls.back().host, c.host) << c.name;
    }
  }
  EXPECT_EQ(fake.token_requests(), 4u);
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});
}

TEST_F(EinvoiceProgram, TaxpayerLookup) {
  using vontrel::testing::FakeReply;
  const std::string uuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  const Json validate = with_credentials(
      {{"action", "validate"}, {"idType", "nric"}, {"idValue", "900101-01-1234"}, {"tin", "IG12345678"}});
  const Json search = with_credentials({{"action", "search"}, {"idType", "BRN"}, {"idValue", "2019 0123"}});
  const Json qr = with_credentials({{"action", "qr"}, {"qrCodeText", uuid}});
  const Json qr_base64 =
      with_credentials({{"action", "qr"}, {"qrCodeText", "MEExQjJDM0QtNEU1Ri02Nzg5LUFCQ0QtRUYwMTIzNDU2Nzg5"}});
  const Json taxpayer = {{"tin", "C2584563200"},
                         {"name", "KEDAI RUNCIT CONTOH SDN. BHD."},
                         {"idType", "BRN"},
                         {"idNumber", "201901234567"}};
  auto answer = [](unsigned status, std::string body) {
    return FakeReply{status, "application/json", std::move(body)};
  };
  auto refusal = [](const std::string& error) { return Json{{"ok", false}, {"error", error}}; };
  const std::string failed = "MyInvois taxpayer lookup failed (HTTP {}). Please check the supplied details and IRBM "
                             "credentials.";
  auto failed_with = [&](int status) {
    std::string text = failed;
    return refusal(text.replace(text.find("{}"), 2, std::to_string(status)));
  };

  struct Case {
    const char* name;
    Json body;
    std::optional<FakeReply> myinvois;
    Json reply;
    // The GET MyInvois saw; a word names the action whose GET is not
    // compared again; empty: no call at all.
    const char* target;
  };
  const Case cases[] = {
      {"validate",
       validate,
       std::nullopt,
       {{"ok", true}, {"valid", true}},
       "/api/v1.0/taxpayer/validate/IG12345678?idType=NRIC&idValue=900101-01-1234"},
      {"search",
       search,
       std::nullopt,
       {{"ok", true}, {"tin", "C2584563200"}},
       "/api/v1.0/taxpayer/search/tin?idType=BRN&idValue=2019+0123"},
      {"qr",
       qr,
       std::nullopt,
       {{"ok", true}, {"taxpayer", taxpayer}},
       "/api/v1.0/taxpayers/qrcodeinfo/0A1B2C3D-4E5F-6789-ABCD-EF0123456789"},
      {"qr in Base64",
       qr_base64,
       std::nullopt,
       {{"ok", true}, {"taxpayer", taxpayer}},
       "/api/v1.0/taxpayers/qrcodeinfo/0A1B2C3D-4E5F-6789-ABCD-EF0123456789"},
      {"search keeps the TIN as sent",
       search,
       answer(200, R"({"tin":" C1 "})"),
       {{"ok", true}, {"tin", " C1 "}},
       "/api/v1.0/taxpayer/search/tin?idType=BRN&idValue=2019+0123"},
      {"qr not found", qr, answer(404, ""), refusal("Taxpayer QR code was not found."), "qr"},
      {"validate not found", validate, answer(404, ""), refusal("TIN number is invalid for this ID number."),
       "validate"},
      {"search not found", search, answer(404, ""), refusal("No TIN was found for this ID number."), "search"},
      {"limit", search, answer(429, ""), refusal("MyInvois request limit reached. Please wait before trying again."),
       "search"},
      {"204 is no success", validate, answer(204, ""), failed_with(204), "validate"},
      {"400", search, answer(400, R"({"error":"bad"})"), failed_with(400), "search"},
      {"500", qr, answer(500, "oops"), failed_with(500), "qr"},
      {"not JSON", search, answer(200, "<html/>"), refusal("MyInvois returned an invalid taxpayer response."),
       "search"},
      {"blank TIN", search, answer(200, R"({"tin":"   "})"), refusal("MyInvois returned no TIN."), "search"},
      {"TIN not text", qr, answer(200, R"({"tin":12})"), refusal("MyInvois returned no TIN."), "qr"},
      {"no credentials",
       {{"action", "search"}, {"idType", "BRN"}, {"idValue", "1"}},
       std::nullopt,
       refusal("Please configure the IRBM Client ID and Client Secret in E-Invoice Settings."),
       ""},
      {"bad action without credentials", {{"action", "lookup"}}, std::nullopt, refusal("Invalid taxpayer action."), ""},
      {"bad QR text", with_credentials({{"action", "qr"}, {"qrCodeText", "0A1B2C3D4E5F"}}), std::nullopt,
       refusal("Invalid taxpayer QR code text. Scan or paste the MyInvois taxpayer QR code."), ""},
      {"no ID type", with_credentials({{"action", "search"}, {"idValue", "1"}}), std::nullopt,
       refusal("Please select an ID type."), ""},
      {"no ID number", with_credentials({{"action", "search"}, {"idType", "ARMY"}, {"idValue", 12}}), std::nullopt,
       refusal("Please fill in the ID number."), ""},
      {"bad TIN", with_credentials({{"action", "validate"}, {"idType", "ARMY"}, {"idValue", "1"}, {"tin", "IG-1"}}),
       std::nullopt, refusal("Please fill in a valid TIN."), ""},
  };
  for (const Case& c : cases) {
    fake.taxpayer_reply(c.myinvois);
    const std::size_t calls_before = fake.calls().size();
    const std::size_t tokens_before = fake.token_requests();
    auto [status, reply] = post("/taxpayer_lookup", c.body);
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << c.name;
    EXPECT_EQ(reply.dump(), c.reply.dump()) << c.name;
    const auto calls = fake.calls();
    if (std::string_view(c.target).empty()) {
      EXPECT_EQ(calls.size(), calls_before) << c.name;
      continue;
    }
    // One token request, then one GET with that token.
    EXPECT_EQ(fake.token_requests() - tokens_before, 1u) << c.name;
    ASSERT_EQ(calls.size() - calls_before, 2u) << c.name;
    const auto& get = calls.back();
    EXPECT_EQ(get.method, "GET") << c.name;
    EXPECT_EQ(get.host, vontrel::testing::myinvois_sandbox_host) << c.name;
    EXPECT_EQ(get.authorization, "Bearer " + fake.issued_token()) << c.name;
    const std::string target = get.query.empty() ? get.path : get.path + "?" + get.query;
    if (std::string_view(c.target).starts_with("/")) {
      EXPECT_EQ(target, c.target) << c.name;
    }
  }
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});

  // Production for mode "2", over the production host.
  Json production = search;
  production["einvoiceMode"] = " 2 ";
  fake.taxpayer_reply(std::nullopt);
  EXPECT_EQ(post("/taxpayer_lookup", production).second.dump(), R"({"ok":true,"tin":"C2584563200"})");
  EXPECT_EQ(fake.calls().back().host, vontrel::testing::myinvois_production_host);
}

TEST_F(EinvoiceProgram, SilentMyInvoisAndTheLog) {
  using vontrel::testing::FakeReply;
  const std::string request_failed = "LHDN token request failed: ";
  fake.token_reply(FakeReply{200, "application/json", "", true});
  auto [status, checked] = post("/check_einv_credentials", with_credentials({}));
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_TRUE(checked["error"].get<std::string>().starts_with("Invalid Client ID or Client Secret: " + request_failed))
      << checked.dump();
  const Json search = with_credentials({{"action", "search"}, {"idType", "BRN"}, {"idValue", "1"}});
  Json looked_up = post("/taxpayer_lookup", search).second;
  EXPECT_TRUE(looked_up["error"].get<std::string>().starts_with(request_failed)) << looked_up.dump();

  // A token, then a GET that never ends.
  fake.token_reply(std::nullopt);
  fake.taxpayer_reply(FakeReply{200, "application/json", "", true});
  EXPECT_EQ(post("/taxpayer_lookup", search).second.dump(),
            R"({"ok":false,"error":"Cannot connect to MyInvois. Please try again."})");
  EXPECT_EQ(fake.token_requests(), 3u);

  // Neither the secret nor a token reaches the program's log.
  const std::string log = read_file(root / "einvoice.log");
  EXPECT_EQ(log.find(client_secret), std::string::npos) << log;
  EXPECT_EQ(log.find(fake.issued_token()), std::string::npos) << log;
}

}  // namespace

// The previous-version imports called by the page over the running
// program's bridge, on an old file the Firebird server holds; the program
// takes the server's password from the shop database's settings. It names
// the file alone, so it attaches on Firebird's default port.
// It reaches the Firebird peer of the machine, so it stays on the
// machine's network.
class V5ImportProgram : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    if (IsSkipped()) return;
    VONTREL_REQUIRE_FIREBIRD_ON_DEFAULT_PORT();
    auto created = vontrel::testing::FirebirdTestDatabase::create({"v5_database.sql", "pos_data_sets.sql"});
    ASSERT_TRUE(created) << created.error().message;
    old_file.emplace(std::move(*created));
    shop = root / "shop";
    fs::create_directories(shop);
    const fs::path database = shop / "vontrel-0001.sqlite";
    fs::copy_file(VONTREL_BLANK_DATABASE, database);
    setting_insert(database, "g_v5DatabasePassword", "[" + vontrel::testing::firebird_test_password() + "]");
  }

  std::optional<vontrel::testing::FirebirdTestDatabase> old_file;
  fs::path shop;
};

TEST_F(V5ImportProgram, EachImportOverTheBridge) {
  const std::string path = old_file->path();
  const std::vector<std::pair<std::string, std::vector<std::string>>> imports = {
      {"import_settings_v5", {"status", "dbPath", "sourceTable", "count", "rows"}},
      {"import_einvoice_settings_v5", {"status", "dbPath", "sourceTable", "count", "rows"}},
      {"import_member_settings_v5", {"status", "dbPath", "sourceTable", "count", "rows", "memberPriceTags"}},
      {"import_numbering_v5", {"status", "dbPath", "count", "rows"}},
      {"import_payment_types_v5", {"status", "dbPath", "count", "rows"}},
      {"import_users_v5", {"status", "dbPath", "count", "rows"}},
      {"import_mixnmatch_v5", {"status", "count", "tables", "dbPath"}},
      {"import_groupdisc_v5", {"status", "count", "tables", "dbPath"}},
      {"import_buy1free1_v5", {"status", "count", "sourceTables", "tables", "dbPath"}},
      {"import_touch_panel_v5", {"status", "count", "productCount", "sourceTables", "tables", "dbPath"}},
      {"import_on_hold_v5", {"status", "tables"}},
      {"import_cash_sales_v5", {"status", "tables"}},
      {"import_scale_items_v5", {"status", "dbPath", "count", "rows"}},
  };
  Json names = Json::array();
  for (const auto& entry : imports) names.push_back(entry.first);
  // The page calls every import with blanks around the path, then the array
  // form of `req` and a refused file name.
  std::ofstream(root / "hook.js") << "(function () {\n"
                                     "  if (location.protocol !== 'vontrel:') return;\n"
                                     "  var path = "
                                  << Json(path).dump()
                                  << ";\n"
                                     "  var names = "
                                  << names.dump()
                                  << ";\n"
                                     R"JS(
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  window.addEventListener('load', function () {
    var b = window.__VONTREL__;
    var calls = names.map(function (n) { return settle(b.invoke(n, { req: { dbPath: '  ' + path + ' ' } })); });
    calls.push(settle(b.invoke('import_numbering_v5', { req: [path] })));
    calls.push(settle(b.invoke('import_numbering_v5', { req: { dbPath: path + '.bak' } })));
    Promise.all(calls).then(function (r) { post({ kind: 'v5', results: r }); });
  });
})();
)JS";
  start({shop.string()}, "v5");
  auto report = wait_report("v5", "v5");
  ASSERT_TRUE(report) << read_file(root / "v5.log");
  const Json& results = (*report)["results"];
  ASSERT_EQ(results.size(), imports.size() + 2);
  for (std::size_t i = 0; i < imports.size(); ++i) {
    SCOPED_TRACE(imports[i].first);
    ASSERT_TRUE(results[i]["ok"].get<bool>()) << results[i].dump();
    const Json& value = results[i]["value"];
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, imports[i].second);
    EXPECT_EQ(value["status"], "OK");
    if (value.contains("dbPath")) {
      EXPECT_EQ(value["dbPath"], path);
    }
  }
  const Json numbering =
      Json::parse(R"({"status":"OK","dbPath":)" + Json(path).dump() +
                  R"(,"count":3,"rows":[{"TYPENO":3,"NEXTNO":7,"TYPE":"CN","NYEAR":2025,"NMONTH":1},)"
                  R"({"TYPENO":1,"NEXTNO":101,"TYPE":"CS","NYEAR":2024,"NMONTH":12},)"
                  R"({"TYPENO":2,"NEXTNO":15,"TYPE":"CS","NYEAR":2025,"NMONTH":1}]})");
  EXPECT_EQ(results[3]["value"], numbering);
  EXPECT_EQ(results[imports.size()], (Json{{"ok", true}, {"value", numbering}}));
  EXPECT_EQ(results[imports.size() + 1],
            (Json{{"ok", false}, {"error", "Select a Firebird database file (.fdb or .gdb)"}}));
  EXPECT_EQ(results[9]["value"]["productCount"], 40);
  EXPECT_EQ(results[11]["value"]["tables"]["cb_dt"].size(), 2u);
}

// The display goes away under the program (the X server ends, as at a
// logout): it ends with status 0 and takes its token file and its socket
// with it.
TEST_F(Program, TheDisplayGoingAwayRemovesTheTokenFileAndTheSocket) {
  TwoMonitorDisplay x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  const fs::path shop = root / "shop";
  std::optional<RunningApi> api;
  {
    vontrel::testing::ScopedEnvironment display("DISPLAY", x.name);
    api = start_with_api(shop, "display");
  }
  ASSERT_TRUE(api) << read_file(root / "display.log");
  const std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
  const fs::path token_file = root / "run" / "vontrel" / ("api-token-" + key);
  const fs::path socket_file = root / "run" / "vontrel" / (key + ".sock");
  ASSERT_TRUE(fs::exists(token_file));
  ASSERT_TRUE(fs::exists(socket_file));
  x.end();
  EXPECT_EQ(wait_exit(api->pid), 0) << read_file(root / "display.log");
  EXPECT_FALSE(fs::exists(token_file));
  EXPECT_FALSE(fs::exists(socket_file));
}

// A stop signal with postings in flight: the program stops taking requests,
// lets the three postings finish (or answers them), never crashes, exits 0
// and removes the token file and the socket; each bill is on the server
// whole or not at all. It reaches the machine's Firebird peer, so it stays
// on the machine's network.
// The program started with the machine's Firebird peer, and what its
// accounting calls are sent and left there.
class ProgramPosting : public Program {
 protected:
  // A database of the posting's fixture on the machine's Firebird peer, and
  // the connection that watches it.
  void posting_database_open() {
    auto made = vontrel::testing::FirebirdTestDatabase::create(
        vontrel::accounting::bill_posting_routes::test::posting_run_fixture);
    ASSERT_TRUE(made) << made.error().message;
    database.emplace(std::move(*made));
    auto watching = vontrel::accounting::ardenoacc_connect(database->settings());
    ASSERT_TRUE(watching) << watching.error().message;
    monitor.emplace(std::move(*watching));
  }
  std::optional<vontrel::testing::FirebirdTestDatabase> database;
  std::optional<vontrel::accounting::Connection> monitor;

  // The headers that send a posting to this database.
  static std::string accounting_headers(const vontrel::accounting::AccountingDbSettings& settings) {
    const std::size_t colon = settings.database.find(':');
    EXPECT_NE(colon, std::string::npos) << settings.database;
    return "x-ardenoacc-db-in: 2\r\nx-ardenoacc-server-ip: " + settings.database.substr(0, colon) +
           "\r\nx-ardenoacc-db-filename: " + settings.database.substr(colon + 1) +
           "\r\nx-ardenoacc-fb-user: " + settings.user + "\r\nx-ardenoacc-fb-password: " + settings.password + "\r\n";
  }

  // A whole /post_bill request of the bill, its connection closed after.
  static std::string posting_request(const RunningApi& api, const std::string& accounting, const Json& bill) {
    return call_request(api, accounting, "/post_bill", bill);
  }
  // A whole POST request to `path`, its connection closed after.
  static std::string call_request(const RunningApi& api, const std::string& accounting, const std::string& path,
                                  const Json& body_json) {
    const std::string body = body_json.dump();
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port) +
           "\r\nx-vontrel-token: " + api.token + "\r\n" + accounting +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  // One number the statement selects, the monitoring tables read afresh in
  // a transaction of its own.
  static std::optional<std::int64_t> monitored(vontrel::accounting::Connection& monitor, const std::string& sql) {
    vontrel::accounting::TransactionOptions fresh;
    fresh.isolation = vontrel::accounting::TransactionOptions::Isolation::read_committed_record_version;
    fresh.fresh_context = true;
    auto look = vontrel::accounting::Transaction::begin(monitor, fresh);
    if (!look) return std::nullopt;
    auto row = monitor.query_one(sql);
    (void)look->rollback(false);
    if (!row || !*row || (**row)[0].value.integer() == nullptr) return std::nullopt;
    return *(**row)[0].value.integer();
  }

  // How many headers and lines of the bill the database holds.
  static std::pair<std::int64_t, std::int64_t> bill_rows(vontrel::accounting::Connection& monitor,
                                                         const std::string& bill) {
    const std::vector<vontrel::accounting::SqlParam> bill_no{vontrel::accounting::SqlParam(bill)};
    auto header = monitor.query_one("SELECT COUNT(*) FROM SL_CS WHERE DOCNO = ?", bill_no);
    auto details = monitor.query_one(
        "SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY = D.DOCKEY WHERE H.DOCNO = ?", bill_no);
    EXPECT_TRUE(header && *header && details && *details);
    if (!header || !*header || !details || !*details) return {-1, -1};
    return {*(**header)[0].value.integer(), *(**details)[0].value.integer()};
  }

  // The run's token file and socket of the folder are gone.
  void expect_run_files_gone(const fs::path& shop, const std::string& name) {
    const std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
    EXPECT_FALSE(fs::exists(root / "run" / "vontrel" / ("api-token-" + key))) << name;
    EXPECT_FALSE(fs::exists(root / "run" / "vontrel" / (key + ".sock"))) << name;
  }
};

class StopWithPostings : public ProgramPosting, public ::testing::WithParamInterface<int> {};

// 200 lines: the posting runs long enough to be caught by the signal.
Json long_bill(const std::string& number) {
  using namespace vontrel::accounting::bill_posting_routes::test;
  Json lines = Json::array();
  double amount = 0;
  for (int line = 0; line < 200; ++line) {
    lines.push_back(line % 2 == 0 ? bill_line("A100", 1, 2.5) : bill_line("B200", 1, 3.1));
    amount += lines.back()["amount"].get<double>();
  }
  return bill_body(number, std::move(lines), Json::array({bill_payment("CASH", "", amount)}));
}

TEST_P(StopWithPostings, EachStopLetsThePostingsEndWholeOrAbsentAndEndsClean) {
  const int signal = GetParam();
  ASSERT_NO_FATAL_FAILURE(posting_database_open());
  const vontrel::accounting::AccountingDbSettings& settings = database->settings();
  const std::string accounting = accounting_headers(settings);
  const char* rounds_setting = std::getenv("VONTREL_STOP_ROUNDS");
  const int rounds = rounds_setting != nullptr ? std::atoi(rounds_setting) : 2;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "stop-" + std::to_string(signal) + "-" + std::to_string(round);
    const fs::path shop = root / name;
    auto api = start_with_api(shop, name);
    ASSERT_TRUE(api) << read_file(root / (name + ".log"));
    std::vector<std::future<std::string>> postings;
    std::vector<std::string> bills;
    for (int posting = 0; posting < 3; ++posting) {
      bills.push_back("S" + std::to_string(signal) + "-" + std::to_string(round) + "-" + std::to_string(posting));
      const std::string request = posting_request(*api, accounting, long_bill(bills.back()));
      postings.push_back(
          std::async(std::launch::async, [port = api->port, request] { return http_exchange(port, request); }));
    }
    // In flight: the program has attached for each of them that it has not
    // answered yet.
    bool attached = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         !attached && std::chrono::steady_clock::now() < deadline;) {
      auto attachments = monitored(
          *monitor, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = " + std::to_string(api->pid));
      ASSERT_TRUE(attachments);
      std::int64_t answered = 0;
      for (auto& posting : postings) answered += posting.wait_for(0s) == std::future_status::ready ? 1 : 0;
      // Each posting has reached the program: attached, or answered already.
      attached = *attachments + answered >= 3;
      if (!attached) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(attached) << read_file(root / (name + ".log"));
    std::size_t in_flight = 0;
    for (auto& posting : postings) in_flight += posting.wait_for(0s) != std::future_status::ready ? 1 : 0;
    EXPECT_GT(in_flight, 0u) << name << ": every posting had ended before the signal";
    ASSERT_EQ(::kill(api->pid, signal), 0);
    EXPECT_EQ(wait_exit(api->pid, 120s), 0) << name << ": " << read_file(root / (name + ".log"));
    expect_run_files_gone(shop, name);
    for (std::size_t posting = 0; posting < postings.size(); ++posting) {
      const std::string answer = postings[posting].get();
      // Answered: a status line, whatever it says.
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << name << " " << bills[posting] << ": " << answer;
      const auto [headers_found, lines_found] = bill_rows(*monitor, bills[posting]);
      EXPECT_TRUE((headers_found == 0 && lines_found == 0) || (headers_found == 1 && lines_found == 200))
          << bills[posting] << ": " << headers_found << " headers, " << lines_found << " lines";
      // On a sound link a posting in flight ends within the stop's limit.
      EXPECT_NE(answer.find("\"status\":\"Posted\""), std::string::npos) << bills[posting] << ": " << answer;
      EXPECT_EQ(headers_found, 1) << bills[posting];
    }
  }
}

// A posting that waits for the accountant's lock (lock waits have no limit)
// outlasts the stop's limit: before the program ends, its caller is told in
// 503 that whether the bill was posted is not known and that posting it
// again is safe. Once the accountant's transaction ends the bill is whole
// or absent.
TEST_P(StopWithPostings, APostingHeldByALockWaitIsToldItsOutcomeIsNotKnown) {
  const int signal = GetParam();
  ASSERT_NO_FATAL_FAILURE(posting_database_open());
  const vontrel::accounting::AccountingDbSettings& settings = database->settings();
  auto accountant = vontrel::accounting::ardenoacc_connect(settings);
  ASSERT_TRUE(accountant) << accountant.error().message;
  auto held = vontrel::accounting::Transaction::begin(*accountant);
  ASSERT_TRUE(held) << held.error().message;
  auto locked = accountant->execute("UPDATE ST_ITEM SET BALSQTY = COALESCE(BALSQTY, 0) WHERE CODE = 'A100'");
  ASSERT_TRUE(locked) << locked.error().message;
  ASSERT_EQ(*locked, 1);

  const std::string name = "held-" + std::to_string(signal);
  const fs::path shop = root / name;
  auto api = start_with_api(shop, name);
  ASSERT_TRUE(api) << read_file(root / (name + ".log"));
  const std::string bill = "H" + std::to_string(signal);
  auto posting = std::async(
      std::launch::async,
      [port = api->port, request = posting_request(*api, accounting_headers(settings), long_bill(bill))] {
        return http_exchange(port, request);
      });
  // The posting's statement runs on the server: it waits for the lock.
  const std::string waiting =
      "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID "
      "WHERE S.MON$STATE = 1 AND A.MON$REMOTE_PID = " +
      std::to_string(api->pid);
  bool waits = false;
  for (auto deadline = std::chrono::steady_clock::now() + 120s;
       !waits && std::chrono::steady_clock::now() < deadline;) {
    auto found = monitored(*monitor, waiting);
    waits = found && *found > 0;
    if (!waits) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(waits) << read_file(root / (name + ".log"));
  ASSERT_EQ(posting.wait_for(0s), std::future_status::timeout) << posting.get();

  ASSERT_EQ(::kill(api->pid, signal), 0);
  // The stop's limit of ten seconds, and eight times that as a loaded
  // machine may add: a stop that waited ten times the limit runs past it.
  ASSERT_EQ(posting.wait_for(10s + 80s), std::future_status::ready) << "the posting was never answered";
  const std::string answer = posting.get();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 503 Service Unavailable") << answer;
  const auto body_at = answer.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos) << answer;
  EXPECT_EQ(Json::parse(answer.substr(body_at + 4), nullptr, false),
            Json({{"status", "error"},
                  {"error_message", "The program stopped before the call ended; whether " + bill +
                                        " was posted is not known; post it again once the program runs again: a "
                                        "second post does not post it twice."}}))
      << answer;
  EXPECT_EQ(wait_exit(api->pid, 120s), 0) << name << ": " << read_file(root / (name + ".log"));
  expect_run_files_gone(shop, name);

  ASSERT_TRUE(held->rollback(false));
  const auto [headers_found, lines_found] = bill_rows(*monitor, bill);
  EXPECT_TRUE((headers_found == 0 && lines_found == 0) || (headers_found == 1 && lines_found == 200))
      << bill << ": " << headers_found << " headers, " << lines_found << " lines";
}

// Each accounting operation of the running program attaches for itself and
// detaches before it answers. Under a login of the test's own: the server
// holds none of the program's attachments once an answer is in, whatever
// the operation and however it ended; the administrator's shutdown gets
// its wait while the shop posts; a password changed on the server refuses
// the next operation.
class OperationAttachments : public ProgramPosting {
 protected:
  void SetUp() override {
    ProgramPosting::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(posting_database_open());
    auto made = vontrel::testing::FirebirdTestLogin::create(*database, "first-password");
    ASSERT_TRUE(made) << made.error().message;
    login.emplace(std::move(*made));
    api = start_with_api(root / "shop", "shop");
    ASSERT_TRUE(api) << read_file(root / "shop.log");
  }

  // The answer to a POST of `body` to `path` under `settings`' login.
  std::string call(const std::string& path, const Json& body,
                   const vontrel::accounting::AccountingDbSettings& settings) const {
    return http_exchange(api->port, call_request(*api, accounting_headers(settings), path, body));
  }

  // The program's attachments the server holds now.
  std::optional<std::int64_t> program_attachments() {
    return monitored(*monitor, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = " +
                                   std::to_string(api->pid) + " AND MON$USER = '" + login->user() + "'");
  }

  static Json small_bill(const std::string& number) {
    using namespace vontrel::accounting::bill_posting_routes::test;
    return bill_body(number, Json::array({bill_line("A100", 2, 2.5)}), Json::array({bill_payment("CASH", "", 5)}));
  }
  static bool posted(const std::string& answer) { return answer.find("\"status\":\"Posted\"") != std::string::npos; }

  std::optional<vontrel::testing::FirebirdTestLogin> login;
  std::optional<RunningApi> api;
};

TEST_F(OperationAttachments, NoneIsLeftOnTheServerOnceAnOperationIsAnswered) {
  Json unknown_customer = small_bill("OA-2");
  unknown_customer["sl_cs"]["code"] = "NOBODY";
  struct Case {
    const char* what;
    const char* path;
    Json body;
    bool succeeds;
  };
  const Case cases[] = {
      {"a posting", "/post_bill", small_bill("OA-1"), true},
      {"a void", "/post_bill", vontrel::accounting::bill_posting_routes::test::as_void(small_bill("OA-1")), true},
      {"a list", "/terms_list", Json::object(), true},
      {"a call the database refuses", "/post_bill", unknown_customer, false},
  };
  for (const Case& c : cases) {
    const std::string answer = call(c.path, c.body, login->settings());
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 ")) << c.what << ": " << answer;
    if (c.path == std::string("/post_bill")) EXPECT_EQ(posted(answer), c.succeeds) << c.what << ": " << answer;
    if (c.path != std::string("/post_bill")) EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << c.what;
    // At once: the answer is sent after the detach.
    EXPECT_EQ(program_attachments(), 0) << c.what;
  }
}

TEST_F(OperationAttachments, APasswordChangedOnTheServerRefusesTheNextOperation) {
  const std::string first = call("/post_bill", small_bill("OA-3"), login->settings());
  ASSERT_TRUE(posted(first)) << first;
  ASSERT_TRUE(login->change_password("second-password"));
  const std::string refused = call("/post_bill", small_bill("OA-4"), login->settings());
  EXPECT_FALSE(posted(refused)) << refused;
  EXPECT_NE(refused.find("Your user name and password are not defined"), std::string::npos) << refused;
  auto changed = login->settings();
  changed.password = "second-password";
  const std::string again = call("/post_bill", small_bill("OA-4"), changed);
  EXPECT_TRUE(posted(again)) << again;
}

TEST_F(OperationAttachments, TheAdministratorsShutdownSucceedsWithinItsWaitWhileTheShopPosts) {
  // The test's own connection would hold the shutdown up as any other.
  monitor.reset();
  std::atomic<bool> stop{false};
  std::mutex answers_lock;
  std::vector<std::string> answers;
  std::thread counter([&] {
    for (int bill = 0; !stop; ++bill) {
      std::string answer = call("/post_bill", small_bill("OA-S-" + std::to_string(bill)), login->settings());
      const std::scoped_lock lock(answers_lock);
      answers.push_back(std::move(answer));
    }
  });
  const auto answered = [&] {
    const std::scoped_lock lock(answers_lock);
    return answers.size();
  };
  const auto gfix = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"-user", "SYSDBA", "-password", vontrel::testing::firebird_test_password(),
                                       database->settings().database});
    return vontrel::testing::run_program("/usr/bin/gfix", arguments);
  };
  // Bounded only so that a counter that never posts fails the test.
  for (auto until = std::chrono::steady_clock::now() + 120s;
       answered() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  // A wait of a minute: the postings under way end well within it, and
  // none starts meanwhile.
  auto shut = gfix({"-shut", "full", "-attach", "60"});
  // The posting answered first after the shutdown may have begun before
  // it; the two after it began once the database was shut down.
  const std::size_t answered_at_shut = answered();
  for (auto until = std::chrono::steady_clock::now() + 120s;
       answered() < answered_at_shut + 3 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  const std::size_t answered_at_online = answered();
  auto online = gfix({"-online"});
  stop = true;
  counter.join();
  ASSERT_TRUE(shut) << shut.error().message;
  EXPECT_EQ(shut->exit_code, 0) << shut->output << shut->errors;
  ASSERT_TRUE(online) << online.error().message;
  EXPECT_EQ(online->exit_code, 0) << online->output << online->errors;
  EXPECT_TRUE(posted(answers.front())) << answers.front();
  ASSERT_GE(answered_at_online, answered_at_shut + 3) << "the counter stopped posting";
  // They were told so in the server's words.
  const std::string shut_down_text = "database " + database->path() + " shutdown";
  for (std::size_t i = answered_at_shut + 1; i < answered_at_online; ++i) {
    EXPECT_FALSE(posted(answers[i])) << answers[i];
    EXPECT_NE(answers[i].find(shut_down_text), std::string::npos) << answers[i];
  }
  // Without a restart, the next posting goes through.
  const std::string after = call("/post_bill", small_bill("OA-AFTER"), login->settings());
  EXPECT_TRUE(posted(after)) << after;
}

// A stop with postings in flight while the accounting server's packets are
// dropped ends within the stop's limit and its slack: the calls are
// answered at the limit and nothing of the server's is waited for after
// them. In a network lab of the test's own (it needs root), where the
// program posts to the lab's server as the host that vanishes, at the
// program's own limits.
TEST_F(ProgramPosting, AStopWithTheServersPacketsDroppedEndsWithinItsLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "the network lab's tests run as root: scripts/check-network-lab runs them";
  auto lab = vontrel::testing::NetworkLab::open(1);
  ASSERT_TRUE(lab) << lab.error().message;
  auto made = (*lab)->database(0, vontrel::accounting::bill_posting_routes::test::posting_run_fixture);
  ASSERT_TRUE(made) << made.error().message;
  database.emplace(std::move(*made));
  auto watching = vontrel::accounting::ardenoacc_connect((*lab)->staying(*database));
  ASSERT_TRUE(watching) << watching.error().message;
  monitor.emplace(std::move(*watching));
  const std::string accounting = accounting_headers((*lab)->vanishing(*database));
  auto api = start_with_api(root / "lost", "lost");
  ASSERT_TRUE(api) << read_file(root / "lost.log");
  // Operations before, six counters' at once, as a busy hour has them.
  {
    std::vector<std::future<std::string>> earlier;
    for (int bill = 0; bill < 6; ++bill) {
      const std::string request = posting_request(*api, accounting, long_bill("L-" + std::to_string(bill)));
      earlier.push_back(
          std::async(std::launch::async, [port = api->port, request] { return http_exchange(port, request); }));
    }
    for (auto& posting : earlier) {
      const std::string answer = posting.get();
      ASSERT_NE(answer.find("\"status\":\"Posted\""), std::string::npos) << answer;
    }
  }
  std::vector<std::future<std::string>> postings;
  for (int posting = 0; posting < 3; ++posting) {
    const std::string request = posting_request(*api, accounting, long_bill("LF-" + std::to_string(posting)));
    postings.push_back(
        std::async(std::launch::async, [port = api->port, request] { return http_exchange(port, request); }));
  }
  bool attached = false;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !attached && std::chrono::steady_clock::now() < deadline;) {
    auto attachments = monitored(
        *monitor, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = " + std::to_string(api->pid));
    ASSERT_TRUE(attachments);
    std::int64_t answered = 0;
    for (auto& posting : postings) answered += posting.wait_for(0s) == std::future_status::ready ? 1 : 0;
    attached = *attachments + answered >= 3;
    if (!attached) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(attached) << read_file(root / "lost.log");
  ASSERT_TRUE((*lab)->drop_everything());
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(api->pid, SIGTERM), 0);
  const std::optional<int> ended = wait_exit(api->pid, 120s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(ended, 0) << read_file(root / "lost.log");
  // The stop's limit and its slack: far below a second limit spent after
  // the first on what the server holds.
  EXPECT_LT(took, vontrel::http_api::stop_job_limit + vontrel::accounting::call_slack)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (auto& posting : postings) {
    const std::string answer = posting.get();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopWithPostings, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "TERM" : info.param == SIGINT ? "INT" : "HUP");
                         });
