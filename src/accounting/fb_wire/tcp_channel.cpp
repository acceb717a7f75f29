/*
 * Carries a byte channel's calls over a shared::TimedSocket and turns each socket failure into an
 * error text that begins "io error". A channel object comes into being only after its socket has
 * connected, so a failed connect gives its caller an error and no half-open channel. Reads and
 * writes pass straight to the socket, and the destructor closes it.
 */
#include "accounting/fb_wire/tcp_channel.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <utility>

#include "shared/timed_socket.hpp"

namespace vontrel::accounting::fb_wire {

struct TcpChannel::Impl {
  explicit Impl(std::chrono::milliseconds limit) : socket(limit) {}
  shared::TimedSocket socket;

  // The wire client's texts for a failed step: all begin "io error".
  Error failure_text(const shared::SocketFailure& failure) const {
    static constexpr shared::SocketStepNames steps{"host name lookup", "connection request", "send", "request"};
    if (failure.kind == shared::SocketFailure::Kind::closed) return Error{"io error: the connection is closed"};
    if (failure.kind == shared::SocketFailure::Kind::network)
      return Error{fmt::format("io error: {}", failure.message)};
    // What is neither closed nor a network failure is worded as a timeout, naming the step and the
    // limit, such as "no answer to the send within 5000 ms".
    return Error{
        fmt::format("io error: no answer to the {} within {} ms", steps.of(failure.step), socket.limit().count())};
  }
};

TcpChannel::TcpChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpChannel::~TcpChannel() { close(); }

Result<std::unique_ptr<TcpChannel>> TcpChannel::connect(const std::string& host, std::uint16_t port,
                                                        std::chrono::milliseconds time_limit) {
  auto impl = std::make_unique<Impl>(time_limit);
  if (auto connected = impl->socket.connect(host, port); !connected)
    return std::unexpected(impl->failure_text(connected.error()));
  impl->socket.set_no_delay();
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<TcpChannel>(new TcpChannel(std::move(impl)));
}

Result<void> TcpChannel::read_exact(std::span<std::uint8_t> out) {
  auto read = impl_->socket.read_exact(std::as_writable_bytes(out));
  if (!read) return std::unexpected(impl_->failure_text(read.error()));
  return {};
}

Result<void> TcpChannel::write_all(std::span<const std::uint8_t> bytes) {
  auto written = impl_->socket.write_all(std::as_bytes(bytes));
  if (!written) return std::unexpected(impl_->failure_text(written.error()));
  return {};
}

void TcpChannel::close() {
  if (impl_) impl_->socket.close();
}

}  // namespace vontrel::accounting::fb_wire
