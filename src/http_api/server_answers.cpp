#include "http_api/server_answers.hpp"

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/fields.hpp>
#include <fmt/format.h>

#include "http_api/server_connection.hpp"
#include "http_api/server_route_wait.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::http_api::serving {

// While a request's outside-peer job waits for a place, its client may go:
// a close or a reset, as the socket shows it, marks the job's caller gone,
// and the pool drops the job unstarted. Bytes the client sends meanwhile
// (its next request) end the watch with the client still there. The watch
// ends with the object, before the connection uses its socket again. Not in
// the file's unnamed namespace: the answering coroutine keeps one in its
// frame.
class DepartureWatch {
 public:
  DepartureWatch(tcp::socket& socket, std::shared_ptr<shared::JobCaller> caller)
      : socket_(socket), watching_(std::make_shared<bool>(true)) {
    arm(socket_, watching_, std::move(caller));
  }
  ~DepartureWatch() {
    *watching_ = false;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
  DepartureWatch(const DepartureWatch&) = delete;
  DepartureWatch& operator=(const DepartureWatch&) = delete;

 private:
  // The handler runs on the connection's loop; once the watch has ended it
  // touches nothing, the socket included.
  static void arm(tcp::socket& socket, std::shared_ptr<bool> watching, std::shared_ptr<shared::JobCaller> caller) {
    socket.async_wait(tcp::socket::wait_read, [&socket, watching, caller](boost::system::error_code error) mutable {
      if (!*watching || error == asio::error::operation_aborted) return;
      char byte = 0;
      if (!error) (void)socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
      if (error == asio::error::would_block || error == asio::error::try_again) {
        arm(socket, std::move(watching), std::move(caller));
      } else if (error) {
        caller->mark_gone();  // closed (end of stream) or reset
      }
    });
  }

  tcp::socket& socket_;
  std::shared_ptr<bool> watching_;
};

namespace {

Response run_handler(const Handler& handler, const Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return error_envelope(500, fmt::format("{} handler failed: {}", request.path, e.what()));
  } catch (...) {
    return error_envelope(500, fmt::format("{} handler failed", request.path));
  }
}

// Runs the handler on the blocking pool and resumes the connection's task
// with its answer. `caller`: the client, for a job that may wait for a place.
template <class CompletionToken>
auto async_run_blocking(Server::Impl& server, const Route& route, const Request& request,
                        std::shared_ptr<shared::JobCaller> caller, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(Response)>(
      [&server, &handler = route.handler,
       waits = route.options.peer_of
                   ? shared::JobWaits::outside(route.options.waits.family(), route.options.peer_of(request))
                   : route.options.waits,
       &request, caller = std::move(caller)](auto completion) mutable {
        auto executor = asio::get_associated_executor(completion, server.loops.front()->get_executor());
        auto shared = std::make_shared<decltype(completion)>(std::move(completion));
        auto finish = [&server, shared, executor](Response response) {
          asio::post(executor, [shared, response = std::move(response)]() mutable { (*shared)(std::move(response)); });
          server.job_end();
        };
        server.job_begin();
        if (server.runner) {
          server.runner([&handler, &request, finish] { finish(run_handler(handler, request)); });
        } else {
          // A job the pool cancels (the program is ending) still answers.
          shared::blocking_pool().run_then(
              [&handler, &request] { return run_handler(handler, request); },
              [finish, &request](Result<Response> outcome) {
                finish(outcome ? std::move(*outcome)
                               : error_envelope(500, request.path + " handler failed: " + outcome.error().message));
              },
              waits, std::move(caller));
        }
      },
      token);
}

}  // namespace

RequestRouting request_route(Server::Impl& server, const Request& request) {
  RequestRouting routing{.gate = security_gate(request, server.port, server.token), .route = nullptr, .answer = {}};
  if (routing.gate.answer) {
    routing.answer = std::move(routing.gate.answer);
    return routing;
  }
  routing.route = server.router.find(request.method, request.path);
  if (!routing.route && server.router.has_path(request.path)) {
    Response not_allowed;
    not_allowed.status = 405;
    not_allowed.headers.add("allow", server.router.methods_of(request.path));
    routing.answer = std::move(not_allowed);
  } else if (!routing.route) {
    routing.route = &server.router.fallback();
  }
  return routing;
}

