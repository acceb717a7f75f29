#include "testing/private_network.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "testing/ports.hpp"
#include "testing/private_network_relay.hpp"

namespace vontrel::testing {
namespace {

// What a test program run in a namespace finds in its environment: "in"
// and the descriptor of the relay's socket, or "refused" and the reason.
constexpr const char* handed_on_variable = "VONTREL_PRIVATE_NETWORK";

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

// The threads the process runs now.
std::size_t thread_count() {
  std::error_code failed;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", failed), end; !failed && it != end;
       it.increment(failed))
    ++count;
  return count;
}

// Why the user namespace was refused, in the words a developer acts on.
std::string user_namespace_refusal(int error) {
  const std::size_t threads = thread_count();
  if (error == EINVAL && threads > 1)
    return fmt::format("{}: the process already runs {} threads, and the kernel gives a user namespace only to a "
                       "process of one (take it first in main, testing/private_network_main.cpp)",
                       std::strerror(error), threads);
  return std::strerror(error);
}

// The test keeps none of the namespace owner's rights: with them it would
// read and write its user's files whatever their modes say, as the user it
// runs as cannot, and the tests of refused files would pass for nothing.
std::string rights_dropped() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, none) != 0) return fmt::format("capset: {}", std::strerror(errno));
  return "";
}

// Makes the namespace; `with_user` tells whether a user namespace came
// with it.
std::string namespace_made(bool& with_user) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  with_user = false;
  // A privileged process makes the network namespace alone, and keeps its
  // rights over the machine's users (a server it starts as another user).
  if (uid == 0 && ::unshare(CLONE_NEWNET) == 0) return "";
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
    with_user = true;
    return map_own_ids(uid, gid);
  }
  const int refused = errno;
  if (::unshare(CLONE_NEWNET) != 0) return user_namespace_refusal(refused);
  return "";
}

std::string entered() {
  // The run's peers, carried in by a helper that stays outside.
  if (std::string relay = relay_start(run_peer_ports()); !relay.empty()) return relay;
  bool with_user = false;
  std::string made = namespace_made(with_user);
  if (made.empty()) made = loopback_up();
  if (made.empty() && with_user) made = rights_dropped();
  if (!made.empty()) {
    relay_stop();
    return made;
  }
  return relay_listen();
}

// The outcome the process that ran this one in its place handed on
// (private_network_hand_on), taken over once: none when it was not run so.
std::optional<std::string> handed_on() {
  const char* value = std::getenv(handed_on_variable);
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  // The programs the test starts are no test programs run so.
  ::unsetenv(handed_on_variable);
  if (text.starts_with("in ")) {
    relay_take_over(std::atoi(text.c_str() + 3));
    return "";
  }
  if (text.starts_with("refused ")) return text.substr(8);
  return fmt::format("{} names no outcome: {}", handed_on_variable, text);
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
  static const std::string outcome = handed_on().value_or(entered());
  return outcome;
}

void private_network_hand_on() {
  const std::string outcome = enter_private_network();
  const std::string value = outcome.empty() ? fmt::format("in {}", relay_hand_on()) : "refused " + outcome;
  ::setenv(handed_on_variable, value.c_str(), 1);
}

bool private_network_handed_on() { return std::getenv(handed_on_variable) != nullptr; }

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
