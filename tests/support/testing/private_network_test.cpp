#include "testing/private_network.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace vontrel::testing
