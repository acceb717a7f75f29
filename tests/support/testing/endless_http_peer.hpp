#pragma once
// A plain HTTP peer on loopback whose answer never ends: for each connection
// it reads the request (head and announced body), sends a head and then body
// bytes (or none at all) until the client goes away. It shows whether a client bounds what it
// takes of an answer. In the form `given` it sends instead an answer the test
// wrote byte for byte, and closes: one that ends a byte short of a bound, at
// it, or one past. Header-only, so that benchmarks use it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vontrel::testing {

class EndlessHttpPeer {
 public:
  enum class Form {
    unannounced,  // no length: the body would end with the connection
    chunked,      // one chunk after another, never the last one
    announced,    // a Content-Length of 1 TiB, then bytes until it is met
    held,         // the head, then not one byte more until the peer stops
    dripping,     // no length, then one byte every tenth of a second
    given,        // the test's own bytes, as they stand, then the end
  };

  // The answer of the form `given`.
  struct GivenAnswer {
    std::string bytes;
  };

  explicit EndlessHttpPeer(GivenAnswer answer) : EndlessHttpPeer(Form::given) { given_ = std::move(answer.bytes); }

  explicit EndlessHttpPeer(Form form = Form::unannounced, std::uint16_t status = 200,
                           std::string content_type = "application/json")
      : form_(form), status_(status), content_type_(std::move(content_type)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) return;
    socklen_t length = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~EndlessHttpPeer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    if (listener_ >= 0) ::close(listener_);
  }
  EndlessHttpPeer(const EndlessHttpPeer&) = delete;
  EndlessHttpPeer& operator=(const EndlessHttpPeer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Requests whose head (and announced body) arrived.
  std::size_t requests() const { return requests_.load(); }
  // Answers the client stopped taking while the peer still had bytes to send.
  std::size_t abandoned() const { return abandoned_.load(); }
  std::uint64_t bytes_sent() const { return bytes_sent_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Waits until the socket can be read (or written); false once the peer
  // stops.
  bool wait_for(int fd, short events) {
    while (!stopping_) {
      pollfd one{fd, events, 0};
      int ready = ::poll(&one, 1, 50);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }

  bool request_read(int fd) {
    std::string text;
    char buffer[16 * 1024];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      if (!wait_for(fd, POLLIN)) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      text.append(buffer, static_cast<std::size_t>(n));
      head_end = text.find("\r\n\r\n");
    }
    std::size_t body = 0;
    std::string lower;
    for (char c : text.substr(0, head_end)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      body = std::stoull(lower.substr(at + 17));
    }
    std::size_t have = text.size() - head_end - 4;
    while (have < body) {
      if (!wait_for(fd, POLLIN)) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      if (!wait_for(fd, POLLOUT)) return false;
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes_sent_ += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    if (!request_read(fd)) return;
    ++requests_;
    if (form_ == Form::given) {
      (void)send_all(fd, given_);
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " Answer\r\nContent-Type: " + content_type_ + "\r\n";
    if (form_ == Form::chunked) head += "Transfer-Encoding: chunked\r\n";
    if (form_ == Form::announced) head += "Content-Length: 1099511627776\r\n";
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head)) return;
    if (form_ == Form::held) {
      // Only the peer's end (or the client's) ends the wait.
      while (wait_for(fd, POLLIN)) {
        char byte;
        if (::recv(fd, &byte, 1, 0) <= 0) return;
      }
      return;
    }
    if (form_ == Form::dripping) {
      while (!stopping_) {
        if (!send_all(fd, " ")) {
          if (!stopping_) ++abandoned_;
          return;
        }
        for (int tick = 0; tick < 10 && !stopping_; ++tick) ::usleep(10'000);
      }
      return;
    }
    // A JSON text that never closes: '[' and then "0," for ever.
    std::string piece = "[";
    while (piece.size() < 64 * 1024) piece += "0,";
    if (form_ == Form::chunked) {
      char size[32];
      int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      piece = std::string(size, static_cast<std::size_t>(n)) + piece + "\r\n";
    }
    for (;;) {
      if (!send_all(fd, piece)) {
        if (!stopping_) ++abandoned_;
        return;
      }
    }
  }

  Form form_;
  std::string given_;
  std::uint16_t status_;
  std::string content_type_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> requests_{0};
  std::atomic<std::size_t> abandoned_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A 200 answer whose head (status line, fields and the blank line that ends
// it) is exactly `head_bytes` long, filled with fields of at most 8,000
// bytes, followed by `body` with its length announced.
inline std::string answer_with_head_of(std::size_t head_bytes, std::string_view body) {
  const std::string start =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  std::string head = start;
  // Full fields while a full one leaves room for a last one, which then
  // fills the rest exactly (a head too short for any field has none).
  for (int field = 0; head.size() + 2 < head_bytes; ++field) {
    const std::string name = "X-Fill-" + std::to_string(field) + ": ";
    const std::size_t room = head_bytes - 2 - head.size();
    if (room < name.size() + 3) break;
    const std::size_t fill = room - name.size() - 2;
    const std::size_t value = fill > 8000 + 64 ? 8000 : fill;
    head += name + std::string(value, 'h') + "\r\n";
  }
  return head + "\r\n" + std::string(body);
}

// A 200 answer of `body_bytes` bytes sent in chunks, with no length
// announced anywhere.
inline std::string chunked_answer_of(std::size_t body_bytes) {
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  answer.reserve(answer.size() + body_bytes + body_bytes / 1000 + 64);
  constexpr std::size_t chunk = 16 * 1024;
  for (std::size_t sent = 0; sent < body_bytes; sent += chunk) {
    const std::size_t size = std::min(chunk, body_bytes - sent);
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
    answer.append(line, static_cast<std::size_t>(length));
    answer.append(size, 'c');
    answer += "\r\n";
  }
  return answer + "0\r\n\r\n";
}

}  // namespace vontrel::testing
