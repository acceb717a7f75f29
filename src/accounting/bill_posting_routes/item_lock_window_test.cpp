// How long a posting holds the stock item rows of its bill. A sale that
// takes nothing back and touches no row of its customer before its stock
// movements locks its items only there, so that another counter selling
// the same items is not held up while it writes its headers and lines. A
// bill that takes an earlier posting back, raises its customer's
// outstanding amount or creates the customer's ledger account locks its
// items before any of that, in the one order every posting keeps; and
// every posting holds its items from its stock movements to its commit. A
// member's redemption locks the member's row, and so the items before it,
// on a new bill as on every take-back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using bill_posting::TakeBackPoint;
using test::bill_body;
using test::bill_line;
using test::bill_payment;

Json two_item_sale(const std::string& number, const std::string& customer = "300-C0001") {
  Json body = bill_body(number, Json::array({bill_line("B200", 2, 5), bill_line("A100", 1, 2.5)}),
                        Json::array({bill_payment("CASH", "", 12.5)}));
  body["sl_cs"]["code"] = customer;
  return body;
}

// The sale of a member who redeems two of her points on it.
Json redeeming_sale(const std::string& number) {
  Json body = two_item_sale(number);
  body["sl_cs"]["redeemedPoints"] = 2;
  body["sl_pt"] = {{"points", 12}, {"redeemedPoints", 2}};
  return body;
}

