#include "shared/timed_socket.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vontrel::shared {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Kind = SocketFailure::Kind;

// A loopback listener. Connections complete in the kernel's backlog whether
// or not anyone accepts them, so a listener nobody serves is a peer that
// never answers.
struct LoopbackPeer {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

std::string text_of(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(TimedSocketTest, PassesTheAnswerThroughAndSeesTheEndOfTheStream) {
  LoopbackPeer peer;
  std::string peer_got(5, '\0');
  std::thread server([&] {
    tcp::socket s = peer.acceptor.accept();
    asio::write(s, asio::buffer(std::string_view("220 ready\r\nrest")));
    asio::read(s, asio::buffer(peer_got));
    s.shutdown(tcp::socket::shutdown_send);
  });

  TimedSocket socket(10s);
  ASSERT_TRUE(socket.connect("127.0.0.1", peer.port()).has_value());
  socket.set_no_delay();
  EXPECT_TRUE(socket.is_open());

  std::vector<std::byte> exact(11);
  ASSERT_TRUE(socket.read_exact(exact).has_value());
  EXPECT_EQ(text_of(exact), "220 ready\r\n");
  ASSERT_TRUE(socket.write_all(bytes_of("QUIT\n")).has_value());

  std::string rest;
  for (;;) {
    std::vector<std::byte> chunk(3);
    auto got = socket.read_some(chunk);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    if (*got == 0) break;
    rest += text_of(std::span(chunk).first(*got));
  }
  server.join();
  EXPECT_EQ(rest, "rest");
  EXPECT_EQ(peer_got, "QUIT\n");
  // The end of the stream leaves the socket open: the caller decides.
  EXPECT_TRUE(socket.is_open());

  // Reads after the end answer at once, however many come: the end again,
  // or the network layer's failure for an exact read.
  std::vector<std::byte> more(1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto again = socket.read_some(more);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, 0u);
    auto past_end = socket.read_exact(more);
    ASSERT_FALSE(past_end.has_value());
    EXPECT_EQ(past_end.error().kind, Kind::network);
    EXPECT_EQ(past_end.error().step, SocketStep::read);
    EXPECT_EQ(past_end.error().message, "End of file");
  }
}

TEST(TimedSocketTest, AReadThePeerNeverAnswersEndsAtTheDeadlineAndClosesTheSocket) {
  LoopbackPeer peer;
  TimedSocket socket(200ms);
  ASSERT_TRUE(socket.connect("127.0.0.1", peer.port()).has_value());

  std::vector<std::byte> buffer(16);
  const auto started = std::chrono::steady_clock::now();
  auto read = socket.read_some(buffer);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, Kind::deadline);
  EXPECT_EQ(read.error().step, SocketStep::read);
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 10s);

  // Nothing is left half-done: every later operation fails at once as closed.
  EXPECT_FALSE(socket.is_open());
  auto again = socket.read_exact(buffer);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, Kind::closed);
  auto write = socket.write_all(bytes_of("x"));
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, Kind::closed);
  EXPECT_EQ(write.error().step, SocketStep::write);
  socket.close();  // closing again does nothing
}

TEST(TimedSocketTest, AWriteThePeerNeverReadsEndsAtTheDeadline) {
  LoopbackPeer peer;  // never accepts, so nothing reads
  TimedSocket socket(200ms);
  ASSERT_TRUE(socket.connect("127.0.0.1", peer.port()).has_value());
  // Far more than the two sides' socket buffers can take.
  const std::vector<std::byte> flood(64 * 1024 * 1024, std::byte{'x'});
  auto written = socket.write_all(flood);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, Kind::deadline);
  EXPECT_EQ(written.error().step, SocketStep::write);
  EXPECT_FALSE(socket.is_open());
}

TEST(TimedSocketTest, ConnectFailuresNameTheirStep) {
  tcp::endpoint unused;
  {
    LoopbackPeer closed_again;  // a port that was free a moment ago
    unused = closed_again.acceptor.local_endpoint();
  }
  TimedSocket refused(2s);
  auto connected = refused.connect("127.0.0.1", unused.port());
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().step, SocketStep::connect);
  EXPECT_EQ(connected.error().kind, Kind::network);
  EXPECT_FALSE(connected.error().message.empty());

  TimedSocket bad_name(2s);
  auto looked_up = bad_name.connect("not a host name", 21);
  ASSERT_FALSE(looked_up.has_value());
  EXPECT_EQ(looked_up.error().step, SocketStep::lookup);
  EXPECT_EQ(looked_up.error().kind, Kind::network);
}

TEST(TimedSocketTest, CloseEndsTheConnectionForThePeerAndForLaterCalls) {
  LoopbackPeer peer;
  TimedSocket socket(2s);
  ASSERT_TRUE(socket.connect("127.0.0.1", peer.port()).has_value());
  tcp::socket accepted = peer.acceptor.accept();
  socket.close();
  EXPECT_FALSE(socket.is_open());

  std::array<char, 4> buffer{};
  boost::system::error_code ec;
  accepted.read_some(asio::buffer(buffer), ec);
  EXPECT_EQ(ec, asio::error::eof);

  std::vector<std::byte> into(4);
  auto read = socket.read_some(into);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, Kind::closed);
}

TEST(TimedSocketTest, AMovedSocketKeepsItsConnectionAndLimit) {
  LoopbackPeer peer;
  TimedSocket first(300ms);
  ASSERT_TRUE(first.connect("127.0.0.1", peer.port()).has_value());
  TimedSocket second = std::move(first);
  EXPECT_TRUE(second.is_open());
  EXPECT_EQ(second.limit(), 300ms);
  second.set_limit(100ms);
  std::vector<std::byte> buffer(1);
  auto read = second.read_some(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, Kind::deadline);
}

}  // namespace
}  // namespace vontrel::shared
