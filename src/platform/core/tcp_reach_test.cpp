// The first of a host's addresses that takes a connection request: one
// refused lets the next start at once, and the first to answer is taken;
// every one refused says so, and each address tried is told apart.
#include "platform/core/tcp_reach.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace vontrel::platform {
namespace {

// A port on 127.0.0.1 that listens, or (`listening` false) one that was
// bound and let go, which refuses.
struct LoopbackPort {
  explicit LoopbackPort(bool listening) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    socklen_t length = sizeof at;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);
    if (listening) {
      listen(fd, 4);
    } else {
      close(fd);
      fd = -1;
    }
  }
  ~LoopbackPort() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  std::uint16_t port = 0;
};

struct ReachCase {
  const char* name;
  std::vector<HostAddress> addresses;
  bool listening;
  TcpReach::Outcome outcome;
  std::size_t answered;
  std::size_t tried;
  std::vector<TcpReach::Outcome> each;
};

TEST(TcpReach, ARefusedAddressLetsTheNextAnswerAndAllRefusedSaysSo) {
  const HostAddress v4{"127.0.0.1", false};
  const HostAddress not_an_address{"not an address", false};
  const ReachCase cases[] = {
      {"the first answers", {v4, v4}, true, TcpReach::Outcome::answered, 0, 1, {TcpReach::Outcome::answered}},
      {"not an address, then one that answers",
       {not_an_address, v4},
       true,
       TcpReach::Outcome::answered,
       1,
       2,
       {TcpReach::Outcome::refused, TcpReach::Outcome::answered}},
      {"every one refused",
       {v4, v4},
       false,
       TcpReach::Outcome::refused,
       0,
       2,
       {TcpReach::Outcome::refused, TcpReach::Outcome::refused}},
  };
  for (const ReachCase& c : cases) {
    const LoopbackPort port(c.listening);
    ASSERT_GT(port.port, 0) << c.name;
    // A limit no answer on the loopback comes near, and a delay before the
    // next address that long, so that only a refusal starts it early.
    const TcpReach reach = first_answering_address(c.addresses, port.port, std::chrono::seconds(60),
                                                   std::chrono::seconds(60));
    EXPECT_EQ(reach.outcome, c.outcome) << c.name;
    if (c.outcome == TcpReach::Outcome::answered) EXPECT_EQ(reach.answered, c.answered) << c.name;
    EXPECT_EQ(reach.tried, c.tried) << c.name;
    EXPECT_EQ(reach.each, c.each) << c.name;
  }
}

}  // namespace
}  // namespace vontrel::platform
