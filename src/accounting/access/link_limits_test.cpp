// The accounting link's limits as settings, the keep-alives they give, and
// those keep-alives on the client library's own connection once attached.
#include "accounting/access/link_limits.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"
#include "platform/core/tcp_keep_alive.hpp"
#include "testing/environment.hpp"

namespace vontrel::accounting {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Sets one variable at a time and reads the limits back through accounting_link_limits(), so the
// environment lookup, the parsing and the choice of default are checked together.
TEST(LinkLimits, EachSettingTakesWholeMillisecondsWithinItsRangeElseTheDefault) {
  struct Case {
    std::optional<std::string> value;
    milliseconds attach;
  };
  // 999 and 600001 lie one outside the range, whose two ends are accepted. "2000 " and "2e3" begin
  // with a number, but the parse stops before the text ends. "-2000" parses whole and fails only
  // on the range.
  const Case cases[] = {
      {std::nullopt, milliseconds(15000)}, {"", milliseconds(15000)},        {"999", milliseconds(15000)},
      {"1000", milliseconds(1000)},        {"600000", milliseconds(600000)}, {"600001", milliseconds(15000)},
      {"2000 ", milliseconds(15000)},      {"-2000", milliseconds(15000)},   {"2e3", milliseconds(15000)},
  };
  // Unset explicitly, so that a value in the environment the tests run in cannot replace the
  // default expected inside the loop.
  testing::ScopedEnvironment dead_peer("VONTREL_ACCOUNTING_DEAD_PEER_LIMIT_MS", std::nullopt);
  for (const Case& c : cases) {
    testing::ScopedEnvironment attach("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", c.value);
    EXPECT_EQ(accounting_link_limits().attach, c.attach) << c.value.value_or("(unset)");
    // The attach setting must not leak into another limit, whether its own value was taken or
    // refused.
    EXPECT_EQ(accounting_link_limits().dead_peer, milliseconds(25000));
  }
  // The loop's own variable of this name ended with each turn, so the attach setting is unset anew
  // before the opposite direction is checked: dead_peer changed, attach at its default.
  testing::ScopedEnvironment attach("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", std::nullopt);
  dead_peer.set("4000");
  EXPECT_EQ(accounting_link_limits().dead_peer, milliseconds(4000));
  EXPECT_EQ(accounting_link_limits().attach, attach_answer_limit);
  EXPECT_EQ(accounting_link_limits().ending, ending_step_limit);
  // The ending steps' limit is a setting of its own, with the same range.
  testing::ScopedEnvironment ending("VONTREL_ACCOUNTING_ENDING_LIMIT_MS", "1000");
  EXPECT_EQ(accounting_link_limits().ending, milliseconds(1000));
  EXPECT_EQ(accounting_link_limits().dead_peer, milliseconds(4000));
  // The setting goes from a taken value to a refused one. The limit must return to the default and
  // not stay at the 1000 read before, which also shows that nothing is cached between calls.
  ending.set("999");
  EXPECT_EQ(accounting_link_limits().ending, ending_step_limit);
}

// A value refused is said, naming the setting, the value and the limit
// used; a value taken, or none, says nothing.
TEST(LinkLimits, ARefusedSettingIsSaidWithTheLimitUsed) {
  struct Case {
    std::optional<std::string> value;
    milliseconds limit;
    bool refused;
  };
  // Here the fallback is 10000, so a refused row expects that limit and a taken row its own
  // number. "+5000" is refused although its number is in range, because the parser accepts no plus
  // sign.
  const Case cases[] = {
      {std::nullopt, milliseconds(10000), false},
      {"1000", milliseconds(1000), false},
      {"600000", milliseconds(600000), false},
      {"999", milliseconds(10000), true},
      {"600001", milliseconds(10000), true},
      {"abc", milliseconds(10000), true},
      {"", milliseconds(10000), true},
      {"+5000", milliseconds(10000), true},
      {"5000 ", milliseconds(10000), true},
      {"0", milliseconds(10000), true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value.value_or("(unset)");
    // Called directly with the text, so neither the environment nor the memory of refused values
    // plays a part, and the same value may be refused any number of times.
    const LimitSetting read = limit_setting_read("VONTREL_ACCOUNTING_ENDING_LIMIT_MS", c.value, ending_step_limit);
    EXPECT_EQ(read.limit, c.limit) << shown;
    // An assertion and not an expectation, because the message is dereferenced next. Each row
    // marked refused also has a value, which the expected text needs.
    ASSERT_EQ(read.refused.has_value(), c.refused) << shown;
    if (c.refused) {
      EXPECT_EQ(*read.refused, "VONTREL_ACCOUNTING_ENDING_LIMIT_MS is \"" + *c.value +
                                   "\", not a whole number of milliseconds from 1000 to 600000: the limit used is "
                                   "10000 ms");
    }
  }

  // Through the program's reading, each of the three settings: said in the
  // log once, and again only once the value changes.
  const char* const settings[] = {"VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", "VONTREL_ACCOUNTING_DEAD_PEER_LIMIT_MS",
                                  "VONTREL_ACCOUNTING_ENDING_LIMIT_MS"};
  for (const char* setting : settings) {
    // The value refused last is remembered per setting for the life of the process. Earlier
    // refusals in these tests used other texts, and each turn ends on "+5000", so "abc" counts as
    // new here even when the test is repeated in one process.
    testing::ScopedEnvironment value(setting, "abc");
    ::testing::internal::CaptureStderr();
    (void)accounting_link_limits();
    (void)accounting_link_limits();
    // Another refused value, not an accepted one: the changed text is what must bring a second
    // message.
    value.set("+5000");
    (void)accounting_link_limits();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string said = std::string("[accounting] ") + setting + " is \"";
    // The first and the last occurrence being at the same place means there is one at most. They
    // are also equal when the text is missing altogether, so the next check is needed to make it
    // exactly one.
    EXPECT_EQ(log.find(said + "abc\""), log.rfind(said + "abc\"")) << log;
    EXPECT_NE(log.find(said + "abc\""), std::string::npos) << log;
    EXPECT_NE(log.find(said + "+5000\""), std::string::npos) << log;
  }
}

// A step that waits the time left, counted from any moment after it was
// read, reaches the deadline: a part of a millisecond is never cut off.
TEST(LinkLimits, TheTimeLeftReachesTheDeadline) {
  using std::chrono::microseconds;
  using std::chrono::steady_clock;
  // None of these is a whole number of milliseconds, so rounding down would fall short: 1999
  // microseconds would become 1 ms and end 999 microseconds early, where rounding up gives 2 ms.
  for (const microseconds ahead :
       {microseconds(1999), microseconds(2500), microseconds(3001), microseconds(60'000'999)}) {
    const auto deadline = steady_clock::now() + ahead;
    const milliseconds left = time_left(deadline);
    // The clock is read again here, later than inside time_left(), so the sum can only be later
    // than the moment the wait was calculated for.
    EXPECT_GE(steady_clock::now() + left, deadline) << ahead.count();
    // The upper bound keeps the rounding below one extra millisecond: time has passed since the
    // deadline was set, so what is left cannot exceed the rounded-up start value.
    EXPECT_LE(left, std::chrono::ceil<milliseconds>(ahead)) << ahead.count();
  }
  // Nothing left: a millisecond, never none or less.
  EXPECT_EQ(time_left(steady_clock::now() - seconds(1)), milliseconds(1));
  // By the time time_left() reads the clock this deadline is now or already past, so the
  // difference rounds to zero or less and the floor of one millisecond applies.
  EXPECT_EQ(time_left(steady_clock::now()), milliseconds(1));
}

// One attach has one limit from its start: the client's own attach gets
// what the lookup and the handshake left of it, or of the call's deadline
// when that ends sooner, and nothing once either has passed.
TEST(LinkLimits, TheClientsAttachGetsWhatTheLookupAndHandshakeLeft) {
  using std::chrono::microseconds;
  using std::chrono::steady_clock;
  struct Case {
    const char* what;
    // From the attach's start.
    microseconds now;
    milliseconds limit;
    std::optional<milliseconds> deadline;
    milliseconds share;
  };
  // Each share is the earlier of limit and deadline, less the time spent. With a limit of 15000, a
  // deadline of 2000 and 500 ms spent it is 2000 - 500 = 1500; with a limit of 3000 and a deadline
  // of 20000 it is 3000 - 500 = 2500.
  const Case cases[] = {
      {"nothing spent: exactly the limit", microseconds(0), milliseconds(3000), std::nullopt, milliseconds(3000)},
      {"half the limit spent", microseconds(1'500'000), milliseconds(3000), std::nullopt, milliseconds(1500)},
      {"a millisecond left", microseconds(2'999'000), milliseconds(3000), std::nullopt, milliseconds(1)},
      {"a part of a millisecond left: rounded up", microseconds(2'999'600), milliseconds(3000), std::nullopt,
       milliseconds(1)},
      {"the limit spent exactly: nothing left", microseconds(3'000'000), milliseconds(3000), std::nullopt,
       milliseconds(0)},
      {"a microsecond past the limit: nothing left", microseconds(3'000'001), milliseconds(3000), std::nullopt,
       milliseconds(0)},
      {"long past the limit: nothing left", microseconds(9'000'000), milliseconds(3000), std::nullopt, milliseconds(0)},
      {"the deadline sooner than the limit", microseconds(500'000), milliseconds(15000), milliseconds(2000),
       milliseconds(1500)},
      {"the deadline later than the limit", microseconds(500'000), milliseconds(3000), milliseconds(20000),
       milliseconds(2500)},
      {"the deadline where the limit ends", microseconds(1'000'000), milliseconds(3000), milliseconds(3000),
       milliseconds(2000)},
      {"the deadline passed, the limit not", microseconds(2'000'000), milliseconds(15000), milliseconds(2000),
       milliseconds(0)},
      {"the limit passed, the deadline not", microseconds(3'000'000), milliseconds(3000), milliseconds(20000),
       milliseconds(0)},
  };
  // One start serves every row and the current time is passed in as an offset from it, so the
  // results are exact and do not depend on how fast the test runs.
  const auto started = steady_clock::now();
  for (const Case& c : cases) {
    const std::optional<steady_clock::time_point> deadline = c.deadline ? std::optional(started + *c.deadline)
                                                                        : std::nullopt;
    EXPECT_EQ(client_attach_share(started, started + c.now, c.limit, deadline), c.share) << c.what;
  }
}

TEST(LinkLimits, TheProbesGiveUpWhereUnacknowledgedDataDoes) {
  struct Case {
    milliseconds dead_peer;
    seconds idle;
    seconds interval;
  };
  // The kernel counts the probes in whole seconds, at least one.
  const Case cases[] = {{milliseconds(25000), seconds(10), seconds(5)},
                        {milliseconds(4000), seconds(1), seconds(1)},
                        {milliseconds(1000), seconds(1), seconds(1)}};
  // 25 s splits into 10 and 5. 4 s gives 8 / 5 = 1 and 4 / 5 = 0, raised to 1, so the probes end
  // at 1 + 3 * 1 = 4 s. 1 s gives 0 twice, both raised to 1, while the unacknowledged limit stays
  // at exactly 1000 ms.
  for (const Case& c : cases) {
    const platform::TcpKeepAlive keep_alive = keep_alive_for(c.dead_peer);
    EXPECT_EQ(keep_alive.idle, c.idle) << c.dead_peer.count();
    EXPECT_EQ(keep_alive.interval, c.interval) << c.dead_peer.count();
    EXPECT_EQ(keep_alive.probes, 3);
    EXPECT_EQ(keep_alive.unacknowledged_limit, c.dead_peer);
  }
}

// The database string is the key, port included: the same path on ports 3050 and 3051 counts as
// two databases.
TEST(AbandonedAttachments, EachDatabaseGetsItsOwnBackOnceAndTheListStaysBounded) {
  attachment_abandoned("SRV/3050:/a.fdb", 7);
  attachment_abandoned("SRV/3051:/a.fdb", 8);
  attachment_abandoned("SRV/3050:/a.fdb", 9);
  // Both numbers come back in the order they were reported, and taking them removes them, so the
  // next take finds none. Number 8 stays in the list for the overflow below.
  EXPECT_EQ(abandoned_attachments_take("SRV/3050:/a.fdb"), (std::vector<std::int64_t>{7, 9}));
  EXPECT_TRUE(abandoned_attachments_take("SRV/3050:/a.fdb").empty());
  // Adds as many entries as the list keeps. With 8 still held that is one too many, which forces
  // exactly one out.
  for (std::int64_t id = 100; id < 100 + static_cast<std::int64_t>(abandoned_attachments_kept); ++id) {
    attachment_abandoned("SRV/3052:/b.fdb", id);
  }
  // The list is full: the oldest, 8, is forgotten.
  EXPECT_TRUE(abandoned_attachments_take("SRV/3051:/a.fdb").empty());
  EXPECT_EQ(abandoned_attachments_take("SRV/3052:/b.fdb").size(), abandoned_attachments_kept);
}

// The client library's sockets that reach the given port.
std::vector<platform::TcpKeepAliveState> sockets_to(unsigned port) {
  std::vector<platform::TcpKeepAliveState> found;
  // Each entry here is named by the number of an open descriptor of this process, which reaches
  // sockets the client library opened itself and gives no handle to.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    std::from_chars(name.data(), name.data() + name.size(), fd);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // getpeername fails for plain files, for unconnected sockets and for the -1 left by a name
    // that is no number, so those drop out. Only IPv4 peers go on, because the cast below reads
    // the address as sockaddr_in.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port) {
      found.push_back(platform::tcp_keep_alive_state(fd));
    }
  }
  return found;
}

TEST(LinkLimits, TheClientsConnectionSendsKeepAlivesOnceAttached) {
  VONTREL_REQUIRE_FIREBIRD();
  // Both settings are unset so that the options checked at the end come from the defaults: 25000
  // ms gives 10 s, 5 s and three probes.
  testing::ScopedEnvironment attach("VONTREL_ACCOUNTING_ATTACH_LIMIT_MS", std::nullopt);
  testing::ScopedEnvironment dead_peer("VONTREL_ACCOUNTING_DEAD_PEER_LIMIT_MS", std::nullopt);
  auto db = testing::FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(db) << db.error().message;
  // The connection stays in scope to the end of the test, so its socket is still open when the
  // descriptors are searched.
  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection) << connection.error().message;
  const auto sockets = sockets_to(testing::firebird_test_port());
  // Without this the loop below would pass over an empty list and the test would succeed without
  // checking a socket.
  ASSERT_FALSE(sockets.empty());
  for (const platform::TcpKeepAliveState& socket : sockets) {
    EXPECT_TRUE(socket.on);
    EXPECT_EQ(socket.options.idle, seconds(10));
    EXPECT_EQ(socket.options.interval, seconds(5));
    EXPECT_EQ(socket.options.probes, 3);
    EXPECT_EQ(socket.options.unacknowledged_limit, milliseconds(25000));
  }
}

}  // namespace
}  // namespace vontrel::accounting
