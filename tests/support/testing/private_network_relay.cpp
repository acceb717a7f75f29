/*
 * Carries connections made on a namespace's loopback to the same port on the machine's, through a
 * forked helper that stays where relay_start was called. relay_listen, run once the namespace is
 * entered, opens the listening sockets there and passes them over a socket pair. A socket keeps
 * the namespace it was made in, so the helper can accept inside and connect outside. One poll loop
 * then moves the bytes both ways. `control`, each process's end of the pair, also ties their lives
 * together: when the test's end is closed, the helper exits.
 */
#include "testing/private_network_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <list>

#include "testing/ports.hpp"

namespace vontrel::testing {
namespace {

// -1 means there is no helper; relay_listen and relay_stop then do nothing.
int control = -1;
// Kept from relay_start for relay_listen; the helper learns each port along with its socket
// instead.
std::vector<std::uint16_t> carried;

// One direction of a relayed connection: what was read from `from` and is
// not yet written to `to`.
struct Direction {
  int from;
  int to;
  std::string pending;
  // Set when `from` has ended or failed, or when `to` takes no more; nothing is read after that.
  bool ended = false;
};

// The two directions share two sockets: in.from is out.to, and out.from is in.to. Closing both
// `from` ends therefore closes each socket once.
struct Relayed {
  Direction in;
  Direction out;
  bool done() const { return in.ended && out.ended && in.pending.empty() && out.pending.empty(); }
};

int outside_connection(std::uint16_t port) {
  const int fd = loopback_connection(port);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Receives the listening sockets, each with its port, until the test
// process says it has sent them all (an empty message).
std::vector<std::pair<int, std::uint16_t>> listeners_received() {
  std::vector<std::pair<int, std::uint16_t>> listeners;
  for (;;) {
    std::uint16_t port = 0;
    iovec part{&port, sizeof port};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    const ssize_t got = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC);
    // Port 0 is the end mark relay_listen sends last. A closed or failed socket ends the wait too,
    // with the listeners received so far.
    if (got <= 0 || port == 0) return listeners;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    listeners.emplace_back(fd, port);
  }
}

// Moves what one direction can move now.
void step(Direction& direction, short from_events, short to_events) {
  // Writing comes first, and reading waits until nothing is pending, so a direction holds at most
  // one buffer and a slow receiver holds its sender back. If 65536 bytes were read and 20000 are
  // taken, the other 45536 must go before the next read.
  if ((to_events & (POLLOUT | POLLERR | POLLHUP)) != 0 && !direction.pending.empty()) {
    const ssize_t written = ::send(direction.to, direction.pending.data(), direction.pending.size(),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      direction.pending.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      // The receiver is gone, so the rest cannot be delivered; dropping it lets done() become
      // true.
      direction.pending.clear();
      direction.ended = true;
    }
    if (direction.ended && direction.pending.empty()) ::shutdown(direction.to, SHUT_WR);
  }
  // An error or hangup counts as readable, so that recv fetches the end or the failure and the
  // direction can finish.
  if ((from_events & (POLLIN | POLLERR | POLLHUP)) != 0 && !direction.ended && direction.pending.empty()) {
    char buffer[65536];
    const ssize_t got = ::recv(direction.from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      direction.pending.assign(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Only this direction is shut: a client that has finished sending can still receive its
      // answer through the other one.
      direction.ended = true;
      ::shutdown(direction.to, SHUT_WR);
    }
  }
}

// The helper's life: relays until the test process is gone.
[[noreturn]] void relay() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::signal(SIGPIPE, SIG_IGN);
  // Blocks until relay_listen has sent its end mark or the test's end is closed.
  const std::vector<std::pair<int, std::uint16_t>> listeners = listeners_received();
  std::list<Relayed> relayed;
  for (;;) {
    // The order is fixed, as the loops below find their events by position: the control socket,
    // one entry for each listener, then four for each connection. With two listeners, the first
    // connection starts at index 3.
    std::vector<pollfd> watched{{control, POLLIN, 0}};
    for (const auto& [fd, port] : listeners) watched.push_back({fd, POLLIN, 0});
    for (const Relayed& each : relayed) {
      for (const Direction* direction : {&each.in, &each.out}) {
        // Asking for events that step() would not act on would make poll return at once, again and
        // again.
        const bool reading = !direction->ended && direction->pending.empty();
        watched.push_back({direction->from, static_cast<short>(reading ? POLLIN : 0), 0});
        watched.push_back({direction->to, static_cast<short>(direction->pending.empty() ? 0 : POLLOUT), 0});
      }
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    // The test process ended (or closed its end): so does the helper.
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ::_exit(0);
    std::size_t at = 1;
    for (const auto& [fd, port] : listeners) {
      if ((watched[at++].revents & POLLIN) == 0) continue;
      const int inside = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (inside < 0) continue;
      const int outside = outside_connection(port);
      if (outside < 0) {
        ::close(inside);
        // The client's connect has already succeeded inside, so it sees a refused peer as a
        // connection that closes.
        continue;
      }
      relayed.push_back(Relayed{{inside, outside, {}}, {outside, inside, {}}});
    }
    // The connections accepted just now were not watched yet.
    for (auto each = relayed.begin(); each != relayed.end() && at + 4 <= watched.size();) {
      step(each->in, watched[at].revents, watched[at + 1].revents);
      step(each->out, watched[at + 2].revents, watched[at + 3].revents);
      // Advances past a finished connection too, since `watched` keeps its entries. With one
      // listener and two earlier connections it holds 10 entries: `at` goes 2, 6, 10, and the loop
      // stops before any newly accepted one.
      at += 4;
      if (each->done()) {
        ::close(each->in.from);
        ::close(each->out.from);
        each = relayed.erase(each);
      } else {
        ++each;
      }
    }
  }
}

// Sends the port as data and the socket beside it as a control message. The receiver gets a
// descriptor of its own, so the caller may close `fd` afterwards. A negative `fd` sends the port
// alone.
bool send_listener(int fd, std::uint16_t port) {
  iovec part{&port, sizeof port};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  return ::sendmsg(control, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof port);
}

// A socket listening on the port of the namespace's loopback, IPv4 or 6.
int listening(std::uint16_t port, bool six) {
  const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound;
  if (six) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Clients may connect from here on; they wait in the queue until the helper accepts them.
  if (bound != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<std::uint16_t> run_peer_ports() {
  std::vector<std::uint16_t> ports;
  for (const char* name :
       {"VONTREL_FB_TEST_PORT", "VONTREL_CUPS_TEST_PORT", "VONTREL_EXIM_TEST_PORT", "VONTREL_EXIM_TEST_TLS_PORT"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    char* end = nullptr;
    const long port = std::strtol(value, &end, 10);
    // Takes whole numbers from 1 to 65535: "", "80x", "0" and "70000" are passed over.
    if (end == value || *end != '\0' || port <= 0 || port > 65535) continue;
    // A port named twice would be bound twice in relay_listen, and the second bind would fail.
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(static_cast<std::uint16_t>(port));
  }
  return ports;
}

std::string relay_start(const std::vector<std::uint16_t>& ports) {
  if (ports.empty()) return "";
  int ends[2];
  // SOCK_SEQPACKET keeps message bounds, so each port stays with its socket. Close-on-exec keeps
  // programs the test starts from holding the helper's lifeline open.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return fmt::format("the peers' relay: socketpair: {}", std::strerror(errno));
  const pid_t helper = ::fork();
  if (helper < 0) {
    // The closes below may change errno.
    const int failure = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return fmt::format("the peers' relay: fork: {}", std::strerror(failure));
  }
  // The helper must drop its copy of the test's end, or it would never see that end close. relay()
  // does not return, so the child never runs the caller's code.
  if (helper == 0) {
    ::close(ends[0]);
    control = ends[1];
    relay();
  }
  ::close(ends[1]);
  control = ends[0];
  carried = ports;
  return "";
}

// Tries every port even after a failure and returns the last failure met.
std::string relay_listen() {
  if (control < 0) return "";
  std::string failure;
  for (const std::uint16_t port : carried) {
    for (const bool six : {false, true}) {
      const int fd = listening(port, six);
      // A namespace without IPv6 carries the IPv4 address alone.
      if (fd < 0) {
        if (!six)
          failure = fmt::format("the peers' relay cannot listen on 127.0.0.1:{}: {}", port, std::strerror(errno));
        continue;
      }
      if (!send_listener(fd, port)) failure = fmt::format("the peers' relay: sendmsg: {}", std::strerror(errno));
      ::close(fd);
    }
  }
  // Sent after failures too, as the helper relays nothing until it arrives.
  send_listener(-1, 0);
  return failure;
}

// Closing the socket ends listeners_received in the helper, whose first poll then sees the hangup
// and exits.
void relay_stop() {
  if (control < 0) return;
  ::close(control);
  control = -1;
}

int relay_hand_on() {
  if (control >= 0) ::fcntl(control, F_SETFD, ::fcntl(control, F_GETFD) & ~FD_CLOEXEC);
  return control;
}

void relay_take_over(int fd) {
  // fcntl also fails on a number that is no open descriptor, and `control` then stays as it was.
  if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
  control = fd;
}

}  // namespace vontrel::testing
