// The DevTools connection against a scripted WebSocket peer on loopback:
// reply matching, error texts, the event queue and its bounds, pings, and
// the end of the socket; and the tests' own browser, whose stop ends every
// process of it.
#include <gtest/gtest.h>

#include "output/devtools.hpp"
#include "output/devtools_test_support.hpp"
#include "records/json_text.hpp"
#include "testing/process_tree.hpp"
#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::output {
namespace {

using devtools_testing::DevtoolsPeer;
using devtools_testing::TestRuntime;

class DevtoolsTest : public ::testing::Test {
 protected:
  std::unique_ptr<DevtoolsConnection> connect() {
    auto connected = runtime.run(devtools_connect(peer.endpoint(), std::chrono::seconds(10)));
    if (!connected) throw std::runtime_error(connected.error().message);
    return std::move(*connected);
  }

  Result<Json> call(DevtoolsConnection& connection, std::string method, Json params = Json::object(),
                    DevtoolsClock::duration limit = devtools_call_limit) {
    return runtime.run(devtools_call(connection, method, std::move(params), limit));
  }

  DevtoolsPeer peer;
  TestRuntime runtime;
};

TEST_F(DevtoolsTest, RepliesAndTheirFailureTexts) {
  auto connection = connect();
  struct Case {
    const char* method;
    const char* result;  // compact JSON of the result, or nullptr
    const char* error;
  };
  const Case cases[] = {
      {"Test.ping", R"({"pong":true})", nullptr},
      {"Test.errorText", nullptr, R"(Chrome Test.errorText: "No node")"},
      {"Test.errorNoMessage", nullptr, "Chrome Test.errorNoMessage: null"},
      // A text id and 3.0 are not the reply; the number after them is.
      {"Test.wrongIds", R"("number id")", nullptr},
      {"Test.binary", R"("after binary")", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto outcome = call(*connection, c.method);
    if (c.result) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(outcome->dump(), c.result);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, c.error);
    }
  }
  EXPECT_TRUE(connection->events.empty());
}

TEST_F(DevtoolsTest, MessagesCarryTheSessionExceptTargetMethodsAndIdsKeepCounting) {
  auto connection = connect();
  ASSERT_TRUE(call(*connection, "Browser.getVersion"));
  connection->session_id = "S9";
  Json detach = Json::object();
  detach["sessionId"] = "S9";
  ASSERT_TRUE(call(*connection, "Target.detachFromTarget", detach));
  ASSERT_TRUE(call(*connection, "Runtime.evaluate", Json{{"expression", "1"}}));
  connection->session_id.reset();
  ASSERT_TRUE(call(*connection, "Page.enable"));

  const auto received = peer.received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].dump(), R"({"id":1,"method":"Browser.getVersion","params":{}})");
  EXPECT_EQ(received[1].dump(), R"({"id":2,"method":"Target.detachFromTarget","params":{"sessionId":"S9"}})");
  EXPECT_EQ(received[2].dump(), R"({"id":3,"method":"Runtime.evaluate","params":{"expression":"1"},"sessionId":"S9"})");
  EXPECT_EQ(received[3].dump(), R"({"id":4,"method":"Page.enable","params":{}})");
  EXPECT_EQ(connection->next_id, 5u);
}

TEST_F(DevtoolsTest, ALateReplyIsDroppedAndTheConnectionStaysUsable) {
  auto connection = connect();
  auto timed_out = call(*connection, "Test.slow", Json{{"delay", 1.0}}, std::chrono::milliseconds(200));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "Chrome Test.slow timed out.");
  // The next command waits past the late reply (id 1) for its own.
  auto next = call(*connection, "Test.slow", Json{{"delay", 1.5}});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->dump(), R"("slow reply")");
  EXPECT_TRUE(connection->events.empty());
  auto echo = call(*connection, "Browser.getVersion");
  ASSERT_TRUE(echo) << echo.error().message;
  EXPECT_EQ((*echo)["echo"]["id"], 3);
}

TEST_F(DevtoolsTest, EventsQueueUpToTheNewest128) {
  auto connection = connect();
  ASSERT_TRUE(call(*connection, "Test.events", Json{{"count", 130}}));
  ASSERT_EQ(connection->events.size(), devtools_event_limit);
  EXPECT_EQ(connection->events.front()["params"]["n"], 2);
  EXPECT_EQ(connection->events.back()["params"]["n"], 129);

  // A queued event is taken without reading the socket.
  auto event = runtime.run(devtools_wait_event(*connection, "Test.event", DevtoolsClock::now()));
  ASSERT_TRUE(event && *event);
  EXPECT_EQ((**event)["n"], 2);
  EXPECT_EQ(connection->events.size(), devtools_event_limit - 1);
}

TEST_F(DevtoolsTest, AnEventOfAnotherSessionIsNotTaken) {
  auto connection = connect();
  connection->session_id = "S1";
  ASSERT_TRUE(call(*connection, "Test.sessionEvents", Json{{"session", "S1"}}));
  ASSERT_EQ(connection->events.size(), 2u);
  auto mine = runtime.run(
      devtools_wait_event(*connection, "Page.fileChooserOpened", DevtoolsClock::now() + std::chrono::seconds(30)));
  ASSERT_TRUE(mine && *mine);
  EXPECT_EQ((**mine)["for"], "mine");
  // Only the other session's event is left, and it does not count.
  ASSERT_EQ(connection->events.size(), 1u);
  auto again = runtime.run(devtools_wait_event(*connection, "Page.fileChooserOpened",
                                               DevtoolsClock::now() + std::chrono::milliseconds(300)));
  EXPECT_FALSE(again);
  EXPECT_EQ(connection->events.size(), 1u);
}

TEST_F(DevtoolsTest, TheEndOfTheSocketAndTextThatIsNotJson) {
  auto connection = connect();
  auto not_json = call(*connection, "Test.notJson");
  ASSERT_FALSE(not_json);
  // The limited JSON reader's own text.
  EXPECT_EQ(not_json.error().message, records::read_json_text("not json").error().text());

  auto closed = call(*connection, "Test.close");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Chrome disconnected.");
  auto after = call(*connection, "Browser.getVersion");
  ASSERT_FALSE(after);
}

TEST(DevtoolsConnect, RefusedAndMalformedEndpoints) {
  TestRuntime runtime;
  auto refused = runtime.run(devtools_connect("ws://127.0.0.1:1/devtools/browser/x", std::chrono::seconds(5)));
  EXPECT_FALSE(refused);
  auto malformed = runtime.run(devtools_connect("ws://localhost:9222/devtools/browser/x", std::chrono::seconds(5)));
  EXPECT_FALSE(malformed);
}

// The browser's helpers write into its profile once they find it gone:
// they end with it, so that a test's folder goes after their last write.
TEST(TestBrowser, ItsStopEndsTheBrowsersOwnProcessesToo) {
  vontrel::testing::TempFolder folder{"vontrel-test-browser"};
  std::filesystem::create_directory(folder / "profile");
  devtools_testing::HeadlessChromium chromium(folder / "profile");
  const std::vector<pid_t> helpers = vontrel::testing::descendants_of(chromium.id());
  ASSERT_FALSE(helpers.empty()) << "the browser runs helper processes of its own";
  chromium.stop();
  for (const pid_t helper : helpers)
    EXPECT_TRUE(vontrel::testing::wait_for_process_end(helper, std::chrono::milliseconds(0))) << helper;
}

}  // namespace
}  // namespace vontrel::output
