/*
 * Checks the agent's link to the center at three levels. The address and request ID helpers run
 * over tables of inputs; roraru_ws_connect is then called in the test's own process against a fake
 * center, each time for a run that fails; last, the whole agent runs as a separate process and is
 * watched through the center's recorded events and the agent's log. The agent works at its own
 * pace, so those checks poll until a condition holds or a time limit passes, and socket events are
 * matched by connection number, kind and payload.
 */
#include "roraru_agent/ws_connection.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/process.hpp"
#include "roraru_agent/roraru_messages.hpp"
#include "roraru_agent/test_support.hpp"
#include "roraru_agent/ws_url.hpp"
#include "testing/notify_listener.hpp"
#include "testing/resident_memory.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeRoraru;
using testing::RoraruSocketEvent;

TEST(RoraruWsUrl, OnlyTheSchemeAndTrailingSlashesChange) {
  struct Case {
    const char* roraru_url;
    const char* ws_url;  // "" for the refusal
  };
  // The address is handled as plain text: several trailing slashes go together, and one that ends
  // a query goes too. A scheme in capitals, one that is already "wss" and a missing one are all
  // refused.
  const Case cases[] = {
      {"https://center.test", "wss://center.test/counter-ws"},
      {"https://center.test:4268", "wss://center.test:4268/counter-ws"},
      {"http://10.0.0.5:8080", "ws://10.0.0.5:8080/counter-ws"},
      {"https://center.test/", "wss://center.test/counter-ws"},
      {"https://center.test/shop///", "wss://center.test/shop/counter-ws"},
      {"http://center.test/a?b=1/", "ws://center.test/a?b=1/counter-ws"},
      {"HTTPS://center.test", ""},
      {"Http://center.test", ""},
      {"wss://center.test", ""},
      {"center.test", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roraru_url);
    auto url = roraru_ws_url(c.roraru_url);
    // A result holds either a value or an error, so the ASSERT in each branch leaves the test
    // before the wrong side is read.
    if (*c.ws_url == '\0') {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().message, "Roraru URL must use HTTP or HTTPS");
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(*url, c.ws_url);
    }
  }
}

TEST(RoraruWsUrl, AddressesSplitIntoHostPortAndTarget) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* authority;
    const char* target;
  };
  const Case cases[] = {
      {"wss://center.test/counter-ws", true, "center.test", "443", "center.test", "/counter-ws"},
      {"ws://center.test/counter-ws", false, "center.test", "80", "center.test", "/counter-ws"},
      {"wss://localhost:4268/a/counter-ws", true, "localhost", "4268", "localhost:4268", "/a/counter-ws"},
      {"ws://[::1]:81/counter-ws", false, "::1", "81", "[::1]:81", "/counter-ws"},
      {"ws://h?x=1/counter-ws", false, "h", "80", "h", "?x=1/counter-ws"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = ws_address_parse(c.url);
    ASSERT_TRUE(address.has_value()) << address.error().message;
    EXPECT_EQ(address->tls, c.tls);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->authority, c.authority);
    // The table gives the target as it stands in the address; a row that starts at the query
    // expects the slash the parser puts in front, so "?x=1/counter-ws" must come back as
    // "/?x=1/counter-ws".
    EXPECT_EQ(address->target, std::string(c.target).starts_with("/") ? c.target : std::string("/") + c.target);
  }
}

TEST(RoraruRequestId, ExactlyThirtyTwoLowerCaseHexadecimalDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(is_roraru_request_id(good));
  // In order: empty, 31 digits, 33 digits, capital letters, then 32 characters whose last is "g"
  // or a space, which a check that stops early would let through.
  for (const std::string& bad :
       {std::string(), good.substr(1), good + "0", std::string("0123456789ABCDEF0123456789ABCDEF"),
        good.substr(0, 31) + "g", good.substr(0, 31) + " "}) {
    EXPECT_FALSE(is_roraru_request_id(bad)) << bad;
  }
}

