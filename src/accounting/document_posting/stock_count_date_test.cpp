// A stock count taken as at a day counts the movements of that whole day:
// the balance it adjusts from includes the day's own sales and receipts and
// leaves out only the days after it.
#include "accounting/document_posting/test_support.hpp"

namespace vontrel::accounting::document_posting::test {
namespace {

using StockCountAsAt = DocumentApi;

// K500 at "----" moves +24 on 2024-02-10, -2 on 2024-03-01 and -2 on
// 2024-03-15; the counts are posted on 2024-06-03, after all of them, so the
// earlier counts' own movements never fall inside a later case's range.
TEST_F(StockCountAsAt, BalanceIncludesTheMovementsOfTheCountedDay) {
  struct Case {
    const char* balance_date;
    double book_balance;
  };
  const Case cases[] = {
      {"2024-02-09", 0},                       // the day before the first movement
      {"2024-02-10", 24},                      // the first movement's own day
      {"2024-03-01", 22}, {"2024-03-14", 22},  // the day before the last movement
      {"2024-03-15", 20},                      // the last movement's own day
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string doc_no = fmt::format("AJ-D{}", ++number);
    const Json body = {{"product", "K500"},        {"location", "----"}, {"docNo", doc_no},
                       {"postDate", "2024-06-03"}, {"physicalQty", 25},  {"balanceDate", c.balance_date},
                       {"remark", "Kira stok"}};
    auto reply = post("/fast_qoh_adjustment", body);
    ASSERT_EQ(reply.status, 200) << c.balance_date << ": " << reply.text;
    const Json answer = reply_json(reply);
    EXPECT_EQ(answer.value("qtyAdjust", -999.0), 25 - c.book_balance) << c.balance_date;
    EXPECT_EQ(one(fmt::format("SELECT QTY FROM ST_TR WHERE DOCTYPE='AJ' AND DOCNO='{}'", doc_no)).value("QTY", -999.0),
              25 - c.book_balance)
        << c.balance_date;
  }
}

}  // namespace
}  // namespace vontrel::accounting::document_posting::test
