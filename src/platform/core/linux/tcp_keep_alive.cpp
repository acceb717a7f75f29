#include "platform/core/tcp_keep_alive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

namespace vontrel::platform {
namespace {

int whole_seconds(std::chrono::seconds value) { return value.count() < 1 ? 1 : static_cast<int>(value.count()); }

bool set_int(int descriptor, int level, int name, int value) {
  return setsockopt(descriptor, level, name, &value, sizeof value) == 0;
}

int get_int(int descriptor, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(descriptor, level, name, &value, &length) != 0) return -1;
  return value;
}

bool is_tcp_stream(int descriptor) {
  return get_int(descriptor, SOL_SOCKET, SO_TYPE) == SOCK_STREAM &&
         get_int(descriptor, SOL_SOCKET, SO_PROTOCOL) == IPPROTO_TCP;
}

// The peer's port of a connected IPv4 or IPv6 socket; 0 otherwise.
std::uint16_t peer_port_of(int descriptor) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  return 0;
}

bool apply(int descriptor, const TcpKeepAlive& keep_alive) {
  const auto limit = keep_alive.unacknowledged_limit.count();
  return set_int(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1) &&
         set_int(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, whole_seconds(keep_alive.idle)) &&
         set_int(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, whole_seconds(keep_alive.interval)) &&
         set_int(descriptor, IPPROTO_TCP, TCP_KEEPCNT, keep_alive.probes < 1 ? 1 : keep_alive.probes) &&
         set_int(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, limit < 1 ? 1 : static_cast<int>(limit));
}

}  // namespace

std::size_t tcp_keep_alive_to_port(std::uint16_t peer_port, const TcpKeepAlive& keep_alive) {
  std::size_t set = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int descriptor = -1;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    // The listing's own descriptor, and any that closed meanwhile, fail
    // these checks and are passed by.
    if (!is_tcp_stream(descriptor) || peer_port_of(descriptor) != peer_port) continue;
    if (apply(descriptor, keep_alive)) ++set;
  }
  return set;
}

TcpKeepAliveState tcp_keep_alive_state(int descriptor) {
  TcpKeepAliveState state;
  if (!is_tcp_stream(descriptor) || get_int(descriptor, SOL_SOCKET, SO_KEEPALIVE) != 1) return state;
  state.on = true;
  state.options.idle = std::chrono::seconds(get_int(descriptor, IPPROTO_TCP, TCP_KEEPIDLE));
  state.options.interval = std::chrono::seconds(get_int(descriptor, IPPROTO_TCP, TCP_KEEPINTVL));
  state.options.probes = get_int(descriptor, IPPROTO_TCP, TCP_KEEPCNT);
  state.options.unacknowledged_limit = std::chrono::milliseconds(get_int(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT));
  return state;
}

}  // namespace vontrel::platform
