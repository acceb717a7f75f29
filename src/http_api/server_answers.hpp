#pragma once
// The server's answering of a request: where it goes (the security gate,
// then the route, 405 or the fallback), the handler's run (on the blocking
// pool when the route asks for it, after the route's wait), and the
// answer's write.
//
// Contract: runs on the connection's loop. The route is chosen from the
// head alone, before any body byte is read; an answer known then (the
// gate's, 405, a bad head's) is sent without running a handler. A handler
// that throws is answered 500 with its message. A blocking handler runs on
// the blocking pool and counts as a job of the server until its answer is
// posted back, so stop() waits for it; while the job of a route that waits
// on an outside peer waits for a place, a client that closes or resets the
// connection drops it unstarted. Every answer past the gate carries
// the gate's CORS headers. Bodies from files are written by file_answer.
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http_api/http_types.hpp"
#include "http_api/router.hpp"
#include "http_api/security.hpp"
#include "http_api/server_state.hpp"

namespace vontrel::http_api::serving {

class ConnectionDeadline;

// Where a request goes, decided from its head alone.
struct RequestRouting {
  GateDecision gate;
  // None when the answer is already known.
  const Route* route = nullptr;
  std::optional<Response> answer;
};

// The security gate first, then the route of the method and path; a path
// known under other methods only gets 405, an unknown one the fallback.
RequestRouting request_route(Server::Impl& server, const Request& request);

// The route's answer, after its wait, on the blocking pool when the route
// asks for it; the gate's CORS headers added.
asio::awaitable<Response> request_answer(Server::Impl& server, beast::tcp_stream& stream, RequestRouting& routing,
                                         const Request& request, bool& keep_alive);

// The answer of a request that cannot wait (its connection goes at once):
// one known from the head (the gate's, 405), or that of a route that
// answers at once (neither on the blocking pool nor behind a wait) when the
// request brings no body still to come, the gate's CORS headers added;
// nothing otherwise. /health is such a route, so a monitor is answered even
// by a connection the server has no place for.
std::optional<Response> at_once_answer(RequestRouting& routing, const Request& request, bool body_done);

// The answer as the HTTP library writes it.
http::response<http::string_body> to_beast(Response&& response, unsigned version, bool keep_alive);

// Writes an answer at once as far as the socket takes it (most answers
// fit), then the rest as the socket drains, each piece the client takes
// under the write's time limit.
asio::awaitable<boost::system::error_code> answer_write(Server::Impl& server, beast::tcp_stream& stream,
                                                        http::response<http::string_body>& response,
                                                        ConnectionDeadline& deadline);

}  // namespace vontrel::http_api::serving
