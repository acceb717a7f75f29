#include "accounting/fb_wire/tcp_channel.hpp"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vontrel::accounting::fb_wire {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TcpChannel::Impl {
  explicit Impl(std::chrono::milliseconds limit) : time_limit(limit) {}
  asio::io_context io;
  tcp::socket socket{io};
  std::chrono::milliseconds time_limit;

  // Runs one asynchronous operation to its end or to the time limit; on
  // the limit the socket is closed so the operation ends with an error.
  template <class Start>
  Result<void> run(Start start, const char* what) {
    bool done = false;
    boost::system::error_code result;
    io.restart();
    start([&](const boost::system::error_code& ec, auto&&...) {
      done = true;
      result = ec;
    });
    io.run_for(time_limit);
    if (!done) {
      boost::system::error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();
      return fail(fmt::format("io error: no answer to the {} within {} ms", what, time_limit.count()));
    }
    if (result) return fail(fmt::format("io error: {}", result.message()));
    return {};
  }
};

TcpChannel::TcpChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpChannel::~TcpChannel() { close(); }

Result<std::unique_ptr<TcpChannel>> TcpChannel::connect(const std::string& host, std::uint16_t port,
                                                        std::chrono::milliseconds time_limit) {
  auto impl = std::make_unique<Impl>(time_limit);
  tcp::resolver resolver(impl->io);
  tcp::resolver::results_type endpoints;
  auto resolved = impl->run(
      [&](auto handler) {
        resolver.async_resolve(host, std::to_string(port),
                               [&, handler](const boost::system::error_code& ec, tcp::resolver::results_type found) {
                                 endpoints = std::move(found);
                                 handler(ec);
                               });
      },
      "host name lookup");
  if (!resolved) return std::unexpected(resolved.error());
  auto connected = impl->run(
      [&](auto handler) {
        asio::async_connect(impl->socket, endpoints,
                            [handler](const boost::system::error_code& ec, const tcp::endpoint&) { handler(ec); });
      },
      "connection request");
  if (!connected) return std::unexpected(connected.error());
  boost::system::error_code ignored;
  impl->socket.set_option(tcp::no_delay(true), ignored);
  return std::unique_ptr<TcpChannel>(new TcpChannel(std::move(impl)));
}

Result<void> TcpChannel::read_exact(std::span<std::uint8_t> out) {
  if (!impl_->socket.is_open()) return fail("io error: the connection is closed");
  return impl_->run(
      [&](auto handler) {
        asio::async_read(impl_->socket, asio::buffer(out.data(), out.size()),
                         [handler](const boost::system::error_code& ec, std::size_t) { handler(ec); });
      },
      "request");
}

Result<void> TcpChannel::write_all(std::span<const std::uint8_t> bytes) {
  if (!impl_->socket.is_open()) return fail("io error: the connection is closed");
  return impl_->run(
      [&](auto handler) {
        asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()),
                          [handler](const boost::system::error_code& ec, std::size_t) { handler(ec); });
      },
      "send");
}

void TcpChannel::close() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

}  // namespace vontrel::accounting::fb_wire
