/*
 * Checks the session request and the connection loop against a fake center. Most loop tests pass
 * in a sleep function that records each wait and returns at once, so the back-off can be compared
 * as a list of durations. A script called at each wait changes the stored settings or sets the
 * stop flag, without which the loop would keep running. The log is then read back for what was, or
 * was not, written. One test sleeps for real to time how soon a stop takes effect.
 */
#include "roraru_agent/connection_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "fake_roraru.hpp"
#include "http_api/answer_budget.hpp"
#include "roraru_agent/roraru_session.hpp"
#include "roraru_agent/test_support.hpp"

namespace vontrel::roraru_agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeRoraru;

TEST(RoraruSession, TheRequestCarriesTheCounterIdentityAndTheToken) {
  PairedCounter counter;
  auto client = make_client();
  auto token = roraru_open_session(*client, counter.config());
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(*token, counter.center.issued_token());
  EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
  auto calls = counter.center.session_calls();
  // An ASSERT, since the lines below index the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].product_id, "PRD-7");
  EXPECT_EQ(calls[0].counter_id, "C1");
  EXPECT_EQ(calls[0].pairing_key, pairing_key);
  EXPECT_EQ(calls[0].database_mode_header, "6");
  EXPECT_EQ(calls[0].body, R"({"databaseMode":"6","companyName":"KEDAI RUNCIT AMAN"})");
}

// Each row pairs an answer with the exact error text. A row without a reply leaves the fake center
// to answer for itself, and there the wrong pairing key draws the 401. The blank token shows that
// a string of only spaces and tabs counts as no token.
TEST(RoraruSession, AnswersThatGiveNoSession) {
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;
    std::string pairing_key;
    std::string error;
  };
  const Case cases[] = {
      {"unpaired key", std::nullopt, "pk-wrong",
       R"(session HTTP 401 Unauthorized: {"message":"counter is not paired"})"},
      {"blank token", FakeReply{200, "application/json", R"({"token":" \t "})"}, pairing_key,
       "session response did not include a token"},
      {"no token", FakeReply{200, "application/json", R"({"session":"x"})"}, pairing_key,
       "session response: missing field `token`"},
      {"token not a string", FakeReply{200, "application/json", R"({"token":5})"}, pairing_key,
       "session response: `token` is not a string"},
      {"status without a reason phrase", FakeReply{599, "text/plain", "later"}, pairing_key,
       "session HTTP 599 <unknown status code>: later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairedCounter counter;
    counter.center.session_reply(c.reply);
    AgentConfig config = counter.config();
    config.pairing_key = c.pairing_key;
    auto client = make_client();
    auto token = roraru_open_session(*client, config);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().message, c.error);
  }
}

// The center's answers count against the program's budget of answer
// bytes: with the budget taken, the request fails at once; given back, the
// same request succeeds.
TEST(RoraruSession, AnAnswerPastTheProgramsBudgetFails) {
  PairedCounter counter;
  auto client = make_client();
  http_api::AnswerBudget& budget = http_api::outside_answer_budget();
  http_api::AnswerBytes others(budget);
  // Leaves 64 bytes free in the budget, too few for the center's answer, so the request fails
  // while the bytes are being counted.
  ASSERT_TRUE(others.hold(budget.bytes() - 64));
  auto token = roraru_open_session(*client, counter.config());
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message,
            "session request: Outside answers exceed the program's memory budget (268435456 bytes)");
  others.release();
  token = roraru_open_session(*client, counter.config());
  ASSERT_TRUE(token.has_value()) << token.error().message;
  // Only the token outlives the call; the reply has gone by then and has given its bytes back.
  EXPECT_EQ(budget.in_flight(), 0u);
}

