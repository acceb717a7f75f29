// What a connection that gave way makes of the bytes that had come: a whole
// head is served, anything less is told busy.
#include "http_api/server_heads.hpp"

#include <string>

#include <boost/beast/core/buffers_to_string.hpp>
#include <gtest/gtest.h>

namespace vontrel::http_api::serving {
namespace {

// A head whose fields (all after the request line, which the parser does
// not count against the limit) take exactly `length` bytes, padded in one.
std::string head_with_fields_of(std::size_t length) {
  const std::string start = "Host: 127.0.0.1\r\nx-pad: ";
  const std::string end = "\r\n\r\n";
  return "GET /health HTTP/1.1\r\n" + start + std::string(length - start.size() - end.size(), 'a') + end;
}

TEST(GivenWayHead, AWholeHeadIsServedAndAnythingLessIsToldBusy) {
  struct Case {
    const char* name;
    std::string bytes;
    GivenWayHead outcome;
    std::string left;  // what stays in the buffer for the body
  };
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string post = "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
  const Case cases[] = {
      {"a whole GET /health", health, GivenWayHead::serve, ""},
      {"a whole head and part of its body", post + "abc", GivenWayHead::serve, "abc"},
      {"a head at the limit", head_with_fields_of(header_limit), GivenWayHead::serve, ""},
      {"a head one past the limit", head_with_fields_of(header_limit + 1), GivenWayHead::busy, ""},
      {"nothing", "", GivenWayHead::busy, ""},
      {"the request line alone", "GET /health HTTP/1.1\r\n", GivenWayHead::busy, ""},
      {"a head short of its last line end", health.substr(0, health.size() - 2), GivenWayHead::busy, ""},
      {"a head the parser cannot read", "NOT A REQUEST\r\n\r\n", GivenWayHead::busy, ""},
  };
  for (const Case& c : cases) {
    RequestParser parser;
    parser.header_limit(header_limit);
    parser.body_limit(boost::none);
    beast::flat_buffer buffer;
    const auto room = buffer.prepare(c.bytes.size());
    buffer.commit(boost::asio::buffer_copy(room, boost::asio::buffer(c.bytes)));
    EXPECT_EQ(given_way_head(parser, buffer), c.outcome) << c.name;
    if (c.outcome != GivenWayHead::serve) continue;
    EXPECT_EQ(parser.get().target(),
              c.bytes.substr(c.bytes.find(' ') + 1, c.bytes.find(" HTTP") - c.bytes.find(' ') - 1))
        << c.name;
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), c.left) << c.name;
  }
}

}  // namespace
}  // namespace vontrel::http_api::serving
