// Answers whose body comes from a file, through a running server and a
// plain socket client: the whole file under its announced length, and a
// file that ends before that length, which closes the connection.
#include "http_api/file_answer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http_api/server.hpp"
#include "http_api/test_support.hpp"
#include "platform/core/files.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::http_api {
namespace {

// One connection to the server: requests written, everything read until the
// server closes it.
class PlainClient {
 public:
  explicit PlainClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~PlainClient() { ::close(fd_); }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& text) const {
    EXPECT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  std::string read_to_end() const {
    std::string got;
    char block[4096];
    for (ssize_t n; (n = ::recv(fd_, block, sizeof block, 0)) > 0;) got.append(block, static_cast<std::size_t>(n));
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string get_request(std::uint16_t port, const std::string& token, const std::string& path, bool close) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nx-vontrel-token: " + token +
         (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
}

TEST(FileAnswers, TheWholeFileUnderItsLengthAndAShortFileClosesTheConnection) {
  vontrel::testing::TempFolder folder("file-answer");
  const std::string content(100'000, 'v');
  vontrel::testing::write_text(folder / "clip.mp4", content);
  auto file_route = [&folder](std::uint64_t announced) {
    return [&folder, announced](const Request&) {
      Response response;
      response.content_type = "video/mp4";
      auto file = platform::open_for_reading(folder / "clip.mp4");
      EXPECT_TRUE(file);
      response.file_body = std::make_shared<FileBody>(FileBody{std::move(*file), announced});
      return response;
    };
  };
  Router router;
  ASSERT_TRUE(router.add("GET", "/whole", file_route(content.size())));
  ASSERT_TRUE(router.add("GET", "/short", file_route(content.size() + 50'000)));
  ASSERT_TRUE(router.add("GET", "/next", [](const Request&) { return text_response(200, "next"); }));
  test::TestServer server(std::move(router));
  const std::uint16_t port = server.server->port();
  const std::string& token = server.server->token();

  // Whole: the connection carries the next request after it.
  {
    PlainClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(get_request(port, token, "/whole", false) + get_request(port, token, "/next", true));
    const std::string got = client.read_to_end();
    const auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = got.substr(0, head_end);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
    EXPECT_NE(head.find("Content-Length: 100000"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: video/mp4"), std::string::npos) << head;
    const std::string rest = got.substr(head_end + 4);
    ASSERT_GE(rest.size(), content.size());
    EXPECT_TRUE(rest.substr(0, content.size()) == content);
    EXPECT_TRUE(rest.substr(content.size()).starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(rest.ends_with("next"));
  }
  // Short: what the file holds, then the end of the connection, and no
  // answer to a request sent behind it.
  {
    PlainClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(get_request(port, token, "/short", false) + get_request(port, token, "/next", true));
    const std::string got = client.read_to_end();
    const auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_NE(got.substr(0, head_end).find("Content-Length: 150000"), std::string::npos);
    const std::string body = got.substr(head_end + 4);
    ASSERT_EQ(body.size(), content.size()) << body.substr(content.size() < body.size() ? content.size() : 0, 300);
    EXPECT_TRUE(body == content);
  }
}

}  // namespace
}  // namespace vontrel::http_api
