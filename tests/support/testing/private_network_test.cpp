#include "testing/private_network.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/ports.hpp"

namespace vontrel::testing {
namespace {

// A port this process holds on the machine's loopback is free in the
// namespace a child enters, and the child's loopback carries a connection.
TEST(PrivateNetwork, APortHeldOnTheMachineIsFreeInside) {
  HeldPort outside;
  ASSERT_TRUE(outside.ok());
  ASSERT_EQ(held_ports(outside.port(), outside.port()), std::vector<std::uint16_t>{outside.port()});
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (!enter_private_network().empty()) ::_exit(2);
    HeldPort inside(outside.port());
    if (!inside.ok()) ::_exit(3);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(inside.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::_exit(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the port was held inside, 4: no connection on the loopback";
  // This process stayed where it was.
  EXPECT_FALSE(HeldPort(outside.port()).ok());
}

// A peer of the run on the machine's loopback is reached from inside at
// its own port, on 127.0.0.1 and [::1], both ways and to the end of its
// answer; inside, the port is the relay's.
TEST(PrivateNetwork, TheRunsPeerIsReachedFromInsideAtItsPort) {
  HeldPort peer(0, 8);
  ASSERT_TRUE(peer.ok());
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::setenv("VONTREL_FB_TEST_PORT", std::to_string(peer.port()).c_str(), 1);
    peer.release();
    if (!enter_private_network().empty()) ::_exit(2);
    // Inside, the machine's listening socket is not seen: the port is the
    // relay's.
    if (HeldPort(peer.port()).ok()) ::_exit(3);
    for (const bool six : {false, true}) {
      const int client = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
      int connected;
      if (six) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(peer.port());
        address.sin6_addr = in6addr_loopback;
        connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peer.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
      if (connected != 0) ::_exit(six ? 5 : 4);
      const std::string question(200000, six ? '6' : '4');
      if (::send(client, question.data(), question.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(question.size()))
        ::_exit(6);
      ::shutdown(client, SHUT_WR);
      std::string answer;
      char buffer[4096];
      ssize_t got;
      while ((got = ::recv(client, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
      if (answer != "heard " + std::to_string(question.size())) ::_exit(7);
      ::close(client);
    }
    ::_exit(0);
  }
  // The peer: counts what each connection sent until its end, and answers.
  for (int connection = 0; connection < 2; ++connection) {
    pollfd waiting{peer.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 120000) != 1) break;
    const int accepted = ::accept(peer.fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    std::size_t heard = 0;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(accepted, buffer, sizeof buffer, 0)) > 0) heard += static_cast<std::size_t>(got);
    const std::string answer = "heard " + std::to_string(heard);
    ::send(accepted, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(accepted);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the port was free inside, 4 and 5: no connection on 127.0.0.1 and [::1], "
                                       "6: not sent, 7: the answer was not the peer's";
}

}  // namespace
}  // namespace vontrel::testing
