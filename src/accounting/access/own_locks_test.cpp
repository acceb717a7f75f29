// The program's own lock rows on the real Firebird server: two counters
// preparing a family at once, a slot held by one transaction refused to a
// second that does not wait and free again once the first ends, and keys
// that share nothing but the family taking their own slots. Beside them,
// which number literals the server reads back as their value.
#include "accounting/access/own_locks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "accounting/access/sql_literals.hpp"

#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting {
namespace {

using testing::FirebirdTestDatabase;

class OwnLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
  }
  Connection connect() {
    auto connected = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connected) << connected.error().message;
    return std::move(*connected);
  }
  std::int64_t count(Connection& connection, const std::string& sql) {
    auto row = connection.query_one(sql);
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) return -1;
    return *(*row)->front().value.integer();
  }
  std::optional<FirebirdTestDatabase> db;
};

TEST_F(OwnLocks, TwoCountersPreparingAtOnceLeaveOneRowPerSlot) {
  Connection first = connect();
  Connection second = connect();
  Result<void> prepared[2];
  std::thread one([&] { prepared[0] = own_locks_prepare(first, "DOCNO"); });
  std::thread two([&] { prepared[1] = own_locks_prepare(second, "DOCNO"); });
  one.join();
  two.join();
  ASSERT_TRUE(prepared[0]) << prepared[0].error().message;
  ASSERT_TRUE(prepared[1]) << prepared[1].error().message;
  // Once more changes nothing; another family gets its own rows.
  ASSERT_TRUE(own_locks_prepare(first, "DOCNO"));
  ASSERT_TRUE(own_locks_prepare(second, "VOUCHER"));
  EXPECT_EQ(count(first, "SELECT COUNT(*) FROM VONTREL_LOCKS WHERE FAMILY='DOCNO'"), own_lock_slots);
  EXPECT_EQ(count(first, "SELECT COUNT(DISTINCT SLOT) FROM VONTREL_LOCKS WHERE FAMILY='VOUCHER'"), own_lock_slots);
  EXPECT_EQ(count(first, "SELECT MIN(SLOT) FROM VONTREL_LOCKS"), 0);
  EXPECT_EQ(count(first, "SELECT MAX(SLOT) FROM VONTREL_LOCKS"), own_lock_slots - 1);
  // Each connection begins its next transaction afresh.
  EXPECT_FALSE(first.in_transaction());
  TransactionOptions consistency;
  consistency.isolation = TransactionOptions::Isolation::consistency;
  auto transaction = Transaction::begin(first, consistency);
  ASSERT_TRUE(transaction) << transaction.error().message;
}

TEST_F(OwnLocks, AHeldSlotIsRefusedToATransactionThatDoesNotWaitUntilItsHolderEnds) {
  Connection holder = connect();
  Connection other = connect();
  ASSERT_TRUE(own_locks_prepare(holder, "DOCNO"));
  ASSERT_TRUE(own_locks_prepare(holder, "OTHER"));
  const TransactionOptions no_wait{.isolation = TransactionOptions::Isolation::read_committed_record_version,
                                   .access = TransactionOptions::Access::read_write,
                                   .wait = false,
                                   .lock_timeout = 0};
  const std::vector<std::string> number = {"CS-1001"};
  // Trailing blanks compare equal in the database, so they share the slot.
  const std::vector<std::string> same_number = {"CS-1001  "};

  auto held = Transaction::begin(holder, no_wait);
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_TRUE(own_locks_take(*held, "DOCNO", number));

  auto waiting = Transaction::begin(other, no_wait);
  ASSERT_TRUE(waiting) << waiting.error().message;
  auto refused = own_locks_take(*waiting, "DOCNO", same_number);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("sql error -913:"), std::string::npos) << refused.error().message;
  // A number in another slot, and the same number in another family, are free.
  std::string elsewhere = "CS-1002";
  for (int n = 1003; own_lock_slot(elsewhere) == own_lock_slot("CS-1001"); ++n) elsewhere = fmt::format("CS-{}", n);
  EXPECT_TRUE(own_locks_take(*waiting, "DOCNO", std::vector<std::string>{elsewhere}));
  EXPECT_TRUE(own_locks_take(*waiting, "OTHER", number));

  ASSERT_TRUE(held->commit());
  EXPECT_TRUE(own_locks_take(*waiting, "DOCNO", same_number));
  ASSERT_TRUE(waiting->rollback());
}

TEST_F(OwnLocks, AnUnpreparedFamilyIsRefused) {
  Connection connection = connect();
  ASSERT_TRUE(own_locks_prepare(connection, "DOCNO"));
  auto transaction = Transaction::begin(connection);
  ASSERT_TRUE(transaction) << transaction.error().message;
  for (const OwnLockStatement statement : {OwnLockStatement::select_with_lock, OwnLockStatement::update}) {
    auto taken = own_locks_take(*transaction, "NEVER", std::vector<std::string>{"X"}, statement);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message,
              fmt::format("The NEVER lock {} is missing from VONTREL_LOCKS", own_lock_slot("X")));
    EXPECT_TRUE(own_locks_take(*transaction, "DOCNO", std::vector<std::string>{"X"}, statement));
  }
}

using NumberLiterals = OwnLocks;

// Every value the fit test accepts reads back from its literal as itself;
// every value it refuses would be refused by the server or read as another
// number.
TEST_F(NumberLiterals, ThoseThatFitReadBackAsTheirValue) {
  Connection connection = connect();
  const struct {
    double value;
    bool fits;
  } cases[] = {
      {0, true},        {-2.5, true},     {1e17, true},        {9.2e18, true},    {-9.2e18, true},
      {0.1, true},      {1e-100, true},   {1.5e-127, true},    {1e-129, false},   {9.3e18, false},
      {-9.3e18, false}, {1e19, false},    {1e300, false},      {-1e300, false},   {123456.78901234567, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sql_number_text(c.value));
    EXPECT_EQ(sql_number_literal_fits(c.value), c.fits);
    auto row = connection.query_one(
        fmt::format("SELECT CAST({} AS DOUBLE PRECISION) FROM RDB$DATABASE", sql_number_text(c.value)));
    if (c.fits) {
      ASSERT_TRUE(row) << row.error().message;
      ASSERT_TRUE(*row);
      const double* read = (*row)->front().value.floating();
      ASSERT_NE(read, nullptr);
      EXPECT_NEAR(*read, c.value, std::fabs(c.value) * 1e-15);
    } else if (row && *row) {
      const double* read = (*row)->front().value.floating();
      ASSERT_NE(read, nullptr);
      EXPECT_GT(std::fabs(*read - c.value), std::fabs(c.value) * 1e-6);
    }
  }
  EXPECT_FALSE(sql_number_literal_fits(std::nan("")));
  EXPECT_FALSE(sql_number_literal_fits(INFINITY));
}

}  // namespace
}  // namespace vontrel::accounting
