// One operation may attach more than once (each attempt of the connection
// fallback, a posting's read-back): each attach gets its own limit, and a
// call's deadline bounds them all, the attachment's first round trip after
// the attach included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/fallback.hpp"
#include "accounting/access/link_limits.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/test_support.hpp"
#include "platform/core/tcp_reach.hpp"
#include "firebird/firebird_test_database.hpp"
#include "testing/environment.hpp"

namespace vontrel::accounting {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using vontrel::testing::ScopedEnvironment;

// The attach limit the test sets, through the setting a shop would use.
class AttachLimitSet {
 public:
  explicit AttachLimitSet(milliseconds limit)
      : variable_("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", std::to_string(limit.count())) {}

 private:
  ScopedEnvironment variable_;
};

// What an attach to the server of `settings` is told when its call's
// deadline ended it.
std::string call_limit_told(const AccountingDbSettings& settings) {
  const DatabaseTarget target = parse_database_string(settings.database);
  return "io error: the accounting server 127.0.0.1/" + std::to_string(*target.port) +
         " did not answer within the call's limit [" + settings.database + "]";
}

// Two attaches of one call to a server that never answers. How long the
// call may take in all, past the deadline or past the sum of the limits,
// is the slack a busy machine takes: far below what the case would take
// if an attach ignored the deadline, or took less than its whole limit.
struct TwoAttachCase {
  const char* name;
  milliseconds attach_limit;
  // The call's deadline from its start; none: each attach is a call of
  // its own.
  std::optional<milliseconds> deadline;
  // Another call of the program to the same server attaches beside it, as
  // a list may while a bill posts: the deadline's end of the link then
  // cannot tell whose a connection is and leaves them all, so only the
  // limit each attach was given bounds it.
  bool call_beside;
  milliseconds at_least;
  milliseconds at_most;
};

const TwoAttachCase two_attach_cases[] = {
    // Each attach without a deadline waits its own whole limit.
    {"WithoutADeadlineEachAttachWaitsItsWholeLimit", milliseconds(1000), std::nullopt, false, milliseconds(2000),
     milliseconds(2000) + call_slack},
    // Both are bounded by the deadline, though either limit alone is far
    // longer: without it the call would take 40 s.
    {"TheCallsDeadlineBoundsBothAttaches", milliseconds(20000), milliseconds(2000), false, milliseconds(1900),
     milliseconds(2000) + call_slack},
    {"TheCallsDeadlineBoundsBothAttachesBesideAnotherCall", milliseconds(20000), milliseconds(2000), true,
     milliseconds(1900), milliseconds(2000) + call_slack},
    // The deadline past one limit: the first attach waits its limit, the
    // second what is left.
    {"TheSecondAttachGetsWhatIsLeftOfTheDeadline", milliseconds(2000), milliseconds(3000), false, milliseconds(2900),
     milliseconds(3000) + call_slack},
};

void PrintTo(const TwoAttachCase& c, std::ostream* out) { *out << c.name; }

// Two attaches in a row within `limits`, their texts.
std::vector<std::string> two_attaches(const AccountingDbSettings& settings, const AccountingLinkLimits& limits) {
  std::vector<std::string> told;
  for (int attach = 0; attach < 2; ++attach) {
    auto connection = ardenoacc_connect_limited(settings, limits);
    told.push_back(connection ? std::string("attached") : connection.error().message);
  }
  return told;
}

class TwoAttaches : public ::testing::TestWithParam<TwoAttachCase> {};

TEST_P(TwoAttaches, TheCallEndsWithinItsBound) {
  const TwoAttachCase& c = GetParam();
  const AttachLimitSet limit(c.attach_limit);
  test::StubbornServer silent;
  ASSERT_TRUE(silent.ok());
  const AccountingDbSettings settings = silent.settings();
  const auto started = steady_clock::now();
  AccountingLinkLimits limits = accounting_link_limits();
  ASSERT_EQ(limits.attach, c.attach_limit);
  if (c.deadline) limits.call_deadline = started + *c.deadline;
  std::vector<std::string> told_beside;
  std::optional<std::jthread> beside;
  if (c.call_beside) beside.emplace([&] { told_beside = two_attaches(settings, limits); });
  std::vector<std::string> told = two_attaches(settings, limits);
  const auto took = steady_clock::now() - started;
  beside.reset();
  EXPECT_GE(took, c.at_least);
  EXPECT_LE(took, c.at_most);
  told.insert(told.end(), told_beside.begin(), told_beside.end());
  ASSERT_EQ(told.size(), c.call_beside ? 4u : 2u);
  const std::string no_answer = "io error: no answer to the connection request within ";
  if (!c.deadline) {
    const std::string whole = no_answer + "1000 ms [" + silent.database() + "]";
    EXPECT_EQ(told, (std::vector<std::string>{whole, whole}));
    return;
  }
  // Near the deadline, the client's own limit and the deadline's end of
  // the link come together, and either may tell it first.
  const std::string call_limit = call_limit_told(settings);
  for (const std::string& text : told) {
    EXPECT_TRUE(text == call_limit ||
                (text.starts_with(no_answer) && text.ends_with(" ms [" + settings.database + "]")))
        << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoAttaches, ::testing::ValuesIn(two_attach_cases),
                         [](const ::testing::TestParamInfo<TwoAttachCase>& info) { return info.param.name; });

// An attach that starts once its call's deadline has passed fails at once
// with the call's limit, and asks the server nothing.
TEST(AttachDeadline, AnAttachAfterTheDeadlineAsksTheServerNothing) {
  test::StubbornServer silent;
  ASSERT_TRUE(silent.ok());
  const AccountingDbSettings settings = silent.settings();
  AccountingLinkLimits limits = accounting_link_limits();
  limits.call_deadline = steady_clock::now();
  auto connection = ardenoacc_connect_limited(settings, limits);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message, call_limit_told(settings));
  EXPECT_EQ(silent.accepted(), 0u);
}

// A handshake that takes most of the call's time, as on a machine that
// runs the call late: every wait of the reach lasts until `answered_at`
// on the machine's clock, and the answer is there at once after it.
class LateReach final : public platform::TcpReachClock {
 public:
  explicit LateReach(steady_clock::time_point answered_at) : answered_at_(answered_at) {}
  steady_clock::time_point now() override { return steady_clock::now(); }
  milliseconds wait_for(steady_clock::time_point) override {
    std::this_thread::sleep_until(answered_at_);
    return milliseconds(0);
  }

