#include "testing/private_network.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/ports.hpp"
#include "testing/private_network_relay.hpp"

namespace vontrel::testing {
namespace {

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// The process keeps its own user and group inside the user namespace.
std::string map_own_ids(uid_t uid, gid_t gid) {
  if (!write_text("/proc/self/setgroups", "deny") && errno != ENOENT)
    return fmt::format("setgroups: {}", std::strerror(errno));
  if (!write_text("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)))
    return fmt::format("uid_map: {}", std::strerror(errno));
  if (!write_text("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)))
    return fmt::format("gid_map: {}", std::strerror(errno));
  return "";
}

std::string loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = std::strerror(errno);
  }
  ::close(fd);
  return failure.empty() ? "" : "loopback: " + failure;
}

std::string namespace_made() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // A privileged process makes the network namespace alone, and keeps its
  // rights over the machine's users (a server it starts as another user).
  if (uid == 0 && ::unshare(CLONE_NEWNET) == 0) return "";
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) return map_own_ids(uid, gid);
  const int with_user = errno;
  // A process that already runs threads cannot take a user namespace.
  if (::unshare(CLONE_NEWNET) != 0) return std::strerror(with_user);
  return "";
}

std::string entered() {
  // The run's peers, carried in by a helper that stays outside.
  if (std::string relay = relay_start(run_peer_ports()); !relay.empty()) return relay;
  std::string made = namespace_made();
  if (made.empty()) made = loopback_up();
  if (!made.empty()) {
    relay_stop();
    return made;
  }
  return relay_listen();
}

}  // namespace

std::string enter_namespaces(int kinds) {
  if (::unshare(kinds) == 0) return "";
  const int alone = errno;
  if (alone != EPERM) return std::strerror(alone);
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | kinds) != 0) return std::strerror(errno);
  return map_own_ids(uid, gid);
}

std::string enter_private_network() {
  static const std::string outcome = entered();
  return outcome;
}

std::vector<std::uint16_t> held_ports(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> held;
  for (unsigned port = first; port <= last; ++port) {
    if (!HeldPort(static_cast<std::uint16_t>(port)).ok()) held.push_back(static_cast<std::uint16_t>(port));
  }
  return held;
}

std::string private_port_range(std::uint16_t first, std::uint16_t last, unsigned needed) {
  const std::string why = enter_private_network();
  if (why.empty()) return "";
  const std::vector<std::uint16_t> held = held_ports(first, last);
  if (last - first + 1u - held.size() >= needed) return "";
  return fmt::format(
      "no network namespace of its own ({}), and of the ports {}-{} other programs hold {}: the test needs {} free",
      why, first, last, fmt::join(held, ", "), needed);
}

}  // namespace vontrel::testing
