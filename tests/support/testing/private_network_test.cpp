#include "testing/private_network.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/files.hpp"
#include "testing/ports.hpp"
#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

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

// What a child that entered its namespace found, as text through a pipe:
// `inside` runs in the child once it is in (or was refused).
template <typename Inside>
std::string child_found(Inside inside) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const std::string found = inside();
    (void)!::write(ends[1], found.data(), found.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string found;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) found.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return found;
}

// A test program run through the runner runs in a network namespace other
// than the machine's, with the relay's socket handed on.
TEST(PrivateNetwork, TheRunnerRunsTheTestProgramInANamespaceOfItsOwn) {
  const std::string outside = std::filesystem::read_symlink("/proc/self/ns/net").string();
  auto run = run_program(VONTREL_PRIVATE_NETWORK_RUN,
                         {"/bin/sh", "-c", "readlink /proc/self/ns/net; printf '%s\\n' \"$VONTREL_PRIVATE_NETWORK\""});
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->exit_code, 0) << run->errors;
  const std::size_t line_end = run->output.find('\n');
  ASSERT_NE(line_end, std::string::npos) << run->output;
  const std::string inside = run->output.substr(0, line_end);
  const std::string handed_on = run->output.substr(line_end + 1);
  if (handed_on.starts_with("refused ")) GTEST_SKIP() << "no network namespace can be made here: " << handed_on;
  EXPECT_TRUE(handed_on.starts_with("in ")) << handed_on;
  EXPECT_TRUE(inside.starts_with("net:[")) << inside;
  EXPECT_NE(inside, outside);
}

// In its namespace a test keeps the rights of its user alone: a file of its
// own that its modes refuse it is refused inside as outside (and root's
// rights stay root's), so the tests of refused files test what they say.
TEST(PrivateNetwork, TheTestKeepsTheRightsOfItsUserAlone) {
  TempFolder folder;
  const std::filesystem::path refused = folder / "refused";
  write_text(refused, "kept");
  std::filesystem::permissions(refused, std::filesystem::perms::none);
  const auto opens = [&refused] {
    const int fd = ::open(refused.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? std::string("opens") : std::string("refused");
  };
  const std::string outside = opens();
  const std::string inside = child_found([&] {
    const std::string why = enter_private_network();
    return why.empty() ? opens() : "no namespace: " + why;
  });
  if (inside.starts_with("no namespace: ")) GTEST_SKIP() << inside;
  EXPECT_EQ(inside, outside);
}

// A process that already runs a second thread gets no user namespace: a
// user's is told so, and where the namespace is taken instead; root's
// takes the network namespace alone.
TEST(PrivateNetwork, AProcessOfTwoThreadsIsToldWhyItGetsNoNamespace) {
  const std::string why = child_found([] {
    int hold[2];
    if (::pipe(hold) != 0) return std::string("pipe failed");
    std::thread waiting([read_end = hold[0]] {
      char ignored;
      (void)!::read(read_end, &ignored, 1);
    });
    waiting.detach();
    return "[" + enter_private_network() + "]";
  });
  if (::geteuid() == 0) {
    EXPECT_EQ(why, "[]");
  } else {
    EXPECT_NE(why.find("already runs 2 threads"), std::string::npos) << why;
    EXPECT_NE(why.find("testing/private_network_main.cpp"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace vontrel::testing
