// An accounting server that accepts a connection and never answers holds an
// attach, and the blocking pool's place under it, only until the attach's
// limit; the calls of the healthy server queued behind such calls run then.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/test_support.hpp"
#include "firebird/firebird_test_database.hpp"
#include "shared/blocking_pool.hpp"

namespace vontrel::accounting {
namespace {

using std::chrono::steady_clock;
using testing::FirebirdTestDatabase;

std::string no_answer_text(const std::string& database) {
  return "io error: no answer to the connection request within 15000 ms [" + database + "]";
}

// The wire's rejection of a connection request: the operation's number,
// big-endian.
const std::string rejection{'\0', '\0', '\0', '\4'};

TEST(AttachTimeLimit, ASilentServerFailsTheAttachAtTheLimitWithItsOwnText) {
  test::StubbornServer silent;
  ASSERT_TRUE(silent.ok());
  const auto started = steady_clock::now();
  auto connection = ardenoacc_connect(silent.settings());
  const auto waited = steady_clock::now() - started;
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message, no_answer_text(silent.database()));
  // The handshake's own connection, then the client's.
  EXPECT_EQ(silent.accepted(), 2u);
  EXPECT_GE(waited, attach_answer_limit);
  // The bound a shop may rely on: the server's silence costs a call at most
  // five seconds more than the limit, on a machine however busy.
  EXPECT_LT(waited, std::chrono::seconds(20));
}

TEST(AttachTimeLimit, ARejectionBeforeTheLimitKeepsTheClientsText) {
  test::StubbornServer rejecting(rejection);
  ASSERT_TRUE(rejecting.ok());
  const auto started = steady_clock::now();
  auto connection = ardenoacc_connect(rejecting.settings());
  const auto waited = steady_clock::now() - started;
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message,
            "sql error -923: connection rejected by remote interface [" + rejecting.database() + "]");
  EXPECT_LT(waited, attach_answer_limit);
}

// Thirty calls to a silent server take every place the accounting family may
// use (its own and the shared ones) on the program's pool; a post to the
// healthy server, queued behind them, is answered once the first of them has
// reached the limit.
TEST(AttachTimeLimit, APostBesideThirtySilentCallsIsAnsweredOnceTheLimitHasPassed) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({"schema.sql"});
  ASSERT_TRUE(db.has_value()) << db.error().message;
  test::StubbornServer silent;
  ASSERT_TRUE(silent.ok());
  shared::BlockingPool pool(shared::program_pool_threads, shared::program_pool_local_reserve,
                            shared::program_peer_reserves);
  const auto accounting = shared::JobWaits::outside(shared::PeerFamily::accounting);
  std::vector<std::future<Result<std::string>>> silent_calls;
  for (int call = 0; call < 30; ++call) {
    silent_calls.push_back(pool.run(
        [&silent] {
          auto connection = ardenoacc_connect(silent.settings());
          return connection ? std::string("attached") : connection.error().message;
        },
        accounting));
  }
  const auto started = steady_clock::now();
  auto post = pool.run(
      [&db]() -> Result<std::uint64_t> {
        auto connection = ardenoacc_connect(db->settings());
        if (!connection) return std::unexpected(connection.error());
        return connection->execute("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (950, 'POSTED')");
      },
      accounting);
  // The silent calls before it end within the twenty seconds above; the post
  // itself is given ten more.
  ASSERT_EQ(post.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(steady_clock::now() - started, attach_answer_limit - std::chrono::seconds(1));
  auto posted = post.get();
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  ASSERT_TRUE(posted->has_value()) << posted->error().message;
  EXPECT_EQ(**posted, 1u);
  for (auto& call : silent_calls) {
    auto text = call.get();
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(*text, no_answer_text(silent.database()));
  }
  EXPECT_EQ(silent.accepted(), 60u);
  auto check = ardenoacc_connect(db->settings());
  ASSERT_TRUE(check.has_value()) << check.error().message;
  auto row = check->query_one("SELECT COUNT(*) FROM ST_ITEM WHERE CODE='POSTED'");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(*(**row)[0].value.integer(), 1);
}

}  // namespace
}  // namespace vontrel::accounting
