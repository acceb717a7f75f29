// The real port range of the program: 3718 held by another socket moves the
// server to 3719, which the process-wide published port then names. Runs
// alone, since every test process on the machine shares these ports.
#include <gtest/gtest.h>

#include "http_api/core_routes.hpp"
#include "http_api/server.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::http_api {
namespace {

TEST(DefaultPortRange, HeldFirstPortGivesTheNextAndAppApiPortNamesIt) {
  test::HeldPort held(first_api_port);
  if (!held.ok()) GTEST_SKIP() << "port 3718 is taken by another program";
  {
    test::HeldPort probe(first_api_port + 1);
    if (!probe.ok()) GTEST_SKIP() << "port 3719 is taken by another program";
  }
  EXPECT_FALSE(api_ready());
  EXPECT_EQ(api_port(), first_api_port);

  Router router;
  ASSERT_TRUE(add_core_routes(router).has_value());
  std::vector<std::string> log;
  ServerOptions options;
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  auto server = http_api_serve(std::move(router), options);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->port(), 3719);
  EXPECT_TRUE(api_ready());
  EXPECT_EQ(api_port(), 3719);
  EXPECT_EQ(app_api_port().value(), "3719");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "[deskshell-api] http://127.0.0.1:3718 is already in use, trying next port.");

  ClientRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:3719/health";
  auto reply = http_send_collect(request);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace vontrel::http_api
