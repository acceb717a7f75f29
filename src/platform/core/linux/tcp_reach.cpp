/*
 * Finds which of several addresses first accepts a TCP connection on a port. Requests start one
 * after another without blocking and are polled together: each turn of the loop in
 * first_answering_address starts a request, ends the search, or waits for the next start or the
 * deadline and has the ready requests judged. The connections serve only as a test and are closed
 * before the result is returned. Time comes from a replaceable clock, while the waiting itself is
 * done by poll.
 */
#include "platform/core/tcp_reach.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vontrel::platform {
namespace {

// A connection request under way without blocking; -1 when the address is
// not one or the request was refused at once.
int start_connect(const HostAddress& address, std::uint16_t port) {
  sockaddr_storage at{};
  socklen_t length = 0;
  if (address.ipv6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(at);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.text.c_str(), &v6.sin6_addr) != 1) return -1;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(at);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (inet_pton(AF_INET, address.text.c_str(), &v4.sin_addr) != 1) return -1;
    length = sizeof v4;
  }
  const int descriptor = socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (descriptor < 0) return -1;
  // A connect that succeeds at once is kept like one in progress: poll finds it writable, so both
  // are judged in the same place.
  if (connect(descriptor, reinterpret_cast<const sockaddr*>(&at), length) == 0 || errno == EINPROGRESS) {
    return descriptor;
  }
  close(descriptor);
  return -1;
}

class MachineClock final : public TcpReachClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::milliseconds wait_for(std::chrono::steady_clock::time_point until) override {
    // Rounded up: 0.4 ms left becomes 1 ms, where cutting it to 0 would make the loop poll over
    // and over without waiting.
    return std::chrono::ceil<std::chrono::milliseconds>(until - now());
  }
};

MachineClock machine_clock;
std::atomic<TcpReachClock*> clock_in_use{&machine_clock};

// The requests still waiting, with the index of their address.
struct WaitingRequests {
  // While requests wait, position i in both vectors means the same request, so drop erases from
  // both.
  std::vector<pollfd> entries;
  std::vector<std::size_t> index_of;

  void drop(std::size_t i) {
    close(entries[i].fd);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    index_of.erase(index_of.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Nothing closes these descriptors on destruction, so a search ending with requests under way
  // must call this first.
  void drop_all() {
    for (const pollfd& entry : entries) close(entry.fd);
    entries.clear();
  }
};

// The next address's request started; the time the one after it may start.
std::chrono::steady_clock::time_point next_request_start(const std::vector<HostAddress>& addresses, std::uint16_t port,
                                                         std::chrono::milliseconds next_after,
                                                         std::chrono::steady_clock::time_point now, TcpReach& reach,
                                                         WaitingRequests& waiting) {
  const int descriptor = start_connect(addresses[reach.tried], port);
  ++reach.tried;
  // Silent is provisional: it stands unless an answer or a refusal replaces it before the search
  // ends.
  reach.each.push_back(descriptor >= 0 ? TcpReach::Outcome::silent : TcpReach::Outcome::refused);
  // A request refused at once lets the next one start at once.
  if (descriptor < 0) return now;
  waiting.entries.push_back(pollfd{descriptor, POLLOUT, 0});
  waiting.index_of.push_back(reach.tried - 1);
  return now + next_after;
}

// The requests that poll found ready judged: true once one is answered,
// with every request dropped; the refused ones are dropped and let the next
// address start at once.
bool ready_requests_judge(TcpReachClock& clock, TcpReach& reach, WaitingRequests& waiting,
                          std::chrono::steady_clock::time_point& next_start) {
  // The index moves on only past a kept entry, since drop shifts the following one into position
  // i.
  for (std::size_t i = 0; i < waiting.entries.size();) {
    if (waiting.entries[i].revents == 0) {
      ++i;
      continue;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A failed connect also wakes poll, so only a pending error of zero means the connection was
    // made.
    if (getsockopt(waiting.entries[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      reach.outcome = TcpReach::Outcome::answered;
      reach.answered = waiting.index_of[i];
      reach.each[reach.answered] = TcpReach::Outcome::answered;
      waiting.drop_all();
      return true;
    }
    // Refused (or unreachable): the next address need not wait.
    reach.each[waiting.index_of[i]] = TcpReach::Outcome::refused;
    waiting.drop(i);
    // With a next_after of 250 ms, a refusal 40 ms into the search moves the second start from 250
    // to 40.
    next_start = clock.now();
  }
  return false;
}

}  // namespace

// Null puts the machine's clock back. A search reads the pointer once, at its start, so the clock
// must outlive the searches that use it.
void tcp_reach_clock_set(TcpReachClock* clock) { clock_in_use = clock != nullptr ? clock : &machine_clock; }

TcpReach first_answering_address(const std::vector<HostAddress>& addresses, std::uint16_t port,
                                 std::chrono::milliseconds limit, std::chrono::milliseconds next_after) {
  TcpReachClock& clock = *clock_in_use;
  const auto deadline = clock.now() + limit;
  TcpReach reach;
  WaitingRequests waiting;
  auto next_start = clock.now();
  for (;;) {
    const auto now = clock.now();
    // Checked before the deadline, so even a limit of zero gives the first address its request.
    if (reach.tried < addresses.size() && (now >= next_start || waiting.entries.empty())) {
      next_start = next_request_start(addresses, port, next_after, now, reach, waiting);
      continue;
    }
    // Reached once no address is left to try: all were refused, or the list was empty.
    if (waiting.entries.empty()) {
      reach.outcome = TcpReach::Outcome::refused;
      return reach;
    }
    if (now >= deadline) {
      waiting.drop_all();
      reach.outcome = TcpReach::Outcome::silent;
      return reach;
    }
    auto until = deadline;
    if (reach.tried < addresses.size()) until = std::min(until, next_start);
    const auto wait = clock.wait_for(until).count();
    // A negative timeout would make poll wait without end, hence the floor of 0. After an
    // interrupting signal no entry is marked ready, and the loop works out the wait anew.
    if (poll(waiting.entries.data(), waiting.entries.size(), static_cast<int>(std::max<long long>(0, wait))) < 0 &&
        errno != EINTR) {
      waiting.drop_all();
      reach.outcome = TcpReach::Outcome::silent;
      return reach;
    }
    if (ready_requests_judge(clock, reach, waiting, next_start)) return reach;
  }
}

}  // namespace vontrel::platform