namespace {

void gate_cors_add(const GateDecision& gate, const Request& request, Response& answer) {
  // Preflight answers carry their CORS headers already.
  if (!gate.allow_origin.empty() && !(request.method == "OPTIONS" && gate.answer)) {
    if (!answer.headers.find("access-control-allow-origin")) cors_headers_add(answer, gate.allow_origin);
  }
}

}  // namespace

std::optional<Response> at_once_answer(RequestRouting& routing, const Request& request, bool body_done) {
  std::optional<Response> answer;
  if (routing.answer) {
    answer = std::move(routing.answer);
  } else if (body_done && routing.route && !routing.route->options.blocking && !routing.route->wait.watch) {
    answer = run_handler(routing.route->handler, request);
  } else {
    return std::nullopt;
  }
  routing.route = nullptr;
  gate_cors_add(routing.gate, request, *answer);
  return answer;
}

asio::awaitable<Response> request_answer(Server::Impl& server, beast::tcp_stream& stream, RequestRouting& routing,
                                         const Request& request, bool& keep_alive) {
  std::optional<Response> answer = std::move(routing.answer);
  if (!answer) {
    // A handler may take long; the read timeout is for the client only.
    stream.expires_never();
    const Route* route = routing.route;
    if (route->wait.watch && co_await route_wait(server, route->wait, request)) keep_alive = false;
    if (route->options.blocking && !route->options.waits.is_local() && !server.runner) {
      auto caller = std::make_shared<shared::JobCaller>();
      const DepartureWatch watch(stream.socket(), caller);
      answer = co_await async_run_blocking(server, *route, request, std::move(caller), asio::use_awaitable);
    } else if (route->options.blocking) {
      answer = co_await async_run_blocking(server, *route, request, nullptr, asio::use_awaitable);
    } else {
      answer = run_handler(route->handler, request);
    }
  }
  gate_cors_add(routing.gate, request, *answer);
  co_return std::move(*answer);
}

http::response<http::string_body> to_beast(Response&& response, unsigned version, bool keep_alive) {
  http::response<http::string_body> out;
  out.version(version);
  out.result(response.status);
  if (!response.content_type.empty()) out.set(http::field::content_type, response.content_type);
  for (auto& [name, value] : response.headers) out.insert(name, value);
  out.body() = std::move(response.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// The head goes out as one piece made by the HTTP library's own field
// writer, beside the body: two buffers for the system, where walking the
// library's serializer costs more than the head is long.
asio::awaitable<boost::system::error_code> answer_write(Server::Impl& server, beast::tcp_stream& stream,
                                                        http::response<http::string_body>& response,
                                                        ConnectionDeadline& deadline) {
  const std::string head =
      beast::buffers_to_string(http::fields::writer(response.base(), response.version(), response.result_int()).get());
  const std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(response.body())};
  boost::system::error_code error;
  const std::size_t sent = asio::write(stream.socket(), wire, error);
  if (error != asio::error::would_block) co_return error;
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(wire);
  rest.consume(sent);
  stream.expires_never();
  // The time limit is on the client's taking each piece, not the whole: a
  // client that reads slowly but goes on reading gets all of it, one that
  // stops reading loses the connection a time limit later.
  boost::system::error_code rest_error;
  while (!rest_error && beast::buffer_bytes(rest) > 0) {
    deadline.limit_after(server.read_timeout);
    auto [piece_error, written] = co_await stream.socket().async_write_some(rest, asio::as_tuple(asio::use_awaitable));
    rest.consume(written);
    rest_error = piece_error;
  }
  deadline.clear();
  co_return rest_error;
}

}  // namespace vontrel::http_api::serving
