#include "http_api/server_heads.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http_api/server_answers.hpp"
#include "http_api/server_connection.hpp"
#include "http_api/server_fairness.hpp"

namespace vontrel::http_api::serving {

namespace {

// Reads a head from what has arrived, and receives more only when nothing
// is left to parse: a request whose bytes are there costs no round through
// the loop. The wait for more is a receive, not a readiness wait: on a
// connection kept open between requests, a readiness wait asks the system
// to watch the socket anew each time, a receive that finds nothing does
// not. The socket is in non-blocking mode. Unless `limit_begun`, the
// head's time limit begins with its first byte.
asio::awaitable<boost::system::error_code> head_arrival(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                        RequestParser& parser, const WayMark& mark,
                                                        ConnectionDeadline& deadline,
                                                        std::chrono::milliseconds head_timeout, bool limit_begun) {
  bool receive_first = buffer.size() == 0;
  if (!limit_begun && !receive_first) {
    deadline.limit_after(head_timeout);
    limit_begun = true;
  }
  for (;;) {
    // Given way between two receives: nothing is waited for any more.
    if (mark.evicted) co_return asio::error::operation_aborted;
    if (receive_first) {
      auto [receive_error, received] = co_await stream.socket().async_read_some(
          buffer.prepare(beast::read_size(buffer, header_limit)), asio::as_tuple(asio::use_awaitable));
      buffer.commit(received);
      if (!limit_begun && received > 0) {
        deadline.limit_after(head_timeout);
        limit_begun = true;
      }
      // The end of the stream is judged by the parser below, which tells a
      // head cut short from a connection closed between requests.
      if (receive_error && receive_error != asio::error::eof) co_return receive_error;
    }
    receive_first = true;
    boost::system::error_code error;
    http::read_header(stream.socket(), buffer, parser, error);
    if (error != asio::error::would_block) co_return error;
  }
}

// What has arrived on the socket (in non-blocking mode), without waiting,
// up to a head's limit.
void arrived_read(tcp::socket& socket, beast::flat_buffer& buffer) {
  boost::system::error_code error;
  while (!error && buffer.size() < header_limit) {
    const std::size_t received = socket.read_some(buffer.prepare(beast::read_size(buffer, header_limit)), error);
    buffer.commit(received);
  }
}

}  // namespace

GivenWayHead given_way_head(RequestParser& parser, beast::flat_buffer& buffer) {
  // The head alone: a body that came with it stays in the buffer.
  parser.eager(false);
  boost::system::error_code error;
  while (!parser.is_header_done()) {
    const std::size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error || used == 0) break;
  }
  return parser.is_header_done() && !error ? GivenWayHead::serve : GivenWayHead::busy;
}

Request request_view(const http::request_parser<http::string_body>& parser) {
  const auto& head = parser.get();
  Request request;
  request.method = std::string(head.method_string());
  std::string_view target(head.target().data(), head.target().size());
  auto question = target.find('?');
  // Chosen before it is stored: GCC 12's optimiser warns falsely
  // (-Wstringop-overflow) on a literal assigned to the stored path.
  const std::string_view path = target.substr(0, question);
  request.path = path.empty() ? std::string_view("/") : path;
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : head) {
    request.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

asio::awaitable<bool> request_head_read(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        RequestParser& parser, IdleMark& connection, ConnectionDeadline& deadline,
                                        HeadWait wait) {
  // Until the head has come, the connection is idle: at the connection
  // limit it is closed to make way, the longest idle first.
  auto mark = std::make_shared<IdleMark>();
  mark->stream = &stream;
  const auto executor = stream.get_executor();
  const std::uint64_t place = make_way_enter(server, server.idle,
                                             [&server, executor, mark] { close_to_make_way(server, executor, mark); });
  accept_loop_wake(server);
  const bool limit_begun = wait == HeadWait::first;
  if (limit_begun) deadline.limit_after(server.head_timeout);
  boost::system::error_code head_error = co_await head_arrival(stream, buffer, parser, *mark, deadline,
                                                               server.head_timeout, limit_begun);
  deadline.clear();
  make_way_leave(server, server.idle, place);
  mark->stream = nullptr;
  if (mark->evicted) connection.evicted = true;
  if (connection.evicted && head_error == asio::error::operation_aborted) {
    // What has come meanwhile may be a whole head after all: then the
    // session answers it; else the client is told why it goes.
    arrived_read(stream.socket(), buffer);
    if (given_way_head(parser, buffer) == GivenWayHead::serve) co_return true;
    auto busy = to_beast(busy_response(false), 11, false);
    stream.expires_after(server.read_timeout);
    co_await http::async_write(stream, busy, asio::as_tuple(asio::use_awaitable));
    co_return false;
  }
  if (!head_error) co_return true;
  if (connection.evicted) co_return false;
  if (head_error != http::error::end_of_stream && head_error != asio::error::operation_aborted &&
      head_error != asio::error::bad_descriptor && head_error != asio::error::eof &&
      head_error != asio::error::connection_reset) {
    auto bad = to_beast(text_response(400, "Bad Request"), 11, false);
    stream.expires_after(server.read_timeout);
    co_await http::async_write(stream, bad, asio::as_tuple(asio::use_awaitable));
  }
  co_return false;
}

}  // namespace vontrel::http_api::serving
