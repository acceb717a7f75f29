// A stop that cannot wait for the calls in flight answers them before the
// process ends: 503 in the usual error shape, with the route's own text or
// the plain one, and the connection ended after it.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_api/core_routes.hpp"
#include "http_api/server.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::http_api {
namespace {

using namespace std::chrono_literals;
using test::core_router;
using test::RawClient;
using test::TestServer;

// Both handlers are held on one future until the clients have read their answers, so whatever the
// clients receive can only have come from the stop.
TEST(ServerStop, CallsOutlastingTheStopAreToldTheProgramStopped) {
  OAuthResultSlot oauth;
  Router router = core_router(oauth);
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> running{0};
  // Counts itself before it blocks, so a count of 2 means both calls are inside their handlers.
  // The shared future lets a single set_value() release them both.
  auto hold = [released, &running](const Request&) {
    ++running;
    released.wait();
    return text_response(200, "finished");
  };
  ASSERT_TRUE(router.add("POST", "/plain", hold).has_value());
  RouteOptions told;
  // Called by the stop with the held request: the body "the job" gives "stopped while the job
  // ran". The plain route sets no text and so gets the default one.
  told.stop_text = [](const Request& request) { return "stopped while " + request.body + " ran"; };
  ASSERT_TRUE(router.add("POST", "/told", hold, told).has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);

  struct Case {
    const char* path;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/plain", "x", "The program stopped before the call ended"},
      {"/told", "the job", "stopped while the job ran"},
  };
  std::vector<RawClient> clients;
  for (const Case& c : cases) {
    clients.emplace_back(s.server->port());
    ASSERT_TRUE(clients.back().send(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(s.server->port()) + "\r\nx-vontrel-token: " + s.server->token() +
                                    "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
  }
  // Looks at most 6000 times, 10 ms apart, about a minute. Stopping sooner could find a call not
  // yet registered as unfinished, and so leave it untold.
  for (int look = 0; running.load() < 2 && look < 6000; ++look) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(running.load(), 2);

  // False because the held jobs outlast the stop's limit; the loops are left running, so the
  // handlers can still return later.
  EXPECT_FALSE(s.server->stop());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto answer = clients[i].receive_until({}, 60s);
    // The end comes from the stop shutting the sending side after its write, while the handler is
    // still blocked.
    EXPECT_TRUE(answer.closed) << cases[i].path;
    EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer.bytes;
    EXPECT_NE(answer.bytes.find("Connection: close\r\n"), std::string::npos) << answer.bytes;
    const auto body_at = answer.bytes.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos) << answer.bytes;
    // The 4 skips the blank line's "\r\n\r\n". With exceptions off, a malformed body fails the
    // comparison below instead of throwing.
    const auto body = nlohmann::json::parse(answer.bytes.substr(body_at + 4), nullptr, false);
    EXPECT_EQ(body, nlohmann::json({{"status", "error"}, {"error_message", cases[i].text}})) << answer.bytes;
  }
  // The handlers' late answers go nowhere: the clients were told already.
  go.set_value();
}

}  // namespace
}  // namespace vontrel::http_api
