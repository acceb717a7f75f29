// Keep-alives set on this process's connections to one port, and on no
// other socket.
#include "platform/core/tcp_keep_alive.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vontrel::platform {
namespace {

struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
  int connect_to() const {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return client;
  }
  int fd = -1;
  std::uint16_t port = 0;
};

TEST(TcpKeepAlive, OnlyTheConnectionsToThePortTakeTheOptions) {
  Listener watched;
  Listener other;
  const int first = watched.connect_to();
  const int second = watched.connect_to();
  const int elsewhere = other.connect_to();
  ASSERT_GT(watched.port, 0);
  const TcpKeepAlive options{std::chrono::seconds(7), std::chrono::seconds(2), 4, std::chrono::milliseconds(9000)};
  EXPECT_EQ(tcp_keep_alive_to_port(watched.port, options), 2u);
  for (const int fd : {first, second}) {
    const TcpKeepAliveState state = tcp_keep_alive_state(fd);
    EXPECT_TRUE(state.on);
    EXPECT_EQ(state.options.idle, std::chrono::seconds(7));
    EXPECT_EQ(state.options.interval, std::chrono::seconds(2));
    EXPECT_EQ(state.options.probes, 4);
    EXPECT_EQ(state.options.unacknowledged_limit, std::chrono::milliseconds(9000));
  }
  EXPECT_FALSE(tcp_keep_alive_state(elsewhere).on);
  // The listening socket has no peer; the accepted ends have the client's
  // port as theirs.
  EXPECT_FALSE(tcp_keep_alive_state(watched.fd).on);
  // Again: the same sockets, the same options.
  EXPECT_EQ(tcp_keep_alive_to_port(watched.port, options), 2u);
  for (const int fd : {first, second, elsewhere}) close(fd);
}

}  // namespace
}  // namespace vontrel::platform
