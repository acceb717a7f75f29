// The server's sockets are its own: the listening one and every accepted
// one are closed on exec, so that no program the process starts holds one.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_api/test_support.hpp"
#include "platform/core/process.hpp"
#include "testing/open_descriptors.hpp"

namespace vontrel::http_api {
namespace {

using test::core_router;
using test::TestServer;
using testing::open_descriptor_count;

// A descriptor of this process whose local end is the server's port: the
// listening socket, or a connection the server accepted.
struct ServerSocket {
  int fd = -1;
  bool accepted = false;
  bool close_on_exec = false;
};

std::vector<ServerSocket> server_sockets(std::uint16_t port) {
  std::vector<ServerSocket> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    if (std::sscanf(entry.path().filename().c_str(), "%d", &fd) != 1) continue;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    sockaddr_in peer{};
    length = sizeof peer;
    const int flags = ::fcntl(fd, F_GETFD);
    found.push_back({fd, ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0,
                     flags >= 0 && (flags & FD_CLOEXEC) != 0});
  }
  return found;
}

std::size_t accepted_count(const std::vector<ServerSocket>& sockets) {
  std::size_t accepted = 0;
  for (const ServerSocket& socket : sockets) accepted += socket.accepted ? 1 : 0;
  return accepted;
}

TEST(ServerDescriptors, TheListenerAndEachAcceptedSocketAreClosedOnExec) {
  OAuthResultSlot oauth;
  TestServer s(core_router(oauth));
  ASSERT_TRUE(s.server);
  std::vector<test::RawClient> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(s.server->port());
    ASSERT_TRUE(clients.back().connected());
  }
  // The server accepts on its own loop: looked for until all three are in.
  std::vector<ServerSocket> sockets = server_sockets(s.server->port());
  for (int look = 0; look < 1000 && accepted_count(sockets) < clients.size(); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sockets = server_sockets(s.server->port());
  }
  ASSERT_EQ(accepted_count(sockets), clients.size());
  ASSERT_EQ(sockets.size(), clients.size() + 1) << "the listener and the accepted connections";
  for (const ServerSocket& socket : sockets) {
    EXPECT_TRUE(socket.close_on_exec) << "descriptor " << socket.fd
                                      << (socket.accepted ? " (accepted)" : " (listener)");
  }
}

// Programs the process starts hold neither the listening socket nor an
// accepted one.
TEST(ServerDescriptors, StartedProgramsDoNotInheritTheServersSockets) {
  OAuthResultSlot oauth;
  TestServer s(core_router(oauth));
  ASSERT_TRUE(s.server);
  test::RawClient connected(s.server->port());
  ASSERT_TRUE(connected.connected());
  ASSERT_EQ(s.call("GET", "/health").status, 200);
  // The server's sockets: those whose local end is its port, the listening
  // one and the accepted connection, as "socket:[inode]".
  std::vector<std::string> server_sockets;
  {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char local_port[8];
    std::snprintf(local_port, sizeof local_port, ":%04X", static_cast<unsigned>(s.server->port()));
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (local.ends_with(local_port)) server_sockets.push_back("socket:[" + inode + "]");
    }
  }
  ASSERT_GE(server_sockets.size(), 2u);
  platform::ProcessSpec listing;
  listing.program = "/bin/ls";
  listing.arguments = {"-l", "/proc/self/fd"};
  listing.output = platform::Stream::pipe;
  auto listed = platform::run_process(listing);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->exit_code, 0);
  for (const std::string& socket : server_sockets) EXPECT_EQ(listed->output.find(socket), std::string::npos) << socket;
}

// A connection that comes when the process has no descriptor left is
// answered instead of waiting unanswered in the backlog: a request that
// answers at once (a monitor's /health) gets its own answer, any other is
// told the server is busy; once descriptors are free again requests are
// served.
TEST(ServerDescriptors, AConnectionPastTheDescriptorLimitIsAnswered) {
  OAuthResultSlot oauth;
  TestServer s(core_router(oauth));
  ASSERT_TRUE(s.server);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.server->port()) + "\r\n";
  struct Case {
    const char* label;
    std::string sent;  // right after connecting
    const char* status_line;
    const char* body_part;  // in the answer's body
  };
  const Case cases[] = {
      {"health", "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       R"({"ok":true,"status":"OK","server":"deskshell-direct"})"},
      {"a body still to come", "POST /health HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n",
       "HTTP/1.1 503 Service Unavailable\r\n", R"("status":"error")"},
      {"nothing sent", "", "HTTP/1.1 503 Service Unavailable\r\n", ""},
  };
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::size_t server_at_rest = open_descriptor_count();
  for (const Case& c : cases) {
    // The server closes the connections of the case before on its own loop,
    // after their clients have read the end: a descriptor it frees once all
    // are taken would let this case's connection in as an ordinary one.
    for (int look = 0; look < 1000 && accepted_count(server_sockets(s.server->port())) > 0; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(accepted_count(server_sockets(s.server->port())), 0u) << c.label;
    // A connection whose peer has gone no longer shows a peer, yet the
    // server may still hold its descriptor and not yet have taken its spare
    // one back: either, done after the taking below, would leave the server
    // a descriptor of its own.
    for (int look = 0; look < 1000 && open_descriptor_count() != server_at_rest; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(open_descriptor_count(), server_at_rest) << c.label;
    // Every descriptor taken, then one given back for the client's socket.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());
    taken.pop_back();
    std::string answer;
    {
      // The head goes with the connection, as a monitor's does: the server
      // waits only a moment for it while the connection holds its spare
      // descriptor, and this thread may run late on a busy machine.
      test::RawClient client = c.sent.empty() ? test::RawClient(s.server->port())
                                              : test::RawClient::connected_sending(s.server->port(), c.sent);
      ASSERT_TRUE(client.connected()) << c.label;
      answer = client.receive_until("", std::chrono::seconds(60)).bytes;
    }
    for (int fd : taken) ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.label << ": " << answer;
    EXPECT_NE(answer.find(c.body_part), std::string::npos) << c.label << ": " << answer;
    if (std::string_view(c.status_line).find("503") != std::string_view::npos) {
      EXPECT_NE(answer.find("\r\nretry-after: 1\r\n"), std::string::npos) << c.label << ": " << answer;
    }
    auto after = s.call("GET", "/health");
    EXPECT_EQ(after.status, 200) << c.label << ": " << after.text;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace vontrel::http_api
