#pragma once
// The server's writing of an answer whose body comes from a file
// (Response::file_body). Used by server_connection.cpp only; like it, it
// speaks the HTTP library.
#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http_api/http_types.hpp"

namespace vontrel::http_api {

// Sends the head, with the file's size as the announced length, then the
// file in pieces of at most 64 KiB, each write within `timeout`. False when
// the connection must end: a write failed, or the file ended or failed
// before its announced length once the head had gone (what it gave is sent
// first; only the closed connection can tell the client the rest is
// missing).
boost::asio::awaitable<bool> file_answer_write(boost::beast::tcp_stream& stream, Response answer, unsigned version,
                                               bool keep_alive, std::chrono::milliseconds timeout);

}  // namespace vontrel::http_api
