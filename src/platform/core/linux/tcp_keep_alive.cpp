#include "platform/core/tcp_keep_alive.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>
#include <cstring>
#include <optional>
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

// A TCP socket whose connection request is still unanswered.
bool still_connecting(int descriptor) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_SYN_SENT;
}

}  // namespace

// A peer as IPv6 bytes (an IPv4 one mapped, ::ffff:a.b.c.d) and its port;
// none for a socket that is not a connected IPv4 or IPv6 one. Named outside
// the file's own namespace, since a watch's state keeps one.
namespace tcp_watch {
struct Peer {
  in6_addr address{};
  std::uint16_t port = 0;
  bool operator==(const Peer& other) const {
    return port == other.port && std::memcmp(&address, &other.address, sizeof address) == 0;
  }
};
}  // namespace tcp_watch

namespace {

using tcp_watch::Peer;

in6_addr mapped(in_addr v4) {
  in6_addr v6{};
  v6.s6_addr[10] = 0xFF;
  v6.s6_addr[11] = 0xFF;
  std::memcpy(&v6.s6_addr[12], &v4, sizeof v4);
  return v6;
}

std::optional<Peer> peer_of(int descriptor) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return Peer{mapped(v4.sin_addr), ntohs(v4.sin_port)};
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return Peer{v6.sin6_addr, ntohs(v6.sin6_port)};
  }
  return std::nullopt;
}

std::optional<Peer> peer_named(const std::string& address, std::uint16_t port) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return Peer{mapped(v4), port};
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return Peer{v6, port};
  return std::nullopt;
}

bool apply(int descriptor, const TcpKeepAlive& keep_alive) {
  const auto limit = keep_alive.unacknowledged_limit.count();
  return set_int(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1) &&
         set_int(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, whole_seconds(keep_alive.idle)) &&
         set_int(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, whole_seconds(keep_alive.interval)) &&
         set_int(descriptor, IPPROTO_TCP, TCP_KEEPCNT, keep_alive.probes < 1 ? 1 : keep_alive.probes) &&
         set_int(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, limit < 1 ? 1 : static_cast<int>(limit));
}

// The descriptors of this process that are sockets, with their inodes.
std::vector<std::pair<int, unsigned long>> socket_descriptors() {
  std::vector<std::pair<int, unsigned long>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int descriptor = -1;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    std::error_code link_error;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
    if (link_error || !target.starts_with("socket:[")) continue;
    unsigned long inode = 0;
    std::from_chars(target.data() + 8, target.data() + target.size(), inode);
    found.emplace_back(descriptor, inode);
  }
  return found;
}

}  // namespace

std::size_t tcp_keep_alive_to_peer(const std::string& address, std::uint16_t port, const TcpKeepAlive& keep_alive) {
  const std::optional<Peer> wanted = peer_named(address, port);
  if (!wanted) return 0;
  std::size_t set = 0;
  // Any descriptor that closed meanwhile fails these checks and is passed by.
  for (const auto& [descriptor, inode] : socket_descriptors()) {
    if (!is_tcp_stream(descriptor) || peer_of(descriptor) != wanted) continue;
    if (apply(descriptor, keep_alive)) ++set;
  }
  return set;
}

namespace {

// The kernel's table's form of an address: its bytes in memory order, as
// hex, then the port in hex.
std::string table_form(const Peer& peer, bool v4) {
  std::string text;
  const auto hex = [&](unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  };
  // Each 32-bit word is written as the number its bytes make on this
  // (little-endian) machine: the address's bytes of the word reversed.
  for (int word = v4 ? 3 : 0; word < 4; ++word) {
    for (int i = 3; i >= 0; --i) hex(peer.address.s6_addr[word * 4 + i]);
  }
  text += ':';
  char port[5];
  std::snprintf(port, sizeof port, "%04X", peer.port);
  text += port;
  return text;
}

// Inodes of the sockets still asking to connect (state 02) to the peer.
std::vector<unsigned long> connecting_inodes(const Peer& peer) {
  std::vector<unsigned long> inodes;
  const bool v4_peer = peer.address.s6_addr[10] == 0xFF && peer.address.s6_addr[11] == 0xFF &&
                       std::all_of(peer.address.s6_addr, peer.address.s6_addr + 10, [](auto b) { return b == 0; });
  const std::pair<const char*, bool> tables[] = {{"/proc/net/tcp", true}, {"/proc/net/tcp6", false}};
  for (const auto& [table, v4] : tables) {
    if (v4 && !v4_peer) continue;
    const std::string wanted = table_form(peer, v4);
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      if (state == "02" && remote == wanted) inodes.push_back(inode);
    }
  }
  return inodes;
}

}  // namespace

struct TcpPeerWatch::State {
  std::mutex mutex;
  std::condition_variable stop;  // told on a stop and on a look's end
  bool stopping = false;
  bool looking = false;  // among the process's descriptors now
  std::atomic<bool> timed_a_connect{false};
  std::atomic<bool> ended_a_connection{false};
  // Another watch to the same peer ran while this one did: a connection
  // made meanwhile may be its caller's.
  std::atomic<bool> shared{false};
  Peer peer;
};