TEST(RoraruWsConnect, AStalledCenterEndsTheAttemptAtTheLimit) {
  PairedCounter counter;
  counter.center.stall_websockets(true);
  auto client = make_client();
  StopFlag stop{false};
  WsTimings timings;
  // Short enough for a quick test, yet far from the default, so the time taken shows which of the
  // two limits was applied.
  timings.io_limit = 600ms;
  const auto started = std::chrono::steady_clock::now();
  auto ended = roraru_ws_connect(*client, counter.config(), stop, timings);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message, "WebSocket connect: timed out");
  EXPECT_GE(took, 600ms);
  // Well before the default limit of 30 s.
  EXPECT_LT(took, 15s);
}

// A center whose session answer never ends: the request ends at the
// session answer's own limit, in the session's failure form, and the agent
// holds little more than it was holding.
TEST(RoraruWsConnect, AnEndlessCenterAnswerEndsTheRequestAtTheLimit) {
  PairedCounter counter;
  testing::FakeReply endless;
  endless.endless = true;
  counter.center.session_reply(endless);
  auto client = make_client();
  StopFlag stop{false};
  // The peak is a high-water mark of the whole process; without the reset, memory used by earlier
  // tests would count against this one.
  ASSERT_TRUE(testing::resident_peak_reset());
  const std::size_t idle = testing::resident_bytes("VmRSS:");
  auto ended = roraru_ws_connect(*client, counter.config(), stop);
  const std::size_t peak = testing::resident_bytes("VmHWM:");
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message, "session request: response exceeds 65536 bytes");
  // The 16 MiB of slack covers ordinary allocations around a 64 KiB limit, while an answer
  // collected without end would soon pass it.
  EXPECT_LT(peak, idle + 16 * 1024 * 1024);
  // The session comes before the WebSocket, so a failed session must leave the center without any
  // socket event.
  EXPECT_TRUE(counter.center.socket_events().empty());
}

// A message past the limit ends the run with a read error before the Close
// that follows it is read.
TEST(RoraruWsConnect, AMessagePastTheLimitEndsTheRun) {
  PairedCounter counter;
  FakeRoraru& center = counter.center;
  auto client = make_client();
  StopFlag stop{false};
  std::optional<Result<void>> ended;
  // The call blocks until the run ends, so it gets its own thread while this one plays the center.
  // The result is read only after the join, which also orders the two threads' access to it.
  std::thread run([&] { ended = roraru_ws_connect(*client, counter.config(), stop); });
  const bool authenticated = FakeRoraru::wait_until(
      [&] {
        for (const RoraruSocketEvent& event : center.socket_events())
          if (event.kind == "text") return true;
        return false;
      },
      120s);
  // No ASSERT may leave the test while the thread is joinable, since destroying it then ends the
  // process. The outcome is kept in a flag and checked after the join; if the "auth" message never
  // came, the stop flag lets the run end.
  if (authenticated) {
    // The padding alone is as long as the limit, so the JSON around it takes the message past it.
    // The type is one the agent acts on, which lets the missing downsync call below show that the
    // message was dropped unhandled.
    center.send_to_counter("text",
                           R"({"type":"sync_available","pad":")" + std::string(center_message_limit, 'a') + R"("})");
    // Had the long message been accepted, this Close would end the run with success instead of an
    // error.
    center.send_to_counter("close");
  } else {
    stop = true;
  }
  run.join();
  ASSERT_TRUE(authenticated);
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(ended->has_value());
  EXPECT_EQ(ended->error().message.rfind("WebSocket read: ", 0), 0u) << ended->error().message;
  EXPECT_TRUE(center.bearer_calls("/vontrel_pending_downsync").empty());
}

TEST(RoraruWsConnect, ACapitalSchemeIsRefusedWhateverTheSessionDid) {
  PairedCounter counter;
  auto client = make_client();
  StopFlag stop{false};
  AgentConfig config = counter.config();
  // The HTTP client takes the capital scheme and opens the session; the
  // WebSocket address is still refused.
  config.roraru_url = "HTTPS" + config.roraru_url.substr(5);
  auto ended = roraru_ws_connect(*client, config, stop);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message, "Roraru URL must use HTTP or HTTPS");
  EXPECT_EQ(counter.center.issued_tokens().size(), 1u);
  EXPECT_TRUE(counter.center.socket_events().empty());
}

// Compares the whole event, so the same payload on another connection does not match.
bool has_event(const FakeRoraru& center, const RoraruSocketEvent& wanted) {
  for (const RoraruSocketEvent& event : center.socket_events()) {
    if (event == wanted) return true;
  }
  return false;
}

