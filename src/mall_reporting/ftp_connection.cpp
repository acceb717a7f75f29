#include "mall_reporting/ftp_connection.hpp"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace vontrel::mall_reporting {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct FtpConnection::State {
  explicit State(std::chrono::milliseconds given) : limit(given) {}
  asio::io_context io;
  tcp::socket socket{io};
  std::chrono::milliseconds limit;
  std::string buffered;  // bytes read past the last line handed out
  bool at_end = false;

  // Runs one asynchronous operation to its end or to the limit; at the
  // limit the socket is closed, which ends the operation.
  template <class Start>
  Result<void> run(Start start, const char* what) {
    bool done = false;
    boost::system::error_code result;
    io.restart();
    start([&](const boost::system::error_code& ec) {
      done = true;
      result = ec;
    });
    io.run_for(limit);
    if (!done) {
      boost::system::error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();
      return fail(fmt::format("no {} within {} seconds", what, limit.count() / 1000.0));
    }
    if (result) return fail(result.message());
    return {};
  }
};

FtpConnection::FtpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
FtpConnection::FtpConnection(FtpConnection&&) noexcept = default;
FtpConnection& FtpConnection::operator=(FtpConnection&&) noexcept = default;
FtpConnection::~FtpConnection() { close(); }

Result<FtpConnection> FtpConnection::open(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit) {
  auto state = std::make_unique<State>(limit);
  tcp::resolver resolver(state->io);
  tcp::resolver::results_type endpoints;
  auto resolved = state->run(
      [&](auto handler) {
        resolver.async_resolve(host, std::to_string(port),
                               [&, handler](const boost::system::error_code& ec, tcp::resolver::results_type found) {
                                 endpoints = std::move(found);
                                 handler(ec);
                               });
      },
      "host name lookup");
  if (!resolved) return std::unexpected(resolved.error());
  auto connected = state->run(
      [&](auto handler) {
        asio::async_connect(state->socket, endpoints,
                            [handler](const boost::system::error_code& ec, const tcp::endpoint&) { handler(ec); });
      },
      "connection");
  if (!connected) return std::unexpected(connected.error());
  return FtpConnection(std::move(state));
}

void FtpConnection::set_limit(std::chrono::milliseconds limit) { state_->limit = limit; }

Result<void> FtpConnection::write_all(std::string_view bytes) {
  if (!state_->socket.is_open()) return fail("the connection is closed");
  return state_->run(
      [&](auto handler) {
        asio::async_write(state_->socket, asio::buffer(bytes.data(), bytes.size()),
                          [handler](const boost::system::error_code& ec, std::size_t) { handler(ec); });
      },
      "write progress");
}

Result<std::optional<std::string>> FtpConnection::read_line() {
  constexpr std::size_t buffer_size = 8192;
  State& s = *state_;
  for (;;) {
    if (const auto lf = s.buffered.find('\n'); lf != std::string::npos) {
      std::string line = s.buffered.substr(0, lf + 1);
      s.buffered.erase(0, lf + 1);
      return line;
    }
    if (s.at_end) {
      if (s.buffered.empty()) return std::optional<std::string>{};
      return std::optional<std::string>{std::exchange(s.buffered, {})};
    }
    if (!s.socket.is_open()) return fail("the connection is closed");
    char chunk[buffer_size];
    std::size_t got = 0;
    boost::system::error_code end;
    auto read = s.run(
        [&](auto handler) {
          s.socket.async_read_some(asio::buffer(chunk, sizeof chunk),
                                   [&, handler](const boost::system::error_code& ec, std::size_t n) {
                                     got = n;
                                     if (ec == asio::error::eof) {
                                       end = ec;
                                       handler(boost::system::error_code{});
                                     } else {
                                       handler(ec);
                                     }
                                   });
        },
        "reply");
    if (!read) return std::unexpected(read.error());
    s.buffered.append(chunk, got);
    if (end) s.at_end = true;
  }
}

void FtpConnection::close() {
  if (!state_) return;
  boost::system::error_code ignored;
  state_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  state_->socket.close(ignored);
}

}  // namespace vontrel::mall_reporting
