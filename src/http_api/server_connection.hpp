#pragma once
// One connection of the server from its accept to its close: requests one
// after another while the client keeps the connection (head, body, answer,
// then the next head), the time limit of what it waits on between
// requests, and the lingering close at its end.
//
// Contract: session() runs on the connection's own loop, which it never
// leaves, and holds one place under the connection cap from its start
// (the accept loop took it) to its end, where connection_ended() gives it
// back. It ends when the client closes it or goes quiet (before its first
// head, within a head, or taking no piece of an answer), after an answer
// that closes the connection, or when the connection is closed to make way
// (then at once, without the lingering close). Nothing of a request is kept
// past its answer, and after an answer of platform::free_memory_release_bytes
// or more the allocator's free memory goes back to the system before the
// next head is read.
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http_api/server_state.hpp"

namespace vontrel::http_api::serving {

// The time limit of what a connection waits on between requests (its next
// head once begun, then each piece of its answer's write), moved with every
// request and piece without touching
// the system's timer: the timer is armed again only when it fires before
// the limit, or when the limit comes nearer than it is armed for. Past the
// limit the connection's socket is closed, which ends what waits on it.
// Lives on the connection's loop only; end() before the stream goes.
class ConnectionDeadline : public std::enable_shared_from_this<ConnectionDeadline> {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ConnectionDeadline(beast::tcp_stream& stream) : stream_(&stream), timer_(stream.get_executor()) {}

  void limit_after(Clock::duration duration) {
    limit_ = Clock::now() + duration;
    if (limit_ < armed_for_) arm();
  }
  void clear() { limit_ = Clock::time_point::max(); }
  void end() {
    stream_ = nullptr;
    timer_.cancel();
  }

 private:
  void arm() {
    armed_for_ = limit_;
    timer_.expires_at(limit_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      // Cancelled: armed again meanwhile, or the connection ended.
      if (error) return;
      self->fired();
    });
  }
  void fired() {
    armed_for_ = Clock::time_point::max();
    if (stream_ == nullptr || limit_ == Clock::time_point::max()) return;
    if (Clock::now() < limit_) {
      arm();
      return;
    }
    boost::system::error_code ignored;
    stream_->socket().close(ignored);
  }

  beast::tcp_stream* stream_;
  asio::steady_timer timer_;
  Clock::time_point limit_ = Clock::time_point::max();
  Clock::time_point armed_for_ = Clock::time_point::max();
};

// Serves the connection's requests until it ends.
asio::awaitable<void> session(Server::Impl& server, tcp::socket socket);

// Tells a connection the server has no descriptor to serve with that it is
// busy (busy_response(), the error shape when its head had come whole), and
// closes it; a request come whole within a moment that answers at once
// (/health) gets its own answer instead (at_once_answer()). Runs on the
// accept strand and holds the spare descriptor, which it takes again once
// the connection is closed.
asio::awaitable<void> refused_connection_answer(Server::Impl& server, tcp::socket socket);

}  // namespace vontrel::http_api::serving
