#include "platform/core/host_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vontrel::platform {
namespace {

std::optional<HostAddress> address_literal(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return HostAddress{host, false};
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return HostAddress{host, true};
  return std::nullopt;
}

HostLookup system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  HostLookup lookup;
  if (status != 0) {
    // A name server that could not answer (refused, or out of its own
    // time) is told by its own words: only the caller's limit is "not in
    // time".
    lookup.outcome = status == EAI_NONAME || status == EAI_NODATA ? HostLookup::Outcome::no_such_name
                                                                  : HostLookup::Outcome::failed;
    lookup.detail = gai_strerror(status);
    return lookup;
  }
  lookup.outcome = HostLookup::Outcome::found;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (entry->ai_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    if (entry->ai_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (bytes == nullptr || inet_ntop(entry->ai_family, bytes, text, sizeof text) == nullptr) continue;
    lookup.addresses.push_back(HostAddress{text, entry->ai_family == AF_INET6});
  }
  freeaddrinfo(found);
  if (lookup.addresses.empty()) {
    lookup.outcome = HostLookup::Outcome::no_such_name;
    lookup.detail = "no TCP address";
  }
  return lookup;
}

// What the lookup thread and its caller share; the last of them to let go
// frees it, so a caller gone at its limit leaves nothing dangling.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<HostLookup> answer;
};

// The loopback name is the loopback addresses, never looked up (as
// resolvers are to answer it): the commonest host of all costs no thread.
bool loopback_name(const std::string& host) {
  if (host.size() != 9) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (static_cast<char>(host[i] | 0x20) != "localhost"[i]) return false;
  }
  return true;
}

}  // namespace

HostLookup host_lookup_within(const std::string& host, std::chrono::milliseconds limit) {
  if (auto literal = address_literal(host)) return HostLookup{HostLookup::Outcome::found, {*literal}, {}};
  if (loopback_name(host)) {
    return HostLookup{HostLookup::Outcome::found, {HostAddress{"127.0.0.1", false}, HostAddress{"::1", true}}, {}};
  }
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, host] {
      HostLookup answer = system_lookup(host);
      const std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return HostLookup{HostLookup::Outcome::failed, {}, error.what()};
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_for(lock, limit, [&] { return pending->answer.has_value(); })) {
    return HostLookup{HostLookup::Outcome::not_in_time, {}, "no answer within the limit"};
  }
  return std::move(*pending->answer);
}

}  // namespace vontrel::platform
