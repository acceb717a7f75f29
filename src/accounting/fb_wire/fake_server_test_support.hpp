#pragma once
// A stand-in Firebird server on 127.0.0.1 for the failure tests: it accepts
// one connection, reads what the client sends first, answers with fixed
// bytes and then either closes or keeps the connection open in silence.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace vontrel::accounting::fb_wire::test {

class FakeServer {
 public:
  // `answer` is sent after the first request; with `hold_open` the server
  // then waits (up to a few seconds) instead of closing.
  FakeServer(std::string answer, bool hold_open) : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, answer = std::move(answer), hold_open] { serve(answer, hold_open); });
  }
  ~FakeServer() {
    stop_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  bool accepted() const { return accepted_; }

 private:
  void serve(const std::string& answer, bool hold_open) {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    accepted_ = true;
    char request[4096];
    socket.read_some(boost::asio::buffer(request), ec);
    if (!answer.empty()) boost::asio::write(socket, boost::asio::buffer(answer), ec);
    if (hold_open) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    socket.close(ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
};

// Big-endian XDR pieces for the scripted answers.
inline std::string xdr_int(std::uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}
inline std::string xdr_buffer(const std::string& bytes) {
  return xdr_int(static_cast<std::uint32_t>(bytes.size())) + bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}

}  // namespace vontrel::accounting::fb_wire::test
