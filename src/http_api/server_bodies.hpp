#pragma once
// The server's reading of request bodies, under the route's limit, the
// read time limit and the minimum rate (BodyRate).
//
// Contract: runs on the connection's loop after the head, once the request
// is routed. Only a body the route reads is read (BodyMode); one that is
// refused or ignored stays unread and the connection closes after the
// answer. While the body comes the connection stands in the fairness
// `bodies` list and may be closed to make way, the slowest first. A body
// over the route's limit is answered 413 (BodyMode::extract) or handed to
// the handler marked `body_over_limit` (BodyMode::handler_reads); either
// way the connection carries no further request.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http_api/http_types.hpp"
#include "http_api/server_answers.hpp"
#include "http_api/server_fairness.hpp"
#include "http_api/server_heads.hpp"
#include "http_api/server_state.hpp"

namespace vontrel::http_api::serving {

// Reads the body under the route's limit into the request. A body over the
// limit or one that is not read leaves the connection unable to carry another
// request, so keep_alive turns false. False when the connection failed.
asio::awaitable<bool> request_body_read(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        RequestParser& parser, RequestRouting& routing, Request& request,
                                        bool& keep_alive, IdleMark& connection);

}  // namespace vontrel::http_api::serving
