#include "http_api/server_connection.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http_api/file_answer.hpp"
#include "http_api/server_answers.hpp"
#include "http_api/server_bodies.hpp"
#include "http_api/server_fairness.hpp"
#include "http_api/server_heads.hpp"

namespace vontrel::http_api::serving {

namespace {

constexpr auto linger_timeout = std::chrono::seconds(5);
constexpr std::size_t linger_limit = 32 * 1024 * 1024;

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
  for (;;) {
    RequestParser parser;
    parser.header_limit(header_limit);
    // The limit depends on the route, which is known only after the head;
    // the parser would otherwise judge the declared length against its own
    // default while reading the head.
    parser.body_limit(boost::none);
    if (!co_await request_head_read(server, stream, buffer, parser, gave_way, *deadline)) break;

    Request request = request_view(parser);
    const unsigned version = parser.get().version();
    bool keep_alive = parser.get().keep_alive();
    // Which of two Host lines names the server is unknowable: refused, as
    // HTTP/1.1 requires, before the gate or a route looks at either.
    const bool hosts_clash = parser.get().count(http::field::host) > 1;
    if (hosts_clash) keep_alive = false;
    RequestRouting routing =
        hosts_clash ? RequestRouting{.gate = {}, .route = nullptr, .answer = text_response(400, "Bad Request")}
                    : request_route(server, request);
    if (!co_await request_body_read(server, stream, buffer, parser, routing, request, keep_alive, gave_way)) break;
    Response answer = co_await request_answer(server, stream, routing, request, keep_alive);
    if (answer.file_body) {
      if (!co_await file_answer_write(stream, std::move(answer), version, keep_alive, server.read_timeout) ||
          !keep_alive)
        break;
      continue;
    }

    auto response = to_beast(std::move(answer), version, keep_alive);
    if (co_await answer_write(server, stream, response, *deadline) || !keep_alive) break;
  }
  deadline->end();
  connection_ended(server, gave_way.evicted);
  // Closed already, and nothing of its client is waited for.
  if (gave_way.evicted) co_return;
  co_await lingering_close(server, stream);
}

}  // namespace vontrel::http_api::serving