TEST(RoraruSession, FailuresBeforeAnAnswerNeverShowTheSecrets) {
  PairedCounter counter;
  AgentConfig config = counter.config();
  auto client = make_client();
  // A key that would end the header and start another is never sent.
  config.pairing_key = std::string(pairing_key) + "\r\nx-injected: 1";
  auto token = roraru_open_session(*client, config);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message, "session request: the value of header token is not valid header text");
  // No recorded call shows that the header text was refused before anything was sent.
  EXPECT_TRUE(counter.center.session_calls().empty());
  // An untrusted certificate fails in the TLS layer.
  testing::ScopedEnvironment no_ca(center_ca_file_variable, std::nullopt);
  // A client reads the CA variable once, when it is made, so clearing the variable needs a new
  // client to have an effect.
  auto untrusting = make_client();
  token = roraru_open_session(*untrusting, counter.config());
  ASSERT_FALSE(token.has_value());
  EXPECT_TRUE(token.error().message.starts_with("session request: ")) << token.error().message;
  EXPECT_EQ(token.error().message.find(pairing_key), std::string::npos);
}

// The loop with its waits recorded instead of slept; the test's script runs
// at each wait and may change the counter or stop the loop.
struct RecordedWaits {
  // The sleeper captures this object by pointer, so it must outlive the loop. at_wait must be set
  // before the loop runs, as calling an empty std::function throws.
  std::vector<std::chrono::milliseconds> waits;
  std::function<void(std::size_t, StopFlag&)> at_wait;
  StopFlag stop{false};

  LoopSleep sleeper() {
    return [this](std::chrono::milliseconds duration, const StopFlag&) {
      waits.push_back(duration);
      // The wait is stored first, so the script counts from 1: wait 3 is the third entry of waits.
      at_wait(waits.size(), stop);
    };
  }
};

