// A re-post, a void or a kind change takes back the earlier posting's stock
// movements, and before it changes anything it locks the items of those
// movements together with the bill's own, in one order. The earlier
// posting here sold A100 and B200; the new bill has no A100, so A100 is
// reached only through the earlier movements. Another counter holds B200:
// the posting, waiting there, must already hold A100, which comes first in
// the order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using EarlierMovementsLock = test::PostingApi;

TEST_F(EarlierMovementsLock, RepostVoidAndKindChangeLockTheEarlierItemsAndTakeBackTheirMovements) {
  // The second posting of the bill, given its number.
  const auto repost = [](const std::string& number) {
    Json body = test::bill_body(number, Json::array({test::bill_line("B200", 1, 15)}),
                                Json::array({test::bill_payment("CASH", "", 15)}));
    body["repost"] = true;
    return body;
  };
  // A void keeps the posting's line count; its lines are not what it takes
  // back.
  const auto cancelled = [](const std::string& number) {
    Json body = test::bill_body(number, {test::bill_line("B200", 1, 10), test::bill_line("BAG", 1, 5)},
                                Json::array({test::bill_payment("CASH", "", 15)}));
    body["sl_cs"]["cancelled"] = true;
    return body;
  };
  // The close-counter bill turned into a refund replaces the sale.
  const auto kind_change = [](const std::string& number) {
    Json body = test::bill_body(number, Json::array({test::bill_line("B200", -1, 15)}),
                                Json::array({test::bill_payment("CASH", "", -15)}));
    body["sl_cs"]["description"] = "Close Counter 3";
    body["repost"] = true;
    body["previousPosting"] = {
        {"docno", number}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docref4", "10:11:12"}, {"docamt", 15}};
    return body;
  };
  struct Case {
    const char* name;
    std::function<Json(const std::string&)> second;
    std::string movements_after;  // the bill's ST_TR rows, by item
    double b200_change;           // B200's balance after, against before the first posting
  };
  const Case cases[] = {
      {"re-post", repost, "B200|-1\n", -1},
      {"void", cancelled, "", 0},
      {"kind change", kind_change, "B200|1\n", 1},
  };
  int bill = 7100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    const std::string a100 = rows("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'");
    const double b200 = std::stod(rows("SELECT BALSQTY FROM ST_ITEM WHERE CODE='B200'"));
    const Json earlier = test::bill_body(number, {test::bill_line("A100", 2, 2.5), test::bill_line("B200", 1, 10)},
                                         Json::array({test::bill_payment("CASH", "", 15)}));
    const auto first = post("/post_bill", earlier);
    ASSERT_EQ(first.first, 200) << first.second.dump();
    ASSERT_EQ(rows(fmt::format("SELECT ITEMCODE, QTY FROM ST_TR WHERE DOCNO='{}' ORDER BY ITEMCODE", number)),
              "A100|-2\nB200|-1\n");
    const Json second = c.second(number);

    Connection holder = connect();
    auto held = Transaction::begin(holder, test::fresh_read_committed(true));
    ASSERT_TRUE(held) << held.error().message;
    ASSERT_NE(bill_posting::test::dump_rows(holder, "SELECT CODE FROM ST_ITEM WHERE CODE='B200' WITH LOCK"), "");

    auto answer = std::async(std::launch::async, [&] { return post("/post_bill", second); });
    Connection monitor = connect();
    ASSERT_TRUE(test::statement_waited(monitor, "CODE='B200' WITH LOCK", test::attachment_id(holder)))
        << "the posting never waited for B200";

    Connection probe = connect();
    auto probing = Transaction::begin(probe, test::fresh_read_committed(false));
    ASSERT_TRUE(probing) << probing.error().message;
    auto taken = probe.query("SELECT CODE FROM ST_ITEM WHERE CODE='A100' WITH LOCK");
    EXPECT_FALSE(taken) << "the posting waits for B200 without holding A100, the item of the earlier movements";
    (void)probing->rollback(false);

    ASSERT_TRUE(held->rollback(false));
    const auto posted = answer.get();
    ASSERT_EQ(posted.first, 200) << posted.second.dump();

    EXPECT_EQ(rows("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'"), a100);
    EXPECT_EQ(rows(fmt::format("SELECT ITEMCODE, QTY FROM ST_TR WHERE DOCNO='{}' ORDER BY ITEMCODE", number)),
              c.movements_after);
    EXPECT_EQ(std::stod(rows("SELECT BALSQTY FROM ST_ITEM WHERE CODE='B200'")), b200 + c.b200_change);
  }
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
