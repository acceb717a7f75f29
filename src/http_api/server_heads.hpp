#pragma once
// The server's reading of request heads: from the bytes a connection has
// received to the request as handlers see it.
//
// Contract: request_head_read() runs on the connection's loop with its
// socket in non-blocking mode. While the head has not come the connection
// is idle: it stands in the fairness `idle` list, may be closed to make way
// (then `connection.evicted` is set), and is held to the head time limit
// (from when HeadWait says) through the connection's deadline. A head over `header_limit` or one the
// parser cannot read is answered 400 and ends the connection; bytes past
// the head stay in the buffer for the body and the next request. A
// connection that gives way before its head has come whole is answered
// busy_response() and ends; one whose head came whole is answered by the
// session, as one that gives way.
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http_api/http_types.hpp"
#include "http_api/server_state.hpp"

namespace vontrel::http_api::serving {

inline constexpr std::size_t header_limit = 64 * 1024;

using RequestParser = http::request_parser<http::string_body>;

struct IdleMark;
class ConnectionDeadline;

// When a head's time limit begins. A connection's first head must come
// within the limit of the connection's start. After an answer the limit
// begins with the next head's first byte: until then the server cannot
// tell a client still reading the answer from the system's buffers (which
// may hold all of a large one) from a client that has done, so the
// connection waits without a limit of its own and gives way at the cap,
// the longest idle first.
enum class HeadWait { first, next };

// Reads the next request's head. False when the connection is to end: the
// client closed it or went quiet, or sent a head the parser cannot read,
// which is answered plainly first.
asio::awaitable<bool> request_head_read(Server::Impl& server, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        RequestParser& parser, IdleMark& connection, ConnectionDeadline& deadline,
                                        HeadWait wait);

// What a connection that gave way before its head was read makes of the
// bytes that had come by then (read without waiting into `buffer`): a whole
// head is served, by the session as a connection that gives way; less than
// a head, or one the parser cannot read, is told busy.
enum class GivenWayHead { serve, busy };
GivenWayHead given_way_head(RequestParser& parser, beast::flat_buffer& buffer);

// The request's method, path, query and headers from its parsed head.
Request request_view(const http::request_parser<http::string_body>& parser);

}  // namespace vontrel::http_api::serving
