#pragma once
// Helpers of this folder's tests: an accounting server on loopback that
// accepts every connection and either never answers a byte or answers the
// first request with bytes the test gives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vontrel::accounting::test {

// Accepts on 127.0.0.1 (a free port) and holds each connection open until
// it is destroyed: unread and unanswered, or, with an `answer`, answered
// with it once the client's first bytes have come.
class StubbornServer {
 public:
  explicit StubbornServer(std::string answer = "") : answer_(std::move(answer)) {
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
  ~StubbornServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (int fd : held_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  StubbornServer(const StubbornServer&) = delete;
  StubbornServer& operator=(const StubbornServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // A database string that names a database on this server.
  std::string database() const { return "127.0.0.1/" + std::to_string(port_) + ":/stubborn/ACC.FDB"; }
  std::size_t accepted() const { return accepted_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      held_.push_back(fd);
      ++accepted_;
      if (!answer_.empty()) answer_first_request(fd);
    }
  }

  void answer_first_request(int fd) {
    pollfd request{fd, POLLIN, 0};
    if (::poll(&request, 1, 10'000) <= 0) return;
    char bytes[4096];
    if (::recv(fd, bytes, sizeof bytes, 0) <= 0) return;
    (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
  }

  std::string answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  // Only the accept thread touches it until the destructor has joined it.
  std::vector<int> held_;
  std::thread acceptor_;
};

}  // namespace vontrel::accounting::test
