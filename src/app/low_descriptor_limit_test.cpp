// The running program under a descriptor limit as low as a shop's machine
// may set (ulimit -n 64), with many more clients than it can serve at once:
// /health answers every probe, and every other request is answered, served
// or told 503 with when to try again; none is closed without an answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_page_fixture.hpp"
#include "shared/json.hpp"
#include "testing/page_program.hpp"

namespace {

namespace fs = std::filesystem;
using vontrel::Json;
using vontrel::testing::BridgePage;
using namespace std::chrono_literals;

// Asks the running program for its API port by command and posts one report, with the port or the
// error text. Both outcomes have the kind 'end', so a refused command shows up in the test's check
// for "port".
constexpr const char* port_hook = R"JS((function () {
  if (location.protocol !== 'vontrel:') return;
  function post(o) { window.webkit.messageHandlers.vontrelTestHook.postMessage(JSON.stringify(o)); }
  window.addEventListener('load', function () {
    window.__VONTREL__.invoke('app_api_port').then(function (p) { post({ kind: 'end', port: p }); },
                                                  function (e) { post({ kind: 'end', error: String(e) }); });
  });
})();
)JS";

// A client connection that sends requests one after another and reads each
// answer whole: its status, or 0 when the connection ended without one.
class KeptConnection {
 public:
  explicit KeptConnection(int port) : port_(port) {}
  ~KeptConnection() { drop(); }

  // Sends one request and reads up to the end of its answer, opening a connection first when none
  // is held. Besides real statuses it gives -1 when no connection could be made, 0 when the
  // connection ended or timed out before a whole answer, and 1 for a 503 that names no retry time;
  // the test accepts none of the three.
  int exchange(const std::string& request) {
    if (fd_ < 0 && !open()) return -1;
    for (std::string_view rest = request; !rest.empty();) {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
      // otherwise SIGPIPE would end the whole test process.
      const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the answer, if any, is read below
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // An answer the server sent before this request (a connection that
    // gave way while idle) may be here already.
    std::string seen = std::move(left_);
    left_.clear();
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char buffer[8192];
    for (;;) {
      if (head_end == std::string::npos && (head_end = seen.find("\r\n\r\n")) != std::string::npos) {
        // A missing header gives npos, which is not below head_end, so the body then counts as
        // empty.
        const auto at = seen.find("Content-Length: ");
        length = at < head_end ? std::stoul(seen.substr(at + 16)) : 0;
      }
      // The 4 is the blank line's "\r\n\r\n": with head_end at 100 and a length of 20, the answer
      // is whole at 124 bytes.
      if (head_end != std::string::npos && seen.size() >= head_end + 4 + length) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        drop();
        return 0;
      }
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    // Bytes past this answer belong to the next one and are kept for the next exchange.
    left_ = seen.substr(head_end + 4 + length);
    // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
    const int status = std::stoi(seen.substr(9, 3));
    if (status == 503 && seen.find("\r\nretry-after: ") == std::string::npos) return 1;  // 503 without when
    if (seen.substr(0, head_end).find("Connection: close") != std::string::npos) drop();
    return status;
  }

 private:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // A server that stays silent for 120 seconds makes recv fail, which exchange counts as 0
    // instead of hanging the test.
    timeval limit{120, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    drop();
    return false;
  }
  // Clears the kept bytes too, so that nothing from the old connection is read as an answer on the
  // next one.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    left_.clear();
  }

  int port_;
  int fd_ = -1;
  std::string left_;
};

std::string request(int port, const std::string& target, const std::string& token, bool close) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nx-vontrel-token: " + token +
         "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

class LowDescriptorLimit : public BridgePage {};

TEST_F(LowDescriptorLimit, HealthAnswersEveryProbeAndEveryRequestGetsAnAnswer) {
  std::ofstream(root / "hook.js") << port_hook;
  // The shell lowers its own limit and then execs the program, which keeps that limit and the
  // process id, so the SIGTERM at the end reaches the program itself. VONTREL_PROGRAM becomes $0
  // and the shop folder "$@".
  pid = vontrel::testing::start_page_program(
      {"/bin/sh",
       {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", VONTREL_PROGRAM, shop().string()},
       root,
       root / "hook.js",
       root / "page.out",
       root / "program.log",
       {}});
  ASSERT_NE(pid, -1);
  auto seen = reports(180s);
  ASSERT_TRUE(seen) << log();
  ASSERT_TRUE(seen->back().contains("port")) << seen->back().dump();
  const int port = std::stoi(seen->back()["port"].get<std::string>());
  std::string token;
  for (const auto& entry : fs::directory_iterator(root / "run" / "vontrel"))
    if (entry.path().filename().string().starts_with("api-token-")) std::getline(std::ifstream(entry.path()), token);
  ASSERT_FALSE(token.empty());

  std::mutex counts_mutex;
  std::map<int, int> crowd_statuses;
  std::map<int, int> probe_statuses;
  std::vector<std::thread> crowd;
  for (int client = 0; client < 200; ++client) {
    crowd.emplace_back([&, client] {
      KeptConnection connection(port);
      const std::string text = request(port, client % 2 == 0 ? "/second-display/zoom" : "/health", token, false);
      for (int round = 0; round < 16; ++round) {
        // Runs outside the lock, since holding it here would let only one client at a time talk to
        // the server and there would be no crowd.
        const int status = connection.exchange(text);
        std::lock_guard lock(counts_mutex);
        ++crowd_statuses[status];
      }
    });
  }
  // The probes run one after another while the crowd is busy, each on a fresh connection that asks
  // to be closed.
  for (int probe = 0; probe < 68; ++probe) {
    KeptConnection connection(port);
    const int status = connection.exchange(request(port, "/health", token, true));
    std::lock_guard lock(counts_mutex);
    ++probe_statuses[status];
  }
  for (auto& client : crowd) client.join();

  EXPECT_EQ(probe_statuses, (std::map<int, int>{{200, 68}})) << Json(probe_statuses).dump();
  int answered = 0;
  for (const auto& [status, count] : crowd_statuses) {
    EXPECT_TRUE(status == 200 || status == 503) << status << " x " << count << ": " << Json(crowd_statuses).dump();
    answered += count;
  }
  // Each exchange adds one to some status, so 200 clients with 16 rounds must give 3200.
  EXPECT_EQ(answered, 200 * 16);
  // Comes after the loop because operator[] adds a zero entry when no request was served.
  EXPECT_GT(crowd_statuses[200], 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

}  // namespace
