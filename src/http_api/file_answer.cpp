#include "http_api/file_answer.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/core/files.hpp"

namespace vontrel::http_api {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::size_t piece_size = 64 * 1024;

}  // namespace

asio::awaitable<bool> file_answer_write(boost::beast::tcp_stream& stream, Response answer, unsigned version,
                                        bool keep_alive, std::chrono::milliseconds timeout) {
  FileBody& body = *answer.file_body;
  http::response<http::empty_body> head;
  head.version(version);
  head.result(answer.status);
  if (!answer.content_type.empty()) head.set(http::field::content_type, answer.content_type);
  for (auto& [name, value] : answer.headers) head.insert(name, value);
  head.keep_alive(keep_alive);
  head.content_length(body.size);
  http::response_serializer<http::empty_body> serializer(head);
  stream.expires_after(timeout);
  auto [head_error, head_bytes] = co_await http::async_write_header(stream, serializer,
                                                                    asio::as_tuple(asio::use_awaitable));
  (void)head_bytes;
  if (head_error) co_return false;

  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, body.size)));
  for (std::uint64_t left = body.size; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    // The file ended early or failed: the announced length cannot be kept,
    // and only a closed connection tells the client so.
    auto got = platform::read_full(body.file.get(), std::span(piece.data(), want));
    if (!got) co_return false;
    stream.expires_after(timeout);
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(piece.data(), *got),
                                                       asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error || *got != want) co_return false;
    left -= want;
  }
  co_return true;
}

}  // namespace vontrel::http_api
