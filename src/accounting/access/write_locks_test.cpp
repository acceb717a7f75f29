// Write locks and statements retried after concurrent updates, on the real
// Firebird server with two connections as two counters.
#include "accounting/access/write_locks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting {
namespace {

using testing::FirebirdTestDatabase;

TEST(ConcurrentUpdateConflict, OnlyAChangeCommittedMeanwhileIsWorthAnotherRun) {
  const struct {
    const char* text;
    bool conflict;
  } cases[] = {
      {"sql error -913: deadlock\nupdate conflicts with concurrent update\nconcurrent transaction number is 77", true},
      {"sql error -901: lock time-out on wait transaction\ndeadlock\nupdate conflicts with concurrent update", false},
      {"sql error -913: deadlock", false},
      {"sql error -803: violation of PRIMARY or UNIQUE KEY constraint \"PK_X\" on table \"X\"", false},
      {"sql error -204: Table unknown\nVONTREL_WRITE_LOCK", false},
  };
  for (const auto& c : cases) EXPECT_EQ(concurrent_update_conflict(Error{c.text}), c.conflict) << c.text;
}

class WriteLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
  }

  Connection connect() const {
    auto connection = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    return std::move(*connection);
  }

  // A transaction that fails at once on a row another one holds.
  static TransactionOptions no_wait() {
    TransactionOptions options;
    options.wait = false;
    return options;
  }

  std::optional<FirebirdTestDatabase> db;
};

TEST_F(WriteLocks, ASecondTakerGetsTheLockOnlyOnceTheFirstEnds) {
  Connection first = connect();
  Connection second = connect();
  ASSERT_TRUE(ardenoacc_write_lock_table_ensure(first));
  ASSERT_TRUE(ardenoacc_write_lock_table_ensure(second));  // already there

  // The first taker of a name creates its row and holds it uncommitted.
  ASSERT_TRUE(first.begin());
  ASSERT_TRUE(ardenoacc_write_lock_take(first, "ST_ITEM_BARCODE"));
  ASSERT_TRUE(second.begin(no_wait()));
  EXPECT_FALSE(ardenoacc_write_lock_take(second, "ST_ITEM_BARCODE"));
  EXPECT_TRUE(ardenoacc_write_lock_take(second, "ST_ITEM"));  // another name is free
  ASSERT_TRUE(second.rollback());
  ASSERT_TRUE(first.commit());

  // Once the row exists, the lock is the row's.
  ASSERT_TRUE(first.begin());
  ASSERT_TRUE(ardenoacc_write_lock_take(first, "ST_ITEM_BARCODE"));
  ASSERT_TRUE(second.begin(no_wait()));
  EXPECT_FALSE(ardenoacc_write_lock_take(second, "ST_ITEM_BARCODE"));
  ASSERT_TRUE(second.rollback());
  ASSERT_TRUE(first.rollback());
  ASSERT_TRUE(second.begin(no_wait()));
  EXPECT_TRUE(ardenoacc_write_lock_take(second, "ST_ITEM_BARCODE"));
  ASSERT_TRUE(second.commit());

  ASSERT_TRUE(first.begin());
  EXPECT_FALSE(ardenoacc_write_lock_take(first, std::string(61, 'X')));
  EXPECT_FALSE(ardenoacc_write_lock_take(first, ""));
  ASSERT_TRUE(first.rollback());
}

}  // namespace
}  // namespace vontrel::accounting
