// Keep-alives set on this process's connections to one peer (address and
// port), and on no other socket: not one to another host on the same port
// number, nor one to another port of the same host.
#include "platform/core/tcp_keep_alive.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/descriptors.hpp"

namespace vontrel::platform {
namespace {

sockaddr_in loopback(const char* address, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, address, &at.sin_addr);
  at.sin_port = htons(port);
  return at;
}

struct Listener {
  // On `address`, at `port` (0: a free one).
  explicit Listener(const char* address, std::uint16_t wanted = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = loopback(address, wanted);
    socklen_t length = sizeof at;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
    listen(fd, SOMAXCONN);
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);
    host = address;
  }
  ~Listener() { close(fd); }
  int connect_to() const {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in at = loopback(host.c_str(), port);
    connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    return client;
  }
  // Through an IPv6 socket, to the IPv4 address mapped; -1 without IPv6.
  int connect_mapped() const {
    const int client = socket(AF_INET6, SOCK_STREAM, 0);
    if (client < 0) return -1;
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    inet_pton(AF_INET6, ("::ffff:" + host).c_str(), &at.sin6_addr);
    at.sin6_port = htons(port);
    if (connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      close(client);
      return -1;
    }
    return client;
  }
  int fd = -1;
  std::uint16_t port = 0;
  std::string host;
};

TEST(TcpKeepAlive, OnlyTheConnectionsToTheAddressAndPortTakeTheOptions) {
  Listener watched("127.0.0.1");
  ASSERT_GT(watched.port, 0);
  // Another host on the same port number, and another port of the host.
  Listener same_port("127.0.0.2", watched.port);
  ASSERT_EQ(same_port.port, watched.port) << "127.0.0.2 takes no listener here";
  Listener other_port("127.0.0.1");
  const int first = watched.connect_to();
  const int second = watched.connect_to();
  const int mapped = watched.connect_mapped();
  const int elsewhere = same_port.connect_to();
  const int other = other_port.connect_to();
  const TcpKeepAlive options{std::chrono::seconds(7), std::chrono::seconds(2), 4, std::chrono::milliseconds(9000)};
  const std::size_t expected = mapped < 0 ? 2u : 3u;
  EXPECT_EQ(tcp_keep_alive_to_peer("127.0.0.1", watched.port, options), expected);
  for (const int fd : {first, second, mapped}) {
    if (fd < 0) continue;
    const TcpKeepAliveState state = tcp_keep_alive_state(fd);
    EXPECT_TRUE(state.on);
    EXPECT_EQ(state.options.idle, std::chrono::seconds(7));
    EXPECT_EQ(state.options.interval, std::chrono::seconds(2));
    EXPECT_EQ(state.options.probes, 4);
    EXPECT_EQ(state.options.unacknowledged_limit, std::chrono::milliseconds(9000));
  }
  EXPECT_FALSE(tcp_keep_alive_state(elsewhere).on);
  EXPECT_FALSE(tcp_keep_alive_state(other).on);
  // The listening socket has no peer; the accepted ends have the client's
  // port as theirs.
  EXPECT_FALSE(tcp_keep_alive_state(watched.fd).on);
  // The IPv4-mapped form names the same peer; again: the same sockets, the
  // same options.
  EXPECT_EQ(tcp_keep_alive_to_peer("::ffff:127.0.0.1", watched.port, options), expected);
  EXPECT_EQ(tcp_keep_alive_to_peer("not an address", watched.port, options), 0u);
  for (const int fd : {first, second, mapped, elsewhere, other}) {
    if (fd >= 0) close(fd);
  }
}

const TcpKeepAlive watch_options{std::chrono::seconds(7), std::chrono::seconds(2), 4, std::chrono::milliseconds(9000)};

bool took_watch_options(int fd) {
  const TcpKeepAliveState state = tcp_keep_alive_state(fd);
  return state.on && state.options.unacknowledged_limit == watch_options.unacknowledged_limit;
}

// Whether the socket was shut down: a read finds the end at once.
bool shut_down(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A look goes over every connection to the peer; the watch's end comes
// while one is under way, and waits for it: once the end returns, the look
// has done every connection, and none after.
TEST(TcpPeerWatch, ItsEndWaitsForALookUnderWay) {
  Listener listener("127.0.0.1");
  ASSERT_GT(listener.port, 0);
  // Enough that one look takes a while, within the descriptors this process
  // may hold: the program raises its own limit as this does, and Debian's
  // default of 1024 is too few.
  const std::size_t limit = descriptor_limit_raise(4096);
  ASSERT_GT(limit, 512u);
  const std::size_t count = std::min<std::size_t>(3000, limit - 256);
  std::vector<int> clients;
  for (std::size_t i = 0; i < count; ++i) {
    clients.push_back(listener.connect_to());
    ASSERT_GE(clients.back(), 0) << "no descriptor for connection " << i;
  }
  auto watch = std::make_unique<TcpPeerWatch>("127.0.0.1", listener.port, watch_options,
                                              std::chrono::steady_clock::now() + std::chrono::seconds(60));
  // The first connection's options say a look has begun; bounded only so
  // that a watch that never looks fails the test instead of holding it.
  bool begun = false;
  for (long ask = 0; ask < 100'000'000 && !begun; ++ask) begun = took_watch_options(clients.front());
  ASSERT_TRUE(begun) << "the watch never looked";
  watch.reset();
  // The look's last connection first, which a look past the end would come
  // to last.
  EXPECT_TRUE(took_watch_options(clients.back()));
  std::size_t done = 0;
  for (const int fd : clients) done += took_watch_options(fd) ? 1 : 0;
  EXPECT_EQ(done, clients.size());
  for (const int fd : clients) close(fd);
}

// At its end time a watch shuts down the connections made while it
// watched, and no other: not one made before it, and none at all while
// another watch to the same peer runs beside it, since the connections
// made then may be that watch's caller's.
TEST(TcpPeerWatch, AtItsEndTimeItShutsOnlyTheConnectionsMadeWhileItAloneWatched) {
  Listener listener("127.0.0.1");
  ASSERT_GT(listener.port, 0);
  const int before = listener.connect_to();
  const auto now = std::chrono::steady_clock::now();
  {
    const TcpPeerWatch watch("127.0.0.1", listener.port, watch_options, now + std::chrono::seconds(60), now);
    const int made = listener.connect_to();
    bool shut = false;
    for (long ask = 0; ask < 10'000'000 && !shut; ++ask) shut = shut_down(made);
    EXPECT_TRUE(shut) << "the connection made while it watched was not shut down";
    EXPECT_TRUE(watch.ended_a_connection());
    EXPECT_FALSE(shut_down(before));
    close(made);
  }
  {
    const TcpPeerWatch watch("127.0.0.1", listener.port, watch_options, now + std::chrono::seconds(60), now);
    const TcpPeerWatch beside("127.0.0.1", listener.port, watch_options, now + std::chrono::seconds(60));
    const int made = listener.connect_to();
    // The options say a look has passed it.
    bool looked = false;
    for (long ask = 0; ask < 10'000'000 && !looked; ++ask) looked = took_watch_options(made);
    ASSERT_TRUE(looked) << "the watch never looked";
    EXPECT_FALSE(shut_down(made));
    EXPECT_FALSE(watch.ended_a_connection());
    close(made);
  }
  close(before);
}

}  // namespace
}  // namespace vontrel::platform
