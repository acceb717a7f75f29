#include "http_api/server_bodies.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace vontrel::http_api::serving {

namespace {

// When the body read must have ended: the body has not kept its minimum
// rate by then, or its read time limit is over.
std::chrono::steady_clock::time_point body_deadline(const Server::Impl& server, const BodyMark& mark) {
  const auto last = mark.head_end + server.read_timeout;
  const BodyRate& rate = server.body_rate;
  if (rate.bytes_per_second == 0) return last;
  // The rate fails once (now - head end - grace) * rate > received.
  const auto earned = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
      static_cast<double>(mark.received.load()) / static_cast<double>(rate.bytes_per_second)));
  return std::min(last, mark.head_end + rate.grace + earned);
}

// Reads the body into the parser in steps, each under the body's deadline,
// after "100 Continue" when the client waits for it. Meanwhile the
// connection may be closed to make way, the slowest body first. False when
// the connection failed, was closed, or the body came too slowly; a body
// over the limit answers true and sets `over`.
asio::awaitable<bool> body_read_steps(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      RequestParser& parser, IdleMark& connection, bool& over, bool go_on) {
  auto mark = std::make_shared<BodyMark>();
  mark->head_end = std::chrono::steady_clock::now();
  mark->executor = stream.get_executor();
  mark->stream = &stream;
  const std::uint64_t place = [&] {
    std::lock_guard lock(server.make_way_mutex);
    const std::uint64_t taken = ++server.next_mark;
    server.bodies.emplace(taken, mark);
    return taken;
  }();
  accept_loop_wake(server);
  bool ok = true;
  if (go_on) {
    // Sent once the connection counts as reading its body.
    static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    stream.expires_after(server.read_timeout);
    auto [error, n] = co_await asio::async_write(stream, asio::buffer(continue_line.data(), continue_line.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    (void)n;
    ok = !error;
  }
  while (ok && !parser.is_done() && !mark->evicted) {
    stream.expires_at(body_deadline(server, *mark));
    auto [error, n] = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    mark->received.store(parser.get().body().size());
    if (error == http::error::body_limit) {
      over = true;
      break;
    }
    ok = !error;
  }
  {
    std::lock_guard lock(server.make_way_mutex);
    server.bodies.erase(place);
  }
  mark->stream = nullptr;
  if (mark->evicted) connection.evicted = true;
  co_return ok && !connection.evicted;
}

}  // namespace

asio::awaitable<bool> request_body_read(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        RequestParser& parser, RequestRouting& routing, Request& request,
                                        bool& keep_alive, IdleMark& connection) {
  const Route* route = routing.route;
  if (!(route && !routing.answer && !parser.is_done() && route->options.body != BodyMode::ignore)) {
    // The body of a refused request, or of a route that does not look at
    // it, is not read: answer, then close.
    if (!parser.is_done()) keep_alive = false;
    co_return true;
  }
  const std::size_t limit = route->options.body_limit;
  bool over = false;
  auto length = parser.content_length();
  if (length && *length > limit) {
    over = true;
  } else {
    parser.body_limit(limit);
    auto expect = parser.get().find(http::field::expect);
    const bool go_on = expect != parser.get().end() && beast::iequals(expect->value(), "100-continue");
    if (!co_await body_read_steps(server, stream, buffer, parser, connection, over, go_on)) co_return false;
  }
  if (!over) {
    request.body = std::move(parser.get().body());
    co_return true;
  }
  // The rest of the body stays unread, so the connection cannot carry
  // another request.
  keep_alive = false;
  if (route->options.body == BodyMode::extract) {
    routing.answer = text_response(413, "Failed to buffer the request body: length limit exceeded");
  } else if (route->options.body == BodyMode::handler_reads) {
    request.body_over_limit = true;
    request.body = std::move(parser.get().body());
  }
  co_return true;
}

}  // namespace vontrel::http_api::serving
