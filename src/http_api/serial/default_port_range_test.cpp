// The real port range of the program: the test holds the first port of the
// range it can bind, and the server, started with the default range, moves
// past every taken port to the next free one, which the run's published
// port then names. It runs in a network namespace of its own, where no
// other program holds a port of the range; where none can be made, it works
// around the ports other programs hold, and skips, naming them, when too
// few are free. Runs alone, since every test process on the machine shares
// these ports.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "http_api/api_state.hpp"
#include "http_api/test_support.hpp"
#include "testing/private_network.hpp"

namespace vontrel::http_api {
namespace {

// The first port from `from` to the end of the range that binds now; with
// `keep`, it stays held.
std::optional<std::uint16_t> first_free_port(unsigned from, std::unique_ptr<test::HeldPort>* keep = nullptr) {
  for (unsigned port = from; port <= last_api_port; ++port) {
    auto held = std::make_unique<test::HeldPort>(static_cast<std::uint16_t>(port));
    if (!held->ok()) continue;
    if (keep) *keep = std::move(held);
    return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

TEST(DefaultPortRange, HeldPortGivesTheNextFreeOneAndAppApiPortNamesIt) {
  // In a network namespace of its own the whole range is free.
  const std::string network_refusal = testing::private_port_range(first_api_port, last_api_port, 2);
  if (!network_refusal.empty()) GTEST_SKIP() << network_refusal;
  std::unique_ptr<test::HeldPort> held;
  auto held_port = first_free_port(first_api_port, &held);
  ASSERT_TRUE(held_port) << "every port of the range is taken";
  auto expected = first_free_port(*held_port + 1u);
  ASSERT_TRUE(expected) << "no free port after " << *held_port;

  ApiState api;
  EXPECT_FALSE(api.published.ready());
  EXPECT_EQ(api.published.port(), first_api_port);

  Router router;
  ASSERT_TRUE(add_routes(router, api).has_value());
  std::vector<std::string> log;
  ServerOptions options;
  options.published = &api.published;
  options.token_files = &api.token_files;
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  auto server = http_api_serve(std::move(router), options);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->port(), *expected);
  EXPECT_TRUE(api.published.ready());
  EXPECT_EQ(api.published.port(), *expected);
  EXPECT_EQ(app_api_port(api.published).value(), std::to_string(*expected));

  // One line for each taken port, ours among them, then the bound one.
  ASSERT_EQ(log.size(), *expected - first_api_port + 1u);
  for (unsigned port = first_api_port; port < *expected; ++port) {
    EXPECT_EQ(log[port - first_api_port],
              "[deskshell-api] http://127.0.0.1:" + std::to_string(port) + " is already in use, trying next port.");
  }
  EXPECT_EQ(log.back(), "[deskshell-api] listening on http://127.0.0.1:" + std::to_string(*expected));

  ClientRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(*expected) + "/health";
  auto reply = http_send_collect(request, 1024 * 1024);
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace vontrel::http_api
