#pragma once
// Helpers of this folder's tests: an accounting server on loopback that
// accepts every connection and either never answers a byte or answers the
// first request with bytes the test gives.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "testing/ports.hpp"

namespace vontrel::accounting::test {

// Accepts on 127.0.0.1 (a free port) and holds each connection open until
// it is destroyed: unread and unanswered, or, with an `answer`, answered
// with it once the client's first bytes have come.
class StubbornServer {
 public:
  explicit StubbornServer(std::string answer = "") : answer_(std::move(answer)), listener_(0, 64) {
    if (listener_.ok()) acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~StubbornServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (int fd : held_) ::close(fd);
  }
  StubbornServer(const StubbornServer&) = delete;
  StubbornServer& operator=(const StubbornServer&) = delete;

  bool ok() const { return listener_.ok(); }
  // A database string that names a database on this server.
  std::string database() const { return "127.0.0.1/" + std::to_string(listener_.port()) + ":/stubborn/ACC.FDB"; }
  std::size_t accepted() const { return accepted_.load(); }
  // Settings that attach to this server; it never asks for the password.
  AccountingDbSettings settings() const {
    AccountingDbSettings settings;
    settings.database = database();
    settings.user = "SYSDBA";
    settings.password = "not-asked";
    return settings;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd waiting{listener_.fd(), POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_.fd(), nullptr, nullptr);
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
  vontrel::testing::HeldPort listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  // Only the accept thread touches it until the destructor has joined it.
  std::vector<int> held_;
  std::thread acceptor_;
};

}  // namespace vontrel::accounting::test
