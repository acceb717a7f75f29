#include "mall_reporting/ftp_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scripted_ftp_server.hpp"
#include "testing/ports.hpp"

namespace vontrel::mall_reporting {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedFtpServer;

TEST(FtpConnection, AReplyThatNeverComesEndsAtTheLimitAndClosesTheConnection) {
  ScriptedFtpServer server({"<silent>"});
  auto connection = FtpConnection::open("127.0.0.1", server.port(), 200ms);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  const auto line = connection->read_line();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message, "no reply within 0.2 seconds");

  const auto again = connection->read_line();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "the connection is closed");
  const auto written = connection->write_all("QUIT\r\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "the connection is closed");
}

TEST(FtpConnection, ReadsLinesUntilTheServerEndsTheStream) {
  ScriptedFtpServer server({"220-first\r\n220 second\r\n", "<close>"});
  auto connection = FtpConnection::open("127.0.0.1", server.port(), 5s);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  EXPECT_EQ(connection->read_line().value(), "220-first\r\n");
  EXPECT_EQ(connection->read_line().value(), "220 second\r\n");
  ASSERT_TRUE(connection->write_all("QUIT\r\n").has_value());
  // The end of the stream, however often it is asked for, answers at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto line = connection->read_line();
    ASSERT_TRUE(line.has_value()) << line.error().message;
    EXPECT_EQ(*line, std::nullopt);
  }
  EXPECT_EQ(server.commands(), std::vector<std::string>{"QUIT"});
}

TEST(FtpConnection, ARefusedConnectionGivesTheNetworkText) {
  // A port found free and let go: a server made and dropped for it would
  // leave a thread that a loaded machine can keep waiting in accept.
  const auto connection = FtpConnection::open("127.0.0.1", vontrel::testing::free_port(), 2s);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message, "Connection refused");
}

}  // namespace
}  // namespace vontrel::mall_reporting
