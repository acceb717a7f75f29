// A bill of more than a thousand lines: its re-post, its void and a kind
// change that replaces it take back every one of its stock movements, past
// the first thousand keys a statement names, and each balance with it.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;

// One past the keys one statement names.
constexpr int long_bill_lines = 1001;

// A100 and B200 taken in turn, one at a time, at 1.00.
Json long_sale(const std::string& number) {
  Json lines = Json::array();
  for (int i = 0; i < long_bill_lines; ++i) lines.push_back(bill_line(i % 2 == 0 ? "A100" : "B200", 1, 1));
  return bill_body(number, std::move(lines), Json::array({bill_payment("CASH", "", long_bill_lines)}));
}

using LongBillTakeBack = test::LayoutPostingApi;

TEST_P(LongBillTakeBack, RepostVoidAndKindChangeTakeBackEveryMovement) {
  struct Case {
    const char* name;
    std::function<Json(const std::string&)> second;
    const char* movements_after;  // DOCTYPE|rows|quantity of the bill's ST_TR rows
    double b200_change;           // B200's balance after, against before the first posting
  };
  const Case cases[] = {
      {"re-post",
       [](const std::string& number) {
         // The same bill, its lines corrected to one.
         Json body = bill_body(number, Json::array({bill_line("B200", 1, long_bill_lines)}),
                               Json::array({bill_payment("CASH", "", long_bill_lines)}));
         body["repost"] = true;
         return body;
       },
       "CS|1|-1\n", -1},
      {"void",
       [](const std::string& number) {
         Json body = long_sale(number);
         body["sl_cs"]["cancelled"] = true;
         return body;
       },
       "", 0},
      {"kind change",
       [](const std::string& number) {
         Json body = bill_body(number, Json::array({bill_line("B200", -1, 5)}),
                               Json::array({bill_payment("CASH", "", -5)}));
         body["sl_cs"]["description"] = "Close Counter 3";
         body["repost"] = true;
         body["previousPosting"] = {{"docno", number},
                                    {"docdate", "2024-06-01"},
                                    {"code", "300-C0001"},
                                    {"docref4", "10:11:12"},
                                    {"docamt", long_bill_lines}};
         return body;
       },
       "CN|1|1\n", 1},
  };
  int bill = 8200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    const std::string a100 = value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'");
    const double b200 = std::stod(value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='B200'"));
    expect_posted(post("/post_bill", long_sale(number)));
    const std::string movements = fmt::format(
        "SELECT DOCTYPE, COUNT(*), SUM(QTY) FROM ST_TR WHERE DOCNO='{}' GROUP BY DOCTYPE", number);
    ASSERT_EQ(rows(movements), fmt::format("CS|{}|-{}\n", long_bill_lines, long_bill_lines));

    expect_posted(post("/post_bill", c.second(number)));
    EXPECT_EQ(rows(movements), c.movements_after);
    // Only what the second posting moved is left on the balances.
    EXPECT_EQ(value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'"), a100);
    EXPECT_EQ(std::stod(value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='B200'")), b200 + c.b200_change);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LongBillTakeBack,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