// The unpaired key fails each run, giving 1, 2 and 4 s. The script changes the key during the
// third wait; the loop's read after that wait sees the difference and drops the pending 8 s to 1
// s. The new key fails too, so 1 and 2 s follow, and the stop set in the fifth wait ends the loop.
TEST(ConnectionLoop, FailuresBackOffAndAChangedKeyStartsAgainAtOneSecond) {
  PairedCounter counter;
  counter.home.set("g_vontrelRoraruPairingKey", "pk-not-paired");
  RecordedWaits recorded;
  recorded.at_wait = [&](std::size_t wait, StopFlag& stop) {
    if (wait == 3) counter.home.set("g_vontrelRoraruPairingKey", "pk-also-not-paired");
    if (wait == 5) stop.store(true);
  };
  roraru_connection_loop(recorded.stop, recorded.sleeper());
  EXPECT_EQ(recorded.waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 1s, 2s}));
  const std::string log = counter.home.log_text();
  EXPECT_NE(
      log.find(" Roraru connection failed: session HTTP 401 Unauthorized: {\"message\":\"counter is not paired\"}\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(counter.center.problems(), std::vector<std::string>{});
}

// The first run connects and is closed by the center, so it counts as success and waits 1 s. The
// key changed in that wait makes the later runs fail and also resets the delay, hence 1 s again
// and then 2 s.
TEST(ConnectionLoop, ACloseFromTheCenterEndsTheRunInOrderAndTheNextWaitIsOneSecond) {
  PairedCounter counter;
  counter.center.close_after_auth(true);
  RecordedWaits recorded;
  recorded.at_wait = [&](std::size_t wait, StopFlag& stop) {
    if (wait == 1) counter.home.set("g_vontrelRoraruPairingKey", "pk-not-paired");
    if (wait == 3) stop.store(true);
  };
  roraru_connection_loop(recorded.stop, recorded.sleeper());
  // Closed in order: 1 s, then failures double from there.
  EXPECT_EQ(recorded.waits, (std::vector<std::chrono::milliseconds>{1s, 1s, 2s}));
  const std::string log = counter.home.log_text();
  EXPECT_NE(log.find(" Roraru WebSocket connected\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Roraru connection closed\n"), std::string::npos) << log;
  // Neither secret reaches the log.
  EXPECT_EQ(log.find(pairing_key), std::string::npos);
  EXPECT_EQ(log.find(counter.center.issued_token()), std::string::npos);
}

// Neither a missing database nor one in mode 1 yields a configuration. The waits stay at 10 s
// without doubling, and the absence of a log file proves the silence.
TEST(ConnectionLoop, AnUnconfiguredCounterIsRecheckedEveryTenSecondsSilently) {
  struct Case {
    const char* name;
    bool database;
  };
  for (const Case& c : {Case{"no counter database", false}, Case{"database mode 1", true}}) {
    SCOPED_TRACE(c.name);
    AgentHome home;
    if (c.database) home.create_counter_db();
    RecordedWaits recorded;
    recorded.at_wait = [](std::size_t wait, StopFlag& stop) {
      if (wait == 3) stop.store(true);
    };
    roraru_connection_loop(recorded.stop, recorded.sleeper());
    EXPECT_EQ(recorded.waits, (std::vector<std::chrono::milliseconds>{10s, 10s, 10s}));
    EXPECT_FALSE(std::filesystem::exists(home.log_file())) << home.log_text();
  }
}

TEST(ConnectionLoop, AnUnreadableConfigurationIsLoggedAndRetriedAfterTenSeconds) {
  AgentHome home;
  home.create_counter_db();
  // A NULL code makes the settings row unreadable, so loading fails with an error instead of
  // reporting an unconfigured counter.
  home.sql("INSERT INTO setting_preference (CODE, VALUE) VALUES (NULL, '1')");
  RecordedWaits recorded;
  recorded.at_wait = [](std::size_t, StopFlag& stop) { stop.store(true); };
  roraru_connection_loop(recorded.stop, recorded.sleeper());
  EXPECT_EQ(recorded.waits, (std::vector<std::chrono::milliseconds>{10s}));
  EXPECT_NE(home.log_text().find(" configuration unavailable: settings row: "), std::string::npos) << home.log_text();
}

// Failures double the wait up to the cap, so the sixth wait is the first of 30 s. Only there does
// a second thread set the stop flag, 300 ms in, while the real sleep polls it.
TEST(ConnectionLoop, AStopDuringAThirtySecondBackOffEndsTheLoopWithinASlice) {
  PairedCounter counter;
  counter.home.set("g_vontrelRoraruPairingKey", "pk-not-paired");
  StopFlag stop{false};
  std::vector<std::chrono::milliseconds> waits;
  std::chrono::steady_clock::duration stop_to_end{};
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper;
  // Every shorter wait passes at once; the 30-second one is slept for real
  // and stopped a little into it.
  LoopSleep sleep = [&](std::chrono::milliseconds duration, const StopFlag& flag) {
    waits.push_back(duration);
    if (duration < 30s) return;
    stopper = std::thread([&] {
      std::this_thread::sleep_for(300ms);
      // Written before the flag is set. The loop's thread reads stopped_at after seeing the flag,
      // and the atomic store and load order the two accesses.
      stopped_at = std::chrono::steady_clock::now();
      stop.store(true);
    });
    sleep_unless_stopped(duration, flag);
    stop_to_end = std::chrono::steady_clock::now() - stopped_at;
  };
  roraru_connection_loop(stop, sleep);
  // Destroying a thread that is still joinable would end the program. It is not joinable when the
  // 30-second wait was never reached.
  if (stopper.joinable()) stopper.join();
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s}));
  // Well before the 30 s sleep would have ended.
  EXPECT_LT(stop_to_end, 10s);
}

// The flag is looked at before the first slice, so a stop already requested costs no sleep at all.
TEST(SleepUnlessStopped, ASetFlagReturnsAtOnce) {
  StopFlag stop{true};
  const auto started = std::chrono::steady_clock::now();
  sleep_unless_stopped(30s, stop);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace vontrel::roraru_agent
