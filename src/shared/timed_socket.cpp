#include "shared/timed_socket.hpp"

#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vontrel::shared {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const char* SocketStepNames::of(SocketStep step) const {
  switch (step) {
    case SocketStep::lookup:
      return lookup;
    case SocketStep::connect:
      return connect;
    case SocketStep::write:
      return write;
    case SocketStep::read:
      return read;
  }
  return read;
}

struct TimedSocket::Impl {
  explicit Impl(std::chrono::milliseconds given) : limit(given) {}
  asio::io_context io;
  tcp::socket socket{io};
  std::chrono::milliseconds limit;
  // The peer has ended its stream. Asio watches the socket edge-triggered,
  // so a read that starts after the end was seen twice waits for an event
  // that never comes: later reads answer from this flag instead.
  bool peer_ended = false;

  // Runs one operation to its end or to the limit. At the limit `stop` ends
  // it, and the io_context runs on until the aborted handler has been
  // called: the handler refers to the caller's locals.
  template <class Start, class Stop>
  SocketResult<void> run(SocketStep step, Start start, Stop stop) {
    bool done = false;
    boost::system::error_code result;
    io.restart();
    start([&](const boost::system::error_code& ec) {
      done = true;
      result = ec;
    });
    io.run_for(limit);
    if (!done) {
      stop();
      io.restart();
      io.run();
      return std::unexpected(SocketFailure{step, SocketFailure::Kind::deadline, {}});
    }
    if (result) return std::unexpected(SocketFailure{step, SocketFailure::Kind::network, result.message()});
    return {};
  }

  template <class Start>
  SocketResult<void> run_on_socket(SocketStep step, Start start) {
    if (!socket.is_open()) return std::unexpected(SocketFailure{step, SocketFailure::Kind::closed, {}});
    return run(step, start, [this] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  }
};

TimedSocket::TimedSocket(std::chrono::milliseconds limit) : impl_(std::make_unique<Impl>(limit)) {}
TimedSocket::TimedSocket(TimedSocket&&) noexcept = default;
TimedSocket& TimedSocket::operator=(TimedSocket&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
TimedSocket::~TimedSocket() { close(); }

std::chrono::milliseconds TimedSocket::limit() const { return impl_->limit; }
void TimedSocket::set_limit(std::chrono::milliseconds limit) { impl_->limit = limit; }

SocketResult<void> TimedSocket::connect(const std::string& host, std::uint16_t port) {
  Impl& s = *impl_;
  tcp::resolver resolver(s.io);
  tcp::resolver::results_type endpoints;
  auto resolved = s.run(
      SocketStep::lookup,
      [&](auto handler) {
        resolver.async_resolve(host, std::to_string(port),
                               [&, handler](const boost::system::error_code& ec, tcp::resolver::results_type found) {
                                 endpoints = std::move(found);
                                 handler(ec);
                               });
      },
      [&] { resolver.cancel(); });
  if (!resolved) return resolved;
  return s.run(
      SocketStep::connect,
      [&](auto handler) {
        asio::async_connect(s.socket, endpoints,
                            [handler](const boost::system::error_code& ec, const tcp::endpoint&) { handler(ec); });
      },
      [&] {
        boost::system::error_code ignored;
        s.socket.close(ignored);
      });
}

void TimedSocket::set_no_delay() {
  boost::system::error_code ignored;
  impl_->socket.set_option(tcp::no_delay(true), ignored);
}

SocketResult<void> TimedSocket::write_all(std::span<const std::byte> bytes) {
  Impl& s = *impl_;
  return s.run_on_socket(SocketStep::write, [&](auto handler) {
    asio::async_write(s.socket, asio::buffer(bytes.data(), bytes.size()),
                      [handler](const boost::system::error_code& ec, std::size_t) { handler(ec); });
  });
}

SocketResult<std::size_t> TimedSocket::read_some(std::span<std::byte> into) {
  Impl& s = *impl_;
  if (s.peer_ended && s.socket.is_open()) return std::size_t{0};
  std::size_t got = 0;
  auto read = s.run_on_socket(SocketStep::read, [&](auto handler) {
    s.socket.async_read_some(asio::buffer(into.data(), into.size()),
                             [&s, &got, handler](const boost::system::error_code& ec, std::size_t n) {
                               got = n;
                               // The end of the stream is an answer, not a failure.
                               const bool ended = ec == asio::error::eof;
                               if (ended) s.peer_ended = true;
                               handler(ended ? boost::system::error_code{} : ec);
                             });
  });
  if (!read) return std::unexpected(read.error());
  return got;
}

SocketResult<void> TimedSocket::read_exact(std::span<std::byte> into) {
  Impl& s = *impl_;
  if (s.peer_ended && s.socket.is_open() && !into.empty()) {
    return std::unexpected(SocketFailure{SocketStep::read, SocketFailure::Kind::network,
                                         boost::system::error_code(asio::error::eof).message()});
  }
  return s.run_on_socket(SocketStep::read, [&](auto handler) {
    asio::async_read(s.socket, asio::buffer(into.data(), into.size()),
                     [&s, handler](const boost::system::error_code& ec, std::size_t) {
                       if (ec == asio::error::eof) s.peer_ended = true;
                       handler(ec);
                     });
  });
}

bool TimedSocket::is_open() const { return impl_ && impl_->socket.is_open(); }

void TimedSocket::close() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

}  // namespace vontrel::shared
