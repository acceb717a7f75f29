#pragma once
// Helpers of this folder's tests: a server on free loopback ports and a
// plain libcurl client.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "http_api/core_routes.hpp"
#include "http_api/http_client.hpp"
#include "http_api/server.hpp"
#include "testing/ports.hpp"

namespace vontrel::http_api::test {

// The most a test's own call takes of an answer.
inline constexpr std::size_t test_answer_limit = 64 * 1024 * 1024;

using vontrel::testing::free_port;
using vontrel::testing::held_port_with_free_next;
using vontrel::testing::HeldPort;

// A plain TCP client on 127.0.0.1, for what an HTTP library would not send:
// requests cut short, stalled bodies, connections that just sit there.
class RawClient {
 public:
  // `receive_buffer`: the system's receive buffer for the connection, set
  // before it connects (zero: the system's own, which grows as it likes).
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
  }
  // Connects with `first` on its way in the same call, so that it reaches
  // the server with the connection however late this thread runs next: the
  // system sends it as soon as the handshake completes (a server without
  // fast open takes it then, as an ordinary first segment).
  static RawClient connected_sending(std::uint16_t port, std::string_view first) {
    RawClient client;
    client.fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t sent = ::sendto(client.fd_, first.data(), first.size(), MSG_FASTOPEN | MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (sent < 0 && errno == EOPNOTSUPP) {
      // Fast open switched off for clients: an ordinary connect and send.
      client.close();
      RawClient plain(port);
      if (plain.connected() && !plain.send(first)) plain.close();
      return plain;
    }
    if (sent < 0) {
      client.close();
      return client;
    }
    if (!client.send(first.substr(static_cast<std::size_t>(sent)))) client.close();
    return client;
  }
  ~RawClient() { close(); }
  RawClient(RawClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends all of `bytes` (blocking); false when the peer is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct Received {
    std::string bytes;
    bool closed = false;  // the peer ended the connection (or reset it)
  };
  // What arrives until `marker` has been received (empty marker: never), the
  // peer closes, or `limit` passes. Only what is new is searched, so that a
  // large answer costs its length once.
  Received receive_until(std::string_view marker, std::chrono::milliseconds limit) {
    Received out;
    std::size_t searched = 0;  // where the marker may still begin
    while (receive_more(out, std::string::npos, std::chrono::steady_clock::now() + limit)) {
      if (marker.empty()) continue;
      if (out.bytes.find(marker, searched) != std::string::npos) break;
      searched = out.bytes.size() < marker.size() ? 0 : out.bytes.size() - marker.size() + 1;
    }
    return out;
  }

  // Exactly `count` bytes, unless the peer closes or `limit` passes first.
  Received receive_count(std::size_t count, std::chrono::milliseconds limit) {
    Received out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.bytes.size() < count && receive_more(out, count - out.bytes.size(), deadline)) {
    }
    return out;
  }

 private:
  // One receive of at most `most` bytes into `out`; false when `deadline`
  // passed or the peer closed (then `out.closed`).
  bool receive_more(Received& out, std::size_t most, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      // Rounded up, so that a limit of a millisecond still looks once.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[64 * 1024];
      ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, most), 0);
      if (n <= 0) {
        out.closed = true;
        return false;
      }
      out.bytes.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  RawClient() = default;

  int fd_ = -1;
};

// Starts a server for the router on one free port, publishing into its own
// PublishedPort and collecting its log lines.
// A router of the core routes alone; `oauth` must outlive it.
inline Router core_router(OAuthResultSlot& oauth) {
  Router router;
  EXPECT_TRUE(add_core_routes(router, oauth).has_value());
  return router;
}

struct TestServer {
  PublishedPort published;
  std::vector<std::string> log;
  std::unique_ptr<Server> server;

  explicit TestServer(Router router, ServerOptions options = {}) {
    std::uint16_t port = free_port();
    if (options.first_port == first_api_port && options.last_port == last_api_port) {
      options.first_port = port;
      options.last_port = port;
    }
    options.published = &published;
    options.log = [this](std::string_view line) { log.emplace_back(line); };
    auto started = http_api_router(std::move(router), std::move(options));
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    if (started) server = std::move(*started);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }

  // A request with the token and this server's Host (unless given).
  CollectedReply call(std::string method, std::string_view path, HeaderList headers = {}, std::string body = {},
                      bool with_token = true) const {
    ClientRequest request;
    request.method = std::move(method);
    request.url = url(path);
    if (with_token) headers.add("x-vontrel-token", server->token());
    request.headers = std::move(headers);
    request.body = std::move(body);
    // Generous: a loaded machine answers late, and a hang still ends at the
    // test run's own limit.
    request.timeout = std::chrono::minutes(5);
    auto reply = http_send_collect(request, test_answer_limit);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().text);
    return reply ? std::move(*reply) : CollectedReply{};
  }
};

inline std::string header_of(const CollectedReply& reply, std::string_view name) {
  auto value = reply.headers.find(name);
  return value ? std::string(*value) : std::string();
}

}  // namespace vontrel::http_api::test
