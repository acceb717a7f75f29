#include "http_api/server_connection.hpp"

#include <array>
#include <optional>
#include <cstddef>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http_api/file_answer.hpp"
#include "http_api/server_answers.hpp"
#include "http_api/server_bodies.hpp"
#include "http_api/server_fairness.hpp"
#include "http_api/server_heads.hpp"
#include "http_api/server_stop_answers.hpp"
#include "platform/core/memory.hpp"

namespace vontrel::http_api::serving {

namespace {

constexpr auto linger_timeout = std::chrono::seconds(5);
constexpr std::size_t linger_limit = 32 * 1024 * 1024;
constexpr auto refused_head_wait = std::chrono::milliseconds(500);

// Lingering close: a client still sending a body that was not read would
// otherwise get a reset instead of the answer. Drop a bounded amount, in
// bounded time, without keeping it; past as many closing connections as
// the cap allows, close at once.
asio::awaitable<void> lingering_close(Server::Impl& server, beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (server.closing.fetch_add(1) < server.max_connections) {
    // On the heap and only here, so that connections being served do not
    // carry it.
    std::vector<char> sink(64 * 1024);
    std::size_t drained = 0;
    stream.expires_after(linger_timeout);
    while (drained < linger_limit) {
      auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (error) break;
      drained += n;
    }
  }
  server.closing.fetch_sub(1);
}

// A request whose head came whole as its connection gave way: answered at
// once when its route answers at once and it brings no body (/health), else
// busy; either way the connection ends after it.
void given_way_answer(RequestRouting& routing, const Request& request, bool body_done, bool& keep_alive) {
  keep_alive = false;
  auto answer = at_once_answer(routing, request, body_done);
  routing.route = nullptr;
  routing.answer = answer ? std::move(*answer) : busy_response(true);
}

asio::awaitable<void> busy_answer_write(Server::Impl& server, beast::tcp_stream& stream, unsigned version) {
  auto busy = to_beast(busy_response(true), version, false);
  stream.expires_after(server.read_timeout);
  co_await http::async_write(stream, busy, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> refused_connection_answer(Server::Impl& server, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  RequestParser parser;
  parser.header_limit(header_limit);
  parser.body_limit(boost::none);
  // A client sends its head with its connection, so a moment's wait sees it
  // come; meanwhile this connection holds the spare descriptor, and the
  // accept loop pauses on the next one it has none for.
  // Past the wait the read is cancelled, not the socket closed (as the
  // stream's own time limit would), so that the client is still told.
  asio::steady_timer head_wait(stream.get_executor());
  head_wait.expires_after(refused_head_wait);
  head_wait.async_wait([&stream](boost::system::error_code waited) {
    if (!waited) stream.socket().cancel(waited);
  });
  auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, parser,
                                                                   asio::as_tuple(asio::use_awaitable));
  (void)head_bytes;
  head_wait.cancel();
  const bool request_read = !head_error;
  std::optional<Response> answer;
  if (request_read) {
    const Request request = request_view(parser);
    RequestRouting routing = request_route(server, request);
    answer = at_once_answer(routing, request, parser.is_done());
  }
  auto response = to_beast(answer ? std::move(*answer) : busy_response(request_read),
                           request_read ? parser.get().version() : 11, false);
  stream.expires_after(server.read_timeout);
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  stream.expires_never();
  boost::system::error_code error;
  stream.socket().shutdown(tcp::socket::shutdown_send, error);
  // Bytes of the client's left unread would turn the close into a reset,
  // which may lose the answer on the client's side: what has come is read,
  // nothing more is waited for.
  stream.socket().non_blocking(true, error);
  std::array<char, 4096> sink{};
  while (!error) (void)stream.socket().read_some(asio::buffer(sink), error);
  stream.socket().close(error);
  server.spare.take();
}

// Whether the connection goes on to read another request. Outside the
// file's anonymous namespace: the frame of `session`, which other files
// call, holds it.
enum class Exchange { next, ended };

namespace {

// What the gate and the routes make of a request whose head has come: its
// route, or the answer that stands in for one.
RequestRouting routed_request(Server::Impl& server, const RequestParser& parser, const Request& request,
                              const IdleMark& gave_way, bool& keep_alive) {
  // Which of two Host lines names the server is unknowable: refused, as
  // HTTP/1.1 requires, before the gate or a route looks at either.
  const bool hosts_clash = parser.get().count(http::field::host) > 1;
  if (hosts_clash) keep_alive = false;
  RequestRouting routing =
      hosts_clash ? RequestRouting{.gate = {}, .route = nullptr, .answer = text_response(400, "Bad Request")}
                  : request_route(server, request);
  if (gave_way.evicted) given_way_answer(routing, request, parser.is_done(), keep_alive);
  return routing;
}

// One request after its head: its body, its answer, and the answer written.
asio::awaitable<Exchange> request_exchange(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           RequestParser& parser, IdleMark& gave_way, ConnectionDeadline& deadline) {
  Request request = request_view(parser);
  const unsigned version = parser.get().version();
  bool keep_alive = parser.get().keep_alive();
  RequestRouting routing = routed_request(server, parser, request, gave_way, keep_alive);
  if (!co_await request_body_read(server, stream, buffer, parser, routing, request, keep_alive, gave_way)) {
    // Given way while its body came: the client is told why.
    if (gave_way.evicted) co_await busy_answer_write(server, stream, version);
    co_return Exchange::ended;
  }
  // A route that waits for a wake may wait past any stop: not held.
  const bool blocking = routing.route != nullptr && routing.route->options.blocking && !routing.route->wait.watch;
  const Server::Impl::AnswerHeld held(server, blocking);
  StopAnswerable unfinished(server, stream, request, blocking ? routing.route : nullptr, version);
  Response answer = co_await request_answer(server, stream, routing, request, keep_alive);
  // Told at a stop that could not wait for it: its answer comes too late.
  if (!unfinished.take_back()) co_return Exchange::ended;
  if (answer.file_body) {
    const bool written = co_await file_answer_write(stream, std::move(answer), version, keep_alive,
                                                    server.read_timeout);
    co_return written&& keep_alive ? Exchange::next : Exchange::ended;
  }

  auto response = to_beast(std::move(answer), version, keep_alive);
  const std::size_t body_bytes = response.body().size();
  const boost::system::error_code write_failed = co_await answer_write(server, stream, response, deadline);
  response = {};
  if (body_bytes >= platform::free_memory_release_bytes) (void)platform::malloc_free_memory_release();
  co_return write_failed || !keep_alive ? Exchange::ended : Exchange::next;
}

}  // namespace

asio::awaitable<void> session(Server::Impl& server, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  IdleMark gave_way;  // whether the connection was closed to make way
  auto deadline = std::make_shared<ConnectionDeadline>(stream);
  boost::system::error_code non_blocking_failed;
  stream.socket().non_blocking(true, non_blocking_failed);
  if (non_blocking_failed) {
    connection_ended(server, false);
    co_return;
  }
  bool answered = false;  // a request has come whole on this connection
  for (;;) {
    RequestParser parser;
    parser.header_limit(header_limit);
    // The limit depends on the route, which is known only after the head;
    // the parser would otherwise judge the declared length against its own
    // default while reading the head.
    parser.body_limit(boost::none);
    if (!co_await request_head_read(server, stream, buffer, parser, gave_way, *deadline,
                                    answered ? HeadWait::next : HeadWait::first))
      break;
    answered = true;
    if (co_await request_exchange(server, stream, buffer, parser, gave_way, *deadline) == Exchange::ended) break;
  }
  deadline->end();
  connection_ended(server, gave_way.evicted);
  // A connection that gave way closes as any other, so that its answer is
  // not lost to a reset; its place is free already.
  co_await lingering_close(server, stream);
}

}  // namespace vontrel::http_api::serving
