// A cash book of the bill's, or the cash book and its payment or refund,
// that the accountant moved to a ledger group of its own while their ledger
// lines stayed in the bill's payment group. Taken back, the lines would go
// without them or they without their lines: the bill's next void, re-post
// or kind change refuses with nothing written, naming each document moved
// and the group its lines are in. Once the accountant moves them there, as
// the text asks, the operation goes through and the books are right.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::as_close_counter_repost;
using test::as_repost;
using test::as_void;
using test::one_item_return;
using test::one_item_sale;

class RegroupedMoney : public test::LayoutPostingApi {
 protected:
  std::string everything() { return bill_posting::test::whole_dump(*connection); }
};

TEST_P(RegroupedMoney, ACashBookMovedApartFromItsLinesRefusesUntilMovedToTheirGroup) {
  struct Case {
    const char* name;
    bool refund;
    bool with_payment;
  };
  const Case cases[] = {
      {"a sale's cash book alone", false, false},
      {"a sale's cash book with its payment", false, true},
      {"a return's cash book with its refund", true, true},
  };
  int bill = 8400;
  for (const Case& c : cases) {
    for (const char* operation : {"void", "re-post", "kind change"}) {
      const std::string number = fmt::format("CS-{}", ++bill);
      SCOPED_TRACE(fmt::format("{}, {} {}", c.name, operation, number));
      const Json posted = c.refund ? one_item_return(number) : one_item_sale(number, "CASH");
      expect_posted(post("/post_bill", posted));
      const Json body = std::string_view(operation) == "void"      ? as_void(posted)
                        : std::string_view(operation) == "re-post" ? as_repost(posted)
                        : c.refund ? as_close_counter_repost(one_item_sale(number, "CASH"), -122.3)
                                   : as_close_counter_repost(one_item_return(number), 122.3);
      const char* payment_table = c.refund ? "AR_CF" : "AR_PM";
      const std::string lines_group =
          value(fmt::format("SELECT GLTRANSID FROM {} WHERE DOCNO='{}'", payment_table, number));
      const int moved_to = 881500 + bill % 100;
      std::string move = fmt::format("UPDATE GL_CB SET GLTRANSID={} WHERE DOCNO='{}';\n", moved_to, number);
      if (c.with_payment)
        move += fmt::format("UPDATE {} SET GLTRANSID={} WHERE DOCNO='{}';\n", payment_table, moved_to, number);
      ASSERT_TRUE(db->run_isql(move + "COMMIT;"));

      const std::string before = everything();
      const auto refused = post("/post_bill", body);
      EXPECT_EQ(refused.first, 500) << refused.second.dump();
      const std::string payment = c.with_payment ? fmt::format(" and the {} {} {} (ledger group {})",
                                                               c.refund ? "refund" : "payment", c.refund ? "CF" : "PM",
                                                               number, moved_to)
                                                 : "";
      EXPECT_EQ(refused.second.value("error_message", ""),
                fmt::format("/post_bill direct handler failed: This Doc: {0}: the cash book {1} {0} (ledger group "
                            "{2}){3} of this bill {4} apart from {5} ledger lines, which are in ledger group {6}. "
                            "Nothing was written; move {7} to ledger group {6} in Ardeno-Account, then void/repost "
                            "again.",
                            number, c.refund ? "PV" : "OR", moved_to, payment, c.with_payment ? "lie" : "lies",
                            c.with_payment ? "their" : "its", lines_group, c.with_payment ? "them" : "it"));
      EXPECT_EQ(everything(), before);

      // The advice followed: the documents it names moved to their lines'
      // group, nothing else touched.
      std::string back = fmt::format("UPDATE GL_CB SET GLTRANSID={} WHERE GLTRANSID={};\n", lines_group, moved_to);
      if (c.with_payment)
        back += fmt::format("UPDATE {} SET GLTRANSID={} WHERE GLTRANSID={};\n", payment_table, lines_group, moved_to);
      ASSERT_TRUE(db->run_isql(back + "COMMIT;"));
      expect_posted(post("/post_bill", body));
      EXPECT_EQ(value(fmt::format("SELECT (SELECT COUNT(*) FROM GL_CB WHERE GLTRANSID={0})+(SELECT COUNT(*) FROM "
                                  "{1} WHERE GLTRANSID={0}) FROM RDB$DATABASE",
                                  moved_to, payment_table)),
                "0");
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    }
  }
}

// The same moves beside a change the bill's record refuses at once (the
// sale renumbered): that refusal names the moved payment and cash book too,
// each to go back to the group it was posted in, so that the operation
// sent again once all of it is done posts instead of being refused for
// what stood already.
TEST_P(RegroupedMoney, MovesBesideARecordedChangeAreNamedWithIt) {
  int bill = 8420;
  for (const char* operation : {"void", "re-post", "kind change"}) {
    const std::string number = fmt::format("CS-{}", ++bill);
    SCOPED_TRACE(fmt::format("{} {}", operation, number));
    const Json posted = one_item_sale(number, "CASH");
    expect_posted(post("/post_bill", posted));
    const Json body = std::string_view(operation) == "void" ? as_void(posted)
                      : std::string_view(operation) == "re-post"
                          ? as_repost(posted)
                          : as_close_counter_repost(one_item_return(number), 122.3);
    const std::string lines_group = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCNO='{}'", number));
    const int moved_to = 881600 + bill % 100;
    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE SL_CS SET DOCNO='INV-{0}' WHERE DOCNO='{0}';\nUPDATE GL_CB SET "
                                         "GLTRANSID={1} WHERE DOCNO='{0}';\nUPDATE AR_PM SET GLTRANSID={1} WHERE "
                                         "DOCNO='{0}';\nCOMMIT;",
                                         number, moved_to)));

    const std::string before = everything();
    const auto refused = post("/post_bill", body);
    EXPECT_EQ(refused.first, 500) << refused.second.dump();
    EXPECT_EQ(refused.second.value("error_message", ""),
              fmt::format("/post_bill direct handler failed: This Doc: {0} was changed in Ardeno-Account after it was "
                          "posted: the cash sale CS INV-{0} (number INV-{0}, posted {0}): change its number back to "
                          "{0} or delete the cash sale in Ardeno-Account | the payment PM {0} (ledger group {1}, "
                          "posted {2}): move it to ledger group {2} in Ardeno-Account | the cash book {0} (ledger "
                          "group {1}, posted {2}): move it to ledger group {2} in Ardeno-Account. Nothing was "
                          "written; do each of these, then void/repost again.",
                          number, moved_to, lines_group));
    EXPECT_EQ(everything(), before);

    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE SL_CS SET DOCNO='{0}' WHERE DOCNO='INV-{0}';\nUPDATE GL_CB SET "
                                         "GLTRANSID={1} WHERE GLTRANSID={2};\nUPDATE AR_PM SET GLTRANSID={1} WHERE "
                                         "GLTRANSID={2};\nCOMMIT;",
                                         number, lines_group, moved_to)));
    expect_posted(post("/post_bill", body));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RegroupedMoney,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
