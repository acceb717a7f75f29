#pragma once
// The first of a host's addresses that takes a TCP connection request,
// tried as RFC 8305 tries them: in the order given, the next one started
// after a short delay while the earlier ones still wait (at once when one
// is refused), the first to answer taken and the others dropped, all within
// one limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/host_lookup.hpp"

namespace vontrel::platform {

struct TcpReach {
  enum class Outcome {
    // `answered` is the index of the address that took the request.
    answered,
    // Every address refused it at once.
    refused,
    // Some address still had not answered at the limit.
    silent,
  };
  Outcome outcome = Outcome::silent;
  std::size_t answered = 0;
  // How many of the addresses were tried, from the first.
  std::size_t tried = 0;
  // What each address tried did, in the order given: `answered`, `refused`
  // (at once, or not an address), or `silent` (no answer by the end, or
  // dropped when another answered first).
  std::vector<Outcome> each;
};

// The time a reach goes by: the machine's, unless a test puts in a clock of
// its own (tcp_reach_clock_set), which then says what time it is and how
// long each of the reach's waits lasts in the machine's time.
class TcpReachClock {
 public:
  virtual ~TcpReachClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // The reach waits for an answer to its requests until `until`, when it
  // has more to do: how long that wait is to last on the machine's clock.
  virtual std::chrono::milliseconds wait_for(std::chrono::steady_clock::time_point until) = 0;
};
// Puts `clock` in for every reach from now on; none puts the machine's back.
// The clock must outlive the reaches that use it.
void tcp_reach_clock_set(TcpReachClock* clock);

// Each connection made is closed again at once: the caller's own client
// then connects to the address that answered.
TcpReach first_answering_address(const std::vector<HostAddress>& addresses, std::uint16_t port,
                                 std::chrono::milliseconds limit, std::chrono::milliseconds next_after);

}  // namespace vontrel::platform
