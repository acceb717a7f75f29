#pragma once
// Loopback ports for tests: one held for the test's own listener, one that
// surely nobody listens on, or a free pair, and a plain connection to one.
// Never a fixed number: another program on the machine may use any of them.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

namespace vontrel::testing {

// A listening socket on 127.0.0.1 (port 0: any free port), closed on
// destruction. Used to hold a port, to find a free one, or as the listener of
// a test's own peer, which takes `backlog` connections before it accepts.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port = 0, int backlog = 4) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, backlog) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // For a test that accepts on it.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// A port found by binding port 0 and letting it go again: nothing listens
// there, so a connection to it is refused (what a test of a closed port
// needs), and a peer of the test may bind it.
inline std::uint16_t free_port() {
  HeldPort probe;
  return probe.port();
}

// Two free neighbouring ports, the first one held, below the range the
// system hands out to client connections (so that no client socket of a
// parallel test takes the second one meanwhile). Null when none was found.
inline std::unique_ptr<HeldPort> held_port_with_free_next() {
  std::uint16_t start = static_cast<std::uint16_t>(20000 + (::getpid() * 7919) % 10000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto port = static_cast<std::uint16_t>(20000 + (start - 20000 + attempt * 2) % 10000);
    auto held = std::make_unique<HeldPort>(port);
    if (!held->ok()) continue;
    HeldPort next(static_cast<std::uint16_t>(port + 1));
    if (next.ok()) return held;
  }
  return nullptr;
}

// A connection to `port` on 127.0.0.1, closed on exec: its descriptor, or
// -1 when none was made (nothing listens there).
inline int loopback_connection(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vontrel::testing