namespace {

// The watches alive, to tell whether one's new connections are its own.
struct Watches {
  std::mutex mutex;
  std::vector<TcpPeerWatch::State*> alive;
};

Watches& watches() {
  static Watches list;
  return list;
}

// The inodes of the sockets connected or connecting to the peer now.
std::set<unsigned long> inodes_to(const Peer& peer) {
  std::set<unsigned long> found;
  const auto connecting = connecting_inodes(peer);
  found.insert(connecting.begin(), connecting.end());
  for (const auto& [descriptor, inode] : socket_descriptors()) {
    if (is_tcp_stream(descriptor) && peer_of(descriptor) == peer) found.insert(inode);
  }
  return found;
}

// Shuts down the socket with `inode` behind `descriptor`: a duplicate holds
// the socket while its identity is checked, so a descriptor closed and
// taken again meanwhile is never touched.
bool shut_down_socket(int descriptor, unsigned long inode) {
  const int held = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return false;
  struct stat identity {};
  const bool same = fstat(held, &identity) == 0 && identity.st_ino == inode;
  const bool shut = same && shutdown(held, SHUT_RDWR) == 0;
  close(held);
  return shut;
}

// Joins the watches alive, each marked shared with any other to the same
// peer.
void watch_register(TcpPeerWatch::State* state) {
  Watches& list = watches();
  const std::lock_guard lock(list.mutex);
  for (TcpPeerWatch::State* other : list.alive) {
    if (other->peer == state->peer) {
      other->shared.store(true);
      state->shared.store(true);
    }
  }
  list.alive.push_back(state);
}

// What a watch's thread works by, fixed when the watch is made.
struct WatchPlan {
  Peer peer;
  TcpKeepAlive keep_alive;
  std::chrono::steady_clock::time_point deadline;
  std::optional<std::chrono::steady_clock::time_point> end_at;
  // Made before the watch: none of them is the caller's.
  std::set<unsigned long> before;
};

// Sockets that took the keep-alives, and those that took the user timeout
// while connecting.
struct WatchTaken {
  std::set<unsigned long> done;
  std::set<unsigned long> timed;
};

// A socket still connecting is given what is left of the deadline, at least
// a millisecond, as its user timeout.
bool connect_deadline_set(int descriptor, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const int limit = static_cast<int>(std::max<long long>(1, left.count()));
  return set_int(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, limit);
}

// One look among the process's descriptors: past the end, the caller's
// connections to the peer are shut down; the rest take the keep-alives or,
// while connecting, the deadline.
void watch_look(TcpPeerWatch::State& state, const WatchPlan& plan, WatchTaken& taken) {
  const auto descriptors = socket_descriptors();
  // The kernel's table holds every socket of the machine's network: it
  // is read only while a socket of this process still asks to connect,
  // which most looks, after the connect's first moment, find none of.
  const bool asking = std::any_of(descriptors.begin(), descriptors.end(), [&](const auto& found) {
    return !taken.done.contains(found.second) && still_connecting(found.first);
  });
  const auto connecting = asking ? connecting_inodes(plan.peer) : std::vector<unsigned long>{};
  const auto is_connecting = [&](unsigned long inode) {
    return std::find(connecting.begin(), connecting.end(), inode) != connecting.end();
  };
  const bool ending = plan.end_at && std::chrono::steady_clock::now() >= *plan.end_at && !state.shared.load();
  for (const auto& [descriptor, inode] : descriptors) {
    if (ending && !plan.before.contains(inode) && is_tcp_stream(descriptor) &&
        (peer_of(descriptor) == plan.peer || is_connecting(inode)) && shut_down_socket(descriptor, inode)) {
      state.ended_a_connection.store(true);
    }
    if (taken.done.contains(inode) || !is_tcp_stream(descriptor)) continue;
    if (peer_of(descriptor) == plan.peer) {
      if (apply(descriptor, plan.keep_alive)) taken.done.insert(inode);
    } else if (!taken.timed.contains(inode) && is_connecting(inode)) {
      if (connect_deadline_set(descriptor, plan.deadline)) {
        taken.timed.insert(inode);
        state.timed_a_connect.store(true);
      }
    }
  }
}

// The watch's thread: a look, then a short wait, until the watch stops.
void watch_run(const std::shared_ptr<TcpPeerWatch::State>& state, const WatchPlan& plan) {
  WatchTaken taken;
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    state->looking = true;
    lock.unlock();
    watch_look(*state, plan, taken);
    lock.lock();
    state->looking = false;
    state->stop.notify_all();
    state->stop.wait_for(lock, std::chrono::milliseconds(10), [&] { return state->stopping; });
  }
}

}  // namespace

TcpPeerWatch::TcpPeerWatch(std::string address, std::uint16_t port, const TcpKeepAlive& keep_alive,
                           std::chrono::steady_clock::time_point deadline,
                           std::optional<std::chrono::steady_clock::time_point> end_at)
    : state_(std::make_shared<State>()) {
  const std::optional<Peer> wanted = peer_named(address, port);
  if (!wanted) return;
  state_->peer = *wanted;
  watch_register(state_.get());
  WatchPlan plan{*wanted, keep_alive, deadline, end_at, {}};
  if (end_at) plan.before = inodes_to(*wanted);
  // The thread is left to end on its own, so that an attach never waits for
  // it to start; the watch's end waits only for a look under way, since a
  // look past the end could time another attach's connect by this one's
  // deadline.
  std::thread([state = state_, plan = std::move(plan)] { watch_run(state, plan); }).detach();
}

bool TcpPeerWatch::timed_a_connect() const { return state_->timed_a_connect.load(); }

bool TcpPeerWatch::ended_a_connection() const { return state_->ended_a_connection.load(); }

TcpPeerWatch::~TcpPeerWatch() {
  {
    Watches& list = watches();
    const std::lock_guard lock(list.mutex);
    std::erase(list.alive, state_.get());
  }
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->stop.notify_all();
  state_->stop.wait(lock, [&] { return !state_->looking; });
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