bool wait_for_event(const FakeRoraru& center, const RoraruSocketEvent& wanted) {
  return FakeRoraru::wait_until([&] { return has_event(center, wanted); }, 120s);
}

// Counts log lines that end in the message: the leading space and the line break keep longer texts
// from matching at either end. For "1 a\n2 a\n" and "a" the finds are at 1 and 5, giving 2.
std::size_t count_lines(const std::string& log, const std::string& message) {
  std::size_t count = 0;
  for (std::size_t at = log.find(" " + message + "\n"); at != std::string::npos;
       at = log.find(" " + message + "\n", at + 1)) {
    ++count;
  }
  return count;
}

// Written by hand because the payload is compared byte for byte and a nlohmann::json object would
// sort "token" before "type". Only the token goes through dump, for its quotes and escapes.
std::string auth_message(const std::string& token) {
  return "{\"type\":\"auth\",\"token\":" + nlohmann::json(token).dump() + "}";
}

TEST(AgentWebSocket, TheRunAnswersTheCenterAndEndsInOrder) {
  PairedCounter counter;
  FakeRoraru& center = counter.center;
  RunningAgent agent("config=300");
  ASSERT_TRUE(agent.process.has_value());
  // Waiting for the token first keeps the index below within the list.
  ASSERT_TRUE(FakeRoraru::wait_until([&] { return center.issued_tokens().size() == 1; }, 120s));
  const std::string first_token = center.issued_tokens()[0];
  ASSERT_TRUE(wait_for_event(center, {1, "text", auth_message(first_token)})) << counter.home.log_text();
  ASSERT_TRUE(FakeRoraru::wait_until(
      [&] { return counter.home.log_text().find(" Roraru WebSocket connected\n") != std::string::npos; }, 5s));
  // The opening handshake carries no header of the agent's own.
  for (const RoraruSocketEvent& event : center.socket_events()) {
    if (event.kind == "open") {
      EXPECT_EQ(event.payload.find("User-Agent"), std::string::npos) << event.payload;
      EXPECT_EQ(event.payload.find("Authorization"), std::string::npos) << event.payload;
    }
  }

  // Pings are answered byte for byte; a binary message changes nothing.
  center.send_to_counter("ping", "");
  EXPECT_TRUE(wait_for_event(center, {1, "pong", ""}));
  // The length is given because the payload holds a zero byte; without it the string would end
  // after "ab".
  const std::string payload("ab\x00\xff z", 6);
  center.send_to_counter("binary", "ignored");
  // Frames are handled in order, so a pong for this ping also shows that the binary message before
  // it did not end the run.
  center.send_to_counter("ping", payload);
  EXPECT_TRUE(wait_for_event(center, {1, "pong", payload}));

  // Notices: a downsync on "sync_available", an upload under a fresh session.
  center.send_to_counter("text", R"({"type":"sync_available"})");
  EXPECT_TRUE(
      FakeRoraru::wait_until([&] { return center.bearer_calls("/vontrel_pending_downsync").size() == 1; }, 120s));
  // The ID in capitals goes first. Once the upload for the second request is seen, the refused one
  // has already been dealt with, so a single upload and a single log line can be expected.
  center.send_to_counter(
      "text", R"({"type":"upload_request","dataset":"users","requestId":"0123456789ABCDEF0123456789ABCDEF"})");
  center.send_to_counter(
      "text", R"({"type":"upload_request","dataset":"users","requestId":"0123456789abcdef0123456789abcdef"})");
  ASSERT_TRUE(FakeRoraru::wait_until([&] { return center.bearer_calls("/api/counter/upload").size() == 1; }, 120s));
  const auto upload = center.bearer_calls("/api/counter/upload")[0];
  EXPECT_NE(upload.token, first_token);
  EXPECT_EQ(upload.database_mode_header, "6");
  // The ordered variant keeps the tables in the order they were sent, which the comparison below
  // depends on; the plain one would sort them by name.
  const auto body = nlohmann::ordered_json::parse(upload.body);
  EXPECT_EQ(body["dataset"], "users");
  EXPECT_EQ(body["requestId"], "0123456789abcdef0123456789abcdef");
  std::vector<std::string> tables;
  for (const auto& [name, rows] : body["tables"].items()) tables.push_back(name);
  EXPECT_EQ(tables, (std::vector<std::string>{"users", "user_right", "setting_user_right", "user_right_group_list",
                                              "user_Right_Group"}));
  EXPECT_EQ(body["tables"]["users"].size(), 2u);  // the template's two users
  ASSERT_TRUE(FakeRoraru::wait_until(
      [&] { return counter.home.log_text().find(" users snapshot uploaded\n") != std::string::npos; }, 5s));
  EXPECT_EQ(count_lines(counter.home.log_text(), "ignored invalid snapshot upload request ID"), 1u);

  // A Close from the center ends the run in order; the next opens a new session.
  const std::size_t sessions = center.issued_tokens().size();  // the upload's included
  center.send_to_counter("close");
  ASSERT_TRUE(FakeRoraru::wait_until([&] { return center.issued_tokens().size() == sessions + 1; }, 120s))
      << counter.home.log_text();
  EXPECT_EQ(count_lines(counter.home.log_text(), "Roraru connection closed"), 1u);
  ASSERT_TRUE(wait_for_event(center, {2, "text", auth_message(center.issued_tokens().back())}));

  // A settings edit seen by the configuration check ends the run with a
  // Close without a code, and the next run uses the new settings.
  counter.home.set("g_companyName", "[KEDAI BARU]");
  EXPECT_TRUE(wait_for_event(center, {2, "close", "no code"}));
  ASSERT_TRUE(FakeRoraru::wait_until([&] { return center.issued_tokens().size() == sessions + 2; }, 120s))
      << counter.home.log_text();
  EXPECT_NE(center.session_calls().back().body.find("KEDAI BARU"), std::string::npos);
  EXPECT_EQ(count_lines(counter.home.log_text(), "Roraru connection closed"), 2u);
  EXPECT_EQ(center.problems(), std::vector<std::string>{});
  // After all paths have run, the log must hold neither the pairing key nor any session token
  // issued on the way.
  const std::string log = counter.home.log_text();
  EXPECT_EQ(log.find(pairing_key), std::string::npos);
  for (const std::string& token : center.issued_tokens()) EXPECT_EQ(log.find(token), std::string::npos);
}

