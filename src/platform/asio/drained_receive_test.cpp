// The drained receive against a real loopback TCP connection: after a short
// read no later byte is missed, whichever receive comes next and whether
// the bytes come before or after it begins; a full read leaves the rest to
// the next receive at once; the end of the stream, a close while waiting
// and a blocking socket each end the receive.
#include "platform/asio/drained_receive.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace vontrel::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connection on loopback: `served` is received from on the test's loop,
// `peer` written to plainly.
struct Connection {
  asio::io_context loop{1};
  tcp::socket served{loop};
  tcp::socket peer{loop};

  explicit Connection(bool non_blocking = true) {
    tcp::acceptor acceptor(loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(served);
    served.non_blocking(non_blocking);
  }
  void send(std::string_view bytes) { asio::write(peer, asio::buffer(bytes.data(), bytes.size())); }
};

struct Outcome {
  std::vector<char> buffer;
  bool done = false;
  boost::system::error_code error;
  std::string bytes;
};

// Starts a receive of at most `size` bytes into `out`.
void drained(DrainedReceiver& receiver, Outcome& out, std::size_t size) {
  out.buffer.resize(size);
  receiver.async_receive(asio::buffer(out.buffer), [&out](boost::system::error_code error, std::size_t n) {
    out.done = true;
    out.error = error;
    out.bytes.assign(out.buffer.data(), n);
  });
}

void plain(Connection& c, Outcome& out, std::size_t size) {
  out.buffer.resize(size);
  c.served.async_read_some(asio::buffer(out.buffer), [&out](boost::system::error_code error, std::size_t n) {
    out.done = true;
    out.error = error;
    out.bytes.assign(out.buffer.data(), n);
  });
}

// Runs the loop until the receive has ended. The limit only keeps a fault
// from hanging the test run.
bool ends(Connection& c, const Outcome& out) {
  c.loop.restart();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!out.done && std::chrono::steady_clock::now() < limit) c.loop.run_one_until(limit);
  return out.done;
}

// Runs what is ready, the loop's look at its sockets included, without
// waiting for anything.
void ready_run(Connection& c) {
  // Without work the loop would not look at its sockets at all.
  auto kept = asio::make_work_guard(c.loop);
  c.loop.restart();
  c.loop.poll();
}

TEST(DrainedReceive, NoByteAfterAShortReadIsMissed) {
  struct Case {
    const char* name;
    bool bytes_first;  // the next bytes are there before the next receive begins
    bool next_plain;   // the next receive is the loop's own
  };
  const Case cases[] = {
      {"bytes after a drained receive began", false, false},
      {"bytes before a drained receive began", true, false},
      {"bytes after a plain receive began", false, true},
      {"bytes before a plain receive began", true, true},
  };
  for (const auto& c : cases) {
    Connection connection;
    DrainedReceiver receiver(connection.served);
    connection.send("GET");
    Outcome first;
    drained(receiver, first, 64);
    ASSERT_TRUE(ends(connection, first)) << c.name;
    ASSERT_FALSE(first.error) << c.name << ": " << first.error.message();
    ASSERT_EQ(first.bytes, "GET") << c.name;
    for (int round = 0; round < 3; ++round) {
      const std::string next = "next " + std::to_string(round);
      Outcome second;
      if (c.bytes_first) connection.send(next);
      if (c.next_plain) {
        plain(connection, second, 64);
      } else {
        drained(receiver, second, 64);
      }
      if (!c.bytes_first) {
        // The receive waits before the bytes are sent.
        ready_run(connection);
        EXPECT_FALSE(second.done) << c.name;
        connection.send(next);
      }
      ASSERT_TRUE(ends(connection, second)) << c.name << ", round " << round;
      EXPECT_FALSE(second.error) << c.name << ": " << second.error.message();
      EXPECT_EQ(second.bytes, next) << c.name << ", round " << round;
    }
  }
}

TEST(DrainedReceive, AFullReadLeavesTheRestToTheNextReceiveAtOnce) {
  for (bool next_plain : {false, true}) {
    Connection connection;
    DrainedReceiver receiver(connection.served);
    connection.send("0123456789abcdef");
    // The loop takes note of the arrival first, so that the rest is
    // announced by nothing the loop has still to see.
    ready_run(connection);
    Outcome first;
    drained(receiver, first, 10);
    ASSERT_TRUE(ends(connection, first));
    ASSERT_EQ(first.bytes, "0123456789");
    // The rest is in the socket already, and no new arrival will announce
    // it: the next receive must take it without waiting.
    Outcome rest;
    if (next_plain) {
      plain(connection, rest, 10);
    } else {
      drained(receiver, rest, 10);
    }
    ready_run(connection);
    EXPECT_TRUE(rest.done) << (next_plain ? "plain" : "drained");
    EXPECT_EQ(rest.bytes, "abcdef") << (next_plain ? "plain" : "drained");
  }
}

TEST(DrainedReceive, EndsAtTheStreamsEndAtACloseAndOnABlockingSocket) {
  struct Case {
    const char* name;
    bool non_blocking;
    std::function<void(Connection&)> while_waiting;
    boost::system::error_code error;
  };
  const Case cases[] = {
      {"the peer ends", true, [](Connection& c) { c.peer.shutdown(tcp::socket::shutdown_send); }, asio::error::eof},
      {"the socket is closed", true, [](Connection& c) { c.served.close(); }, asio::error::operation_aborted},
      {"a blocking socket", false, [](Connection&) {}, asio::error::operation_not_supported},
  };
  for (const auto& c : cases) {
    Connection connection(c.non_blocking);
    DrainedReceiver receiver(connection.served);
    Outcome out;
    drained(receiver, out, 16);
    ready_run(connection);
    c.while_waiting(connection);
    ASSERT_TRUE(ends(connection, out)) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name << ": " << out.error.message();
    EXPECT_EQ(out.bytes, "") << c.name;
  }
}

}  // namespace
}  // namespace vontrel::platform
