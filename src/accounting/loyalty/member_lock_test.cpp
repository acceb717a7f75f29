// The member lock on the real server: two connections contending for one
// member, and eight counters spending one member's points at once.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/statements.hpp"
#include "accounting/loyalty/point_redemption.hpp"
#include "accounting/loyalty/test_support.hpp"

namespace vontrel::accounting::loyalty {
namespace {

using test::LoyaltyDatabase;

using MemberLock = LoyaltyDatabase;

TEST_F(MemberLock, ASecondTransactionCannotLockTheMemberUntilTheFirstEnds) {
  auto first = Transaction::begin(*connection);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(member_row_lock(*first, "M001"));

  Connection second_connection = connect();
  TransactionOptions no_wait;
  no_wait.wait = false;
  {
    auto second = Transaction::begin(second_connection, no_wait);
    ASSERT_TRUE(second) << second.error().message;
    auto refused = member_row_lock_conn(second_connection, "M001");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Could not lock member points: ")) << refused.error().message;
    // Another member is free.
    EXPECT_TRUE(member_row_lock_conn(second_connection, "M002"));
  }
  ASSERT_TRUE(first->commit());
  auto second = Transaction::begin(second_connection, no_wait);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(member_row_lock_conn(second_connection, "M001"));
}

TEST_F(MemberLock, CodesAreCheckedAndQuotedBeforeTheLock) {
  auto transaction = Transaction::begin(*connection);
  ASSERT_TRUE(transaction);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   ", "Select a member before redeeming points"},
      {"NOBODY", "Member was not found in Ardeno Account"},
      {"M'03", ""},
      {"M001", ""},
  };
  for (const auto& [code, failure] : cases) {
    auto locked = member_row_lock(*transaction, code);
    EXPECT_EQ(locked ? "" : locked.error().message, failure) << code;
  }
}

TEST_F(MemberLock, EightCountersNeverSpendMoreThanTheBalance) {
  // M001 holds 75 points; each counter debits a batch of two 10-point
  // vouchers, so three batches fit and five are refused.
  constexpr int counters = 8;
  auto cache = ardenoacc_table_columns(*connection, {"SL_PT"});
  ASSERT_TRUE(cache);
  std::atomic<int> ready{0};
  std::mutex results_lock;
  std::vector<double> debits;
  std::vector<std::string> refusals;
  auto counter = [&](int index) {
    auto connected = ardenoacc_connect(db->settings());
    if (!connected) {
      std::scoped_lock guard(results_lock);
      refusals.push_back(connected.error().message);
      return;
    }
    Connection& own = *connected;
    ++ready;
    while (ready.load() < counters) std::this_thread::yield();
    auto debit = [&]() -> Result<double> {
      auto transaction = Transaction::begin(own);
      if (!transaction) return std::unexpected(transaction.error());
      if (auto locked = member_row_lock_conn(own, "M001"); !locked) return std::unexpected(locked.error());
      auto balance = member_point_balance_read(own, "M001");
      if (!balance) return std::unexpected(balance.error());
      auto total = redemption_points_total(10, 2);
      if (!total) return std::unexpected(total.error());
      if (auto enough = member_points_sufficient(*balance, *total); !enough) return std::unexpected(enough.error());
      // Room for another counter to decide on the same balance, were the
      // member not locked.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      auto key = ardenoacc_gen_id(own, "SL_PT", 1);
      if (!key) return std::unexpected(key.error());
      const AccRow row{{"DOCKEY", AccValue::Int(*key)},      {"DOCNO", AccValue::Text(fmt::format("VB-{}", index))},
                       {"CODE", AccValue::Text("M001")},     {"FROMDOCTYPE", AccValue::Text("GN")},
                       {"POINTS", AccValue::Float(-*total)}, {"CANCELLED", AccValue::Bool(false)}};
      if (auto inserted = ardenoacc_insert(own, *cache, "SL_PT", row); !inserted) {
        return std::unexpected(inserted.error());
      }
      if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
      return *total;
    }();
    std::scoped_lock guard(results_lock);
    if (debit) {
      debits.push_back(*debit);
    } else {
      refusals.push_back(debit.error().message);
    }
  };
  std::vector<std::thread> threads;
  for (int index = 0; index < counters; ++index) threads.emplace_back(counter, index);
  for (auto& thread : threads) thread.join();

  auto balance = member_point_balance_read(*connection, "M001");
  ASSERT_TRUE(balance) << balance.error().message;
  EXPECT_GE(*balance, 0);
  double debited = 0;
  for (double debit : debits) debited += debit;
  EXPECT_DOUBLE_EQ(debited, 75 - *balance);
  EXPECT_EQ(debits.size(), 3u);
  for (const auto& refusal : refusals) {
    EXPECT_TRUE(refusal.starts_with("Insufficient member points: required 20.000, available ")) << refusal;
  }
}

}  // namespace
}  // namespace vontrel::accounting::loyalty
