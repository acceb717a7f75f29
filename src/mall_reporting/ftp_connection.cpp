/*
 * Turns the byte stream of one time-limited socket into whole lines, and the socket's failures
 * into the texts the FTP client reports. The socket, the bytes received but not yet handed out and
 * the end-of-stream mark live in one heap-allocated State that moves with the connection. Reading
 * serves buffered bytes before it asks the socket for more, so replies that arrive together still
 * come out one line at a time.
 */
#include "mall_reporting/ftp_connection.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <span>
#include <utility>

#include "shared/timed_socket.hpp"

namespace vontrel::mall_reporting {

struct FtpConnection::State {
  explicit State(std::chrono::milliseconds given) : socket(given) {}
  shared::TimedSocket socket;
  std::string buffered;  // bytes read past the last line handed out
  bool at_end = false;

  // The client's texts for a failed step.
  Error failure_text(const shared::SocketFailure& failure) const {
    static constexpr shared::SocketStepNames steps{"host name lookup", "connection", "write progress", "reply"};
    if (failure.kind == shared::SocketFailure::Kind::closed) return Error{"the connection is closed"};
    if (failure.kind == shared::SocketFailure::Kind::network) return Error{failure.message};
    // Dividing by a double keeps fractions, so 200 ms reads as 0.2 seconds. The figure is the
    // limit in force at the failure, which may be lower than the one given at opening.
    return Error{fmt::format("no {} within {} seconds", steps.of(failure.step), socket.limit().count() / 1000.0)};
  }
};

FtpConnection::FtpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
FtpConnection::FtpConnection(FtpConnection&&) noexcept = default;
FtpConnection& FtpConnection::operator=(FtpConnection&&) noexcept = default;
FtpConnection::~FtpConnection() { close(); }

Result<FtpConnection> FtpConnection::open(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit) {
  auto state = std::make_unique<State>(limit);
  if (auto connected = state->socket.connect(host, port); !connected)
    return std::unexpected(state->failure_text(connected.error()));
  return FtpConnection(std::move(state));
}

void FtpConnection::set_limit(std::chrono::milliseconds limit) { state_->socket.set_limit(limit); }
std::chrono::milliseconds FtpConnection::limit() const { return state_->socket.limit(); }

Result<void> FtpConnection::write_all(std::string_view bytes) {
  auto written = state_->socket.write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
  if (!written) return std::unexpected(state_->failure_text(written.error()));
  return {};
}

Result<std::optional<std::string>> FtpConnection::read_line(std::size_t max_bytes) {
  constexpr std::size_t buffer_size = 8192;
  State& s = *state_;
  for (;;) {
    if (const auto lf = s.buffered.find('\n'); lf != std::string::npos) {
      if (lf + 1 > max_bytes) return fail(fmt::format("reply line longer than {} bytes", max_bytes));
      std::string line = s.buffered.substr(0, lf + 1);
      s.buffered.erase(0, lf + 1);
      return line;
    }
    // Checked before each read, so a line without LF outgrows max_bytes by at most one chunk of
    // 8,192 bytes.
    if (s.buffered.size() > max_bytes) return fail(fmt::format("reply line longer than {} bytes", max_bytes));
    if (s.at_end) {
      if (s.buffered.empty()) return std::optional<std::string>{};
      return std::optional<std::string>{std::exchange(s.buffered, {})};
    }
    char chunk[buffer_size];
    auto got = s.socket.read_some(std::as_writable_bytes(std::span(chunk)));
    if (!got) return std::unexpected(s.failure_text(got.error()));
    // A read of 0 bytes is the end of the stream; remembering it keeps later calls off the socket.
    if (*got == 0) s.at_end = true;
    s.buffered.append(chunk, *got);
  }
}

// A moved-from connection has no state, and its destructor still comes here.
void FtpConnection::close() {
  if (state_) state_->socket.close();
}

}  // namespace vontrel::mall_reporting
