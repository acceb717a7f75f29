#pragma once
// Keep-alives on the TCP connections of a client library that hands out no
// socket: the connections are found among this process's descriptors by
// the address and port they reach, and the kernel then probes each peer while the
// connection is idle and gives up on one that stops acknowledging.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vontrel::platform {

struct TcpKeepAlive {
  // Silence on the connection before the first probe, and between probes;
  // the kernel counts both in whole seconds (at least one).
  std::chrono::seconds idle{10};
  std::chrono::seconds interval{5};
  int probes = 3;
  // The most sent data (a probe included) may stay unacknowledged before
  // the connection is dropped.
  std::chrono::milliseconds unacknowledged_limit{25000};
};

// Sets the keep-alive options on every connected TCP socket of this process
// whose peer is `address` (digits, as host_lookup.hpp gives them) and
// `port`, whichever thread or library opened it: each such connection is
// one the caller wants watched, the options are the same for all, and
// setting them again changes nothing. An IPv4 peer reached through an IPv6
// socket (::ffff:a.b.c.d) is the same peer. Gives how many sockets took
// them; none when the address is not one.
std::size_t tcp_keep_alive_to_peer(const std::string& address, std::uint16_t port, const TcpKeepAlive& keep_alive);

// Watches this process's TCP sockets to `address` and `port` on a thread of
// its own while it lives (a client library's connect and handshake, which
// hand out no socket): one still asking to connect takes a user timeout of
// what is left until `deadline`, so the kernel gives its request up by then
// instead of after its own retries, and one connected takes `keep_alive`,
// so a handshake whose peer goes silent ends as a call does. Looks every
// few milliseconds; its end tells the thread to stop and waits only for a
// look under way, so that no look touches a connection after it.
//
// With `end_at`, the connections to the peer made while it watches are
// shut down when that time comes, so that a wait on them returns at once:
// only when no other watch to the same peer ran meanwhile, since those
// connections are then the caller's own.
class TcpPeerWatch {
 public:
  TcpPeerWatch(std::string address, std::uint16_t port, const TcpKeepAlive& keep_alive,
               std::chrono::steady_clock::time_point deadline,
               std::optional<std::chrono::steady_clock::time_point> end_at = std::nullopt);
  ~TcpPeerWatch();
  // Whether it found a connection request still unanswered and gave it
  // the user timeout: a connect that then fails was given up at the limit.
  bool timed_a_connect() const;
  // Whether it shut a connection down at `end_at`.
  bool ended_a_connection() const;
  TcpPeerWatch(const TcpPeerWatch&) = delete;
  TcpPeerWatch& operator=(const TcpPeerWatch&) = delete;

  // What the watch's thread shares with it (the .cpp's).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The keep-alive options in force on one socket, for tests: none when the
// descriptor is not a TCP socket or keep-alives are off.
struct TcpKeepAliveState {
  bool on = false;
  TcpKeepAlive options;
};
TcpKeepAliveState tcp_keep_alive_state(int descriptor);

}  // namespace vontrel::platform