// The same bill come back at closing as a refund of both lines.
Json as_refund(const std::string& number) {
  Json body = bill_body(number, Json::array({bill_line("B200", -2, 5), bill_line("A100", -1, 2.5)}),
                        Json::array({bill_payment("CASH", "", -12.5)}));
  body["repost"] = true;
  body["sl_cs"]["description"] = "Close Counter 3";
  body["previousPosting"] = {
      {"docno", number}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docref4", "10:11:12"}, {"docamt", 12.5}};
  return body;
}

class ItemLockWindow : public test::PostingApi {
 protected:
  // The customer's first bill makes its ledger account: each test starts
  // after that.
  void SetUp() override {
    PostingApi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    expect_posted(post("/post_bill", two_item_sale("IL-7000")));
  }

  // Whether a counter of the test's own, asking without waiting, finds the
  // item's row locked by another transaction.
  bool item_locked(Connection& probe, const std::string& item) { return item_row_locked(probe, "ST_ITEM", item); }
  // The same for the row of `table` whose code is `code`.
  bool item_row_locked(Connection& probe, const std::string& table, const std::string& code) {
    auto transaction = Transaction::begin(probe, test::fresh_read_committed(false));
    EXPECT_TRUE(transaction) << transaction.error().message;
    auto rows = probe.query(fmt::format("SELECT CODE FROM {} WHERE CODE='{}' WITH LOCK", table, code));
    (void)transaction->rollback(false);
    return !rows.has_value();
  }

  void expect_posted(const std::pair<int, Json>& answer) {
    ASSERT_EQ(answer.first, 200) << answer.second.dump();
    EXPECT_EQ(answer.second.value("status", ""), "Posted") << answer.second.dump();
  }
};

TEST_F(ItemLockWindow, ItemsAreLockedFromTheStockMovementsOnUnlessTheBillChangesSharedRowsFirst) {
  struct Case {
    const char* name;
    // The bill posted and held; `number` is its own.
    std::function<Json(const std::string& number)> bill;
    // What the case puts in place first (an earlier posting, a customer).
    std::function<void(const std::string& number)> before;
    bool items_held_before_stock;
  };
  const Case cases[] = {
      {"a cash sale", [](const std::string& number) { return two_item_sale(number); }, {}, false},
      {"a credit bill raises the customer's outstanding amount",
       [](const std::string& number) {
         return bill_body(number, Json::array({bill_line("B200", 2, 5), bill_line("A100", 1, 2.5)}),
                          Json::array({bill_payment("CREDIT TERM", "", 12.5)}));
       },
       {},
       true},
      {"a re-post takes the earlier posting back",
       [](const std::string& number) { return test::as_repost(two_item_sale(number)); },
       [this](const std::string& number) { expect_posted(post("/post_bill", two_item_sale(number))); }, true},
      // The redemption locks the member's row before the stock movements.
      {"a member redeems points", [](const std::string& number) { return redeeming_sale(number); }, {}, true},
      {"a member's redeeming sale re-posted",
       [](const std::string& number) { return test::as_repost(redeeming_sale(number)); },
       [this](const std::string& number) { expect_posted(post("/post_bill", redeeming_sale(number))); }, true},
      {"a customer without a ledger account of its own",
       [](const std::string& number) { return two_item_sale(number, "LOCK-C01"); },
       [this](const std::string&) {
         auto added = db->run_isql("INSERT INTO AR_CUSTOMER (CODE, COMPANYNAME, CREDITTERM, IDTYPE, OUTSTANDING) "
                                   "VALUES ('LOCK-C01', 'Kedai Runcit', 'C.O.D.', 1, 0); COMMIT;");
         ASSERT_TRUE(added) << added.error().message;
       },
       true},
  };
  Connection probe = connect();
  int bill = 7300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("IL-{}", ++bill);
    if (c.before) c.before(number);
    if (HasFatalFailure()) return;
    std::optional<std::pair<int, Json>> answer;
    {
      test::TakeBackHold at_stock(TakeBackPoint::before_stock_movements, number);
      auto posting = std::async(std::launch::async, [&] { return post("/post_bill", c.bill(number)); });
      ASSERT_TRUE(at_stock.reached());
      EXPECT_EQ(item_locked(probe, "A100"), c.items_held_before_stock);
      EXPECT_EQ(item_locked(probe, "B200"), c.items_held_before_stock);
      at_stock.release();
      answer.emplace(posting.get());
    }
    expect_posted(*answer);
  }
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A take-back of a member's redeeming sale (a re-post, a void, the sale
// come back as a refund) locks the items before the member's row: while
// another counter holds one of the items, the take-back waits on it with
// the member's row still free, and posts once the item is let go.
TEST_F(ItemLockWindow, ATakeBackOfARedeemingSaleLocksItsItemsBeforeTheMember) {
  struct Case {
    const char* name;
    std::function<Json(const std::string& number)> take_back;
  };
  const Case cases[] = {
      {"a re-post", [](const std::string& number) { return test::as_repost(redeeming_sale(number)); }},
      {"a void", [](const std::string& number) { return test::as_void(redeeming_sale(number)); }},
      {"a kind change", [](const std::string& number) { return as_refund(number); }},
  };
  Connection probe = connect();
  Connection holder = connect();
  Connection monitor = connect();
  int bill = 7600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("IL-{}", ++bill);
    expect_posted(post("/post_bill", redeeming_sale(number)));
    if (HasFatalFailure()) return;
    auto held = Transaction::begin(holder, test::fresh_read_committed(false));
    ASSERT_TRUE(held) << held.error().message;
    auto item = holder.query("SELECT CODE FROM ST_ITEM WHERE CODE='A100' WITH LOCK");
    ASSERT_TRUE(item) << item.error().message;
    auto posting = std::async(std::launch::async, [&] { return post("/post_bill", c.take_back(number)); });
    const bool waits = test::statement_waited(monitor, "FROM ST_ITEM", test::attachment_id(holder));
    const bool member_locked = waits && item_row_locked(probe, "AR_CUSTOMER", "300-C0001");
    ASSERT_TRUE(held->commit(false));
    const std::pair<int, Json> answer = posting.get();
    EXPECT_TRUE(waits) << "the take-back never waited on the item";
    EXPECT_FALSE(member_locked) << "the take-back held the member's row while it waited on its items";
    expect_posted(answer);
  }
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// Every posting holds its items from its stock movements to its commit.
TEST_F(ItemLockWindow, ASaleHoldsItsItemsUntilItsCommit) {
  Connection probe = connect();
  const std::string number = "IL-7401";
  std::optional<std::pair<int, Json>> answer;
  {
    test::TakeBackHold at_commit(TakeBackPoint::before_commit, number);
    auto posting = std::async(std::launch::async, [&] { return post("/post_bill", two_item_sale(number)); });
    ASSERT_TRUE(at_commit.reached());
    EXPECT_TRUE(item_locked(probe, "A100"));
    EXPECT_TRUE(item_locked(probe, "B200"));
    at_commit.release();
    answer.emplace(posting.get());
  }
  expect_posted(*answer);
  EXPECT_FALSE(item_locked(probe, "A100"));
}

// Through the program: while one counter's sale of A100 and B200 writes its
// headers and lines, another counter's sale of the same items posts whole;
// the first then posts too, and both sales' movements are there.
TEST_F(ItemLockWindow, AnotherCounterSellingTheSameItemsPostsWhileTheFirstWritesItsLines) {
  const std::string first = "IL-7501";
  const std::string second = "IL-7502";
  const std::string a100 = rows("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'");
  Connection monitor = connect();
  std::optional<std::pair<int, Json>> first_answer;
  std::optional<std::pair<int, Json>> second_answer;
  bool second_waited = false;
  {
    test::TakeBackHold at_stock(TakeBackPoint::before_stock_movements, first);
    auto posting = std::async(std::launch::async, [&] { return post("/post_bill", two_item_sale(first)); });
    ASSERT_TRUE(at_stock.reached());
    auto other = std::async(std::launch::async, [&] { return post("/post_bill", two_item_sale(second)); });
    // The second sale either ends or waits on the first one's items. Bounded
    // only so that one that does neither fails the test.
    for (int look = 0; look < 6000 && !second_waited; ++look) {
      if (other.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
      second_waited = test::statement_waiting(monitor, "FROM ST_ITEM WHERE CODE=", test::attachment_id(monitor));
    }
    at_stock.release();
    first_answer.emplace(posting.get());
    second_answer.emplace(other.get());
  }
  EXPECT_FALSE(second_waited) << "the second counter waited on the first one's items";
  expect_posted(*first_answer);
  expect_posted(*second_answer);
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM ST_TR WHERE DOCNO IN ('{}', '{}')", first, second)), "4\n");
  EXPECT_EQ(std::stod(rows("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'")), std::stod(a100) - 2);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
