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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/json.hpp"
#include "shell/launch.hpp"
#include "testing/program_runner.hpp"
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
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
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
      settle(b.invoke('no_such_command'))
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
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    std::ofstream(root / "hook.js") << hook_script;
  }
  void TearDown() override {
    for (pid_t pid : started) {
      if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  pid_t start(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> env_text = {
        "HOME=" + (root / "home").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "VONTREL_TEST_HOOK_SCRIPT=" + (root / "hook.js").string(),
        "VONTREL_TEST_HOOK_OUTPUT=" + (root / (name + ".out")).string(),
        // Xvfb has no GPU: WebKit draws without its compositor there.
        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
        std::string("DISPLAY=") + std::getenv("DISPLAY"),
        "PATH=/usr/bin:/bin",
    };
    if (const char* xauth = std::getenv("XAUTHORITY")) env_text.push_back(std::string("XAUTHORITY=") + xauth);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text = {VONTREL_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (root / (name + ".log")).string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, VONTREL_PROGRAM, &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    started.push_back(pid);
    return pid;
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
  std::string http_status(int port, const std::string& path) {
    return status_line(http_get(port, path));
  }

  // The whole answer to GET path on the loopback port, with the given extra
  // header lines ("name: value\r\n" each).
  std::string http_get(int port, const std::string& path, const std::string& headers = "") {
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                   headers + "Connection: close\r\n\r\n");
  }

  bool window_titled(const std::string& title) {
    auto found = vontrel::testing::run_program("/usr/bin/xdotool", {"search", "--name", "^" + title + "$"});
    return found && found->exit_code == 0 && !found->output.empty();
  }

  vontrel::testing::TempFolder folder_{"vontrel-gui"};
  fs::path root = fs::canonical(folder_.path());
  std::vector<pid_t> started;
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

  const Json& r = (*ready)["results"];
  EXPECT_EQ(r[0], (Json{{"ok", true}, {"value", "7.0.0"}}));
  EXPECT_EQ(r[1], (Json{{"ok", true}, {"value", (shop1 / "vontrel-0001.sqlite").string()}}));
  ASSERT_TRUE(r[2]["ok"].get<bool>()) << r[2].dump();
  int port = std::stoi(r[2]["value"].get<std::string>());
  EXPECT_GE(port, 3718);
  EXPECT_LE(port, 3727);
  // Raw bytes reach the command as bytes.
  EXPECT_EQ(r[3], (Json{{"ok", false},
                        {"error",
                         "invalid args `original` for command `get_pos_db_path`: command get_pos_db_path expected a "
                         "value for key original but the IPC call used a bytes payload"}}));
  EXPECT_FALSE(r[4]["ok"].get<bool>());
  EXPECT_EQ(r[5], (Json{{"ok", true}, {"value", "linux"}}));
  EXPECT_EQ(r[6], (Json{{"ok", false}, {"error", "Command no_such_command not found"}}));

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
// 30,000 arrays deep, posted over the bridge as the page's own script posts
// a call, then an ordinary call.
constexpr const char* deep_payload_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  function send(name, json) {
    return window.webkit.messageHandlers.vontrel.postMessage({ name: name, json: json }).then(function (reply) {
      if (reply.charAt(0) === '1') return JSON.parse(reply.slice(1));
      throw reply.slice(1);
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
  std::ofstream(root / "hook.js", std::ios::trunc) << deep_payload_hook;
  fs::path shop = root / "shop";
  pid_t pid = start({shop.string()}, "deep");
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

// A path that no route serves reaches the legacy fallback of the running
// program, not a plain 404.
TEST_F(Program, UnknownPathIsAnsweredByTheLegacyFallback) {
  fs::path shop = root / "shop";
  pid_t pid = start({shop.string()}, "fallback");
  auto ready = wait_report("fallback", "ready");
  ASSERT_TRUE(ready) << read_file(root / "fallback.log");
  const Json& port_result = (*ready)["results"][2];
  ASSERT_TRUE(port_result["ok"].get<bool>()) << port_result.dump();
  int port = std::stoi(port_result["value"].get<std::string>());
  std::string key = vontrel::shell::database_folder_key(shop.string(), vontrel::shell::PathStyle::posix);
  std::string token = read_file(root / "run" / "vontrel" / ("api-token-" + key));
  ASSERT_FALSE(token.empty());

  std::string answer = http_get(port, "/old_report", "x-vontrel-token: " + token + "\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 501 Not Implemented") << answer;
  EXPECT_TRUE(answer.ends_with(R"({"ok":false,"error":"This Vontrel API endpoint has not been ported to direct yet."})"))
      << answer;
  // The routes of the program still answer as themselves.
  EXPECT_EQ(http_status(port, "/health"), "HTTP/1.1 200 OK");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid), 0) << read_file(root / "fallback.log");
}

// SIGTERM and SIGINT end the program through its usual shutdown: the token
// file and the instance socket are removed and the exit is clean.
TEST_F(Program, StopSignalsRemoveTheTokenFileAndTheSocket) {
  for (int signal : {SIGTERM, SIGINT}) {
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
  }
}

}  // namespace