 private:
  const steady_clock::time_point answered_at_;
};

class LateReachSet {
 public:
  explicit LateReachSet(steady_clock::time_point answered_at) : clock_(answered_at) {
    platform::tcp_reach_clock_set(&clock_);
  }
  ~LateReachSet() { platform::tcp_reach_clock_set(nullptr); }
  LateReachSet(const LateReachSet&) = delete;
  LateReachSet& operator=(const LateReachSet&) = delete;

 private:
  LateReach clock_;
};

// The handshake answers just before the call's deadline, and another call
// attaches to the same server beside it, so that only the client's own
// limit can end its attach: that limit is what the handshake left of the
// deadline, not the limit the attach had at its start (which would end
// it ten seconds past the deadline).
TEST(AttachDeadline, TheClientsAttachGetsWhatTheHandshakeLeftOfTheDeadline) {
  const AttachLimitSet limit(milliseconds(20000));
  test::StubbornServer silent;
  ASSERT_TRUE(silent.ok());
  const AccountingDbSettings settings = silent.settings();
  const auto started = steady_clock::now();
  const milliseconds deadline(10000);
  const LateReachSet late(started + deadline - milliseconds(500));
  AccountingLinkLimits limits = accounting_link_limits();
  limits.call_deadline = started + deadline;
  std::string told_beside;
  std::optional<std::jthread> beside;
  beside.emplace([&] {
    auto connection = ardenoacc_connect_limited(settings, limits);
    told_beside = connection ? std::string("attached") : connection.error().message;
  });
  auto connection = ardenoacc_connect_limited(settings, limits);
  const auto took = steady_clock::now() - started;
  beside.reset();
  EXPECT_GE(took, deadline - milliseconds(500));
  EXPECT_LE(took, deadline + call_slack);
  ASSERT_FALSE(connection.has_value());
  const std::string call_limit = call_limit_told(settings);
  for (const std::string& text : {connection.error().message, told_beside}) {
    EXPECT_TRUE(text == call_limit || (text.starts_with("io error: no answer to the connection request within ") &&
                                       text.ends_with(" ms [" + settings.database + "]")))
        << text;
  }
}

// A handshake that answers late, as on a machine that runs the attach late,
// to a server that never answers the client. Once the attach's time has
// run out it leaves the client nothing: the attach fails with the text of
// the time that ran out, and the client never asks the server (it took the
// handshake's connection alone). One that answers before the limit leaves
// the client the rest, which it waits: the text names the whole limit, the
// one that ran out.
struct LateHandshakeCase {
  const char* name;
  milliseconds attach_limit;
  // The call's deadline from the attach's start; none: the attach is a call
  // of its own.
  std::optional<milliseconds> deadline;
  // When the handshake answers, from the attach's start.
  milliseconds answered_at;
  bool the_deadline_ran_out;
  // Connections the server took: the handshake's, and the client's if it
  // was asked.
  std::size_t accepted;
};

const LateHandshakeCase late_handshake_cases[] = {
    {"PastTheLimitWithoutADeadline", milliseconds(1000), std::nullopt, milliseconds(1500), false, 1},
    {"PastTheLimitBeforeALaterDeadline", milliseconds(1000), milliseconds(20000), milliseconds(1500), false, 1},
    {"PastTheDeadlineBeforeTheLimit", milliseconds(20000), milliseconds(1000), milliseconds(1500), true, 1},
    // The client is left 800 ms, which it waits as a whole second: less
    // than the limit, so the text's judge must go by what it was given.
    {"BeforeTheLimitWithoutADeadline", milliseconds(2000), std::nullopt, milliseconds(1200), false, 2},
};

void PrintTo(const LateHandshakeCase& c, std::ostream* out) { *out << c.name; }

class LateHandshake : public ::testing::TestWithParam<LateHandshakeCase> {};

TEST_P(LateHandshake, TheClientGetsWhatIsLeftAndTheTextNamesWhatRanOut) {
  const LateHandshakeCase& c = GetParam();
  test::StubbornServer silent;
  ASSERT_TRUE(silent.ok());
  const AccountingDbSettings settings = silent.settings();
  const auto started = steady_clock::now();
  AccountingLinkLimits limits = accounting_link_limits();
  limits.attach = c.attach_limit;
  if (c.deadline) limits.call_deadline = started + *c.deadline;
  const LateReachSet late(started + c.answered_at);
  auto connection = ardenoacc_connect_limited(settings, limits);
  const auto took = steady_clock::now() - started;
  ASSERT_FALSE(connection.has_value());
  const std::string told = c.the_deadline_ran_out
                               ? call_limit_told(settings)
                               : "io error: no answer to the connection request within " +
                                     std::to_string(c.attach_limit.count()) + " ms [" + settings.database + "]";
  EXPECT_EQ(connection.error().message, told);
  EXPECT_EQ(silent.accepted(), c.accepted);
  const milliseconds ran_out_at = std::min(c.attach_limit, c.deadline.value_or(c.attach_limit));
  EXPECT_GE(took, std::max(ran_out_at, c.answered_at));
  EXPECT_LE(took, std::max(ran_out_at, c.answered_at) + call_slack);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateHandshake, ::testing::ValuesIn(late_handshake_cases),
                         [](const ::testing::TestParamInfo<LateHandshakeCase>& info) { return info.param.name; });

// The connection fallback's attempts are fresh connections, each with its
// own limit: a first address that never answers leaves the alternate its
// whole limit, and the read is answered through it.
TEST(AttachDeadline, TheFallbacksAlternateAttachesAfterASilentFirstAttempt) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = testing::FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(db.has_value()) << db.error().message;
  const AttachLimitSet limit(milliseconds(1000));
  test::StubbornServer silent;
  ASSERT_TRUE(silent.ok());
  AccountingDbSettings settings = db->settings();
  const std::string working = settings.database;
  settings.database = silent.database();
  settings.alternates = {"database=" + working};
  const auto started = steady_clock::now();
  auto rows = ardenoacc_select_with_fallback(settings, "st_item", "SELECT CODE FROM ST_ITEM ORDER BY DOCKEY");
  const auto took = steady_clock::now() - started;
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ(rows->dump(), R"([{"CODE":"A100"},{"CODE":"B200"}])");
  EXPECT_EQ(silent.accepted(), 2u);
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LE(took, milliseconds(1000) + call_slack);
}

// A server that answers the attach and then hangs, before the attachment's
// first request is answered: a call with a deadline is told so at its
// deadline, and the attach is not counted as made, so the fallback may
// still try elsewhere.
TEST(AttachDeadline, TheDeadlineBoundsTheFirstRequestAfterTheAttach) {
  ScopedEnvironment client("VONTREL_FIREBIRD_CLIENT", VONTREL_WAITING_CLIENT);
  // Something must take the program's own handshake; the stand-in client
  // never connects.
  test::StubbornServer listener;
  ASSERT_TRUE(listener.ok());
  const AccountingDbSettings settings = listener.settings();
  const std::uint64_t attaches_before = ardenoacc_thread_attach_count();
  AccountingLinkLimits limits = accounting_link_limits();
  const auto started = steady_clock::now();
  limits.call_deadline = started + milliseconds(1000);
  auto connection = ardenoacc_connect_limited(settings, limits);
  const auto took = steady_clock::now() - started;
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LE(took, milliseconds(1000) + call_slack);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message, call_limit_told(settings));
  EXPECT_EQ(ardenoacc_thread_attach_count(), attaches_before);
}

}  // namespace
}  // namespace vontrel::accounting