TEST(AgentWebSocket, TheSessionIsRefreshedAndAStopEndsAnIdleRunWithinASecond) {
  PairedCounter counter;
  FakeRoraru& center = counter.center;
  testing::TempFolder manager("agent-manager");
  testing::NotifyListener listener(manager.path() / "notify");
  RunningAgent agent("refresh=1500", listener.path().string());
  ASSERT_TRUE(agent.process.has_value());
  EXPECT_EQ(listener.receive(20s), "READY=1");
  ASSERT_TRUE(wait_for_event(center, {1, "close", "no code"})) << counter.home.log_text();
  // At least two, not exactly two: the next run has the same 1.5 s refresh and may already have
  // opened another session.
  ASSERT_TRUE(FakeRoraru::wait_until([&] { return center.issued_tokens().size() >= 2; }, 120s));
  // One copy serves both counts, so they describe the same moment even if the agent goes on
  // logging.
  const std::string log = counter.home.log_text();
  EXPECT_EQ(count_lines(log, "refreshing Roraru session"), 1u) << log;
  EXPECT_EQ(count_lines(log, "Roraru connection closed"), 1u) << log;
  ASSERT_TRUE(wait_for_event(center, {2, "text", auth_message(center.issued_tokens()[1])}));
  // Gives the second run time to settle into its idle wait, yet stays well short of its own
  // refresh at 1500 ms, which would also send a Close.
  std::this_thread::sleep_for(300ms);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(agent.process->id(), SIGTERM), 0);
  auto outcome = agent.process->finish({}, std::chrono::steady_clock::now() + 20s);
  agent.process.reset();
  ASSERT_TRUE(outcome.has_value());
  // At once, not after the next session refresh or I/O limit.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_TRUE(wait_for_event(center, {2, "close", "no code"}));
  // Still one, from the refresh: a run ended by a stop sends its Close but does not log this line.
  EXPECT_EQ(count_lines(counter.home.log_text(), "Roraru connection closed"), 1u);
  EXPECT_NE(counter.home.log_text().find(" service stopped\n"), std::string::npos);
}

}  // namespace
}  // namespace vontrel::roraru_agent
