// Lines the accountant put into a bill's ledger groups, and knock-offs of
// the bill's documents with the accountant's, refuse its void or re-post,
// every one of them named at once: advice that named the first alone would
// meet the next one's refusal once it was followed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using namespace test;

class GroupLinesTakeBack : public test::LayoutPostingApi {
 protected:
  // The posted bill sent again as a re-post, or as its void.
  static Json sent_again(Json bill, bool voiding) {
    bill["repost"] = true;
    if (voiding) bill["sl_cs"]["cancelled"] = true;
    return bill;
  }
  std::string refusal(const Json& bill) {
    const auto answer = post("/post_bill", bill);
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    return answer.second.value("error_message", "");
  }
};

// The accountant play's shape (seeds 395644677, 715938, 1278230142): two
// adjustments of the accountant's, each a pair of lines, in the receivable's
// ledger group of a posted credit bill; then its re-post or void.
TEST_P(GroupLinesTakeBack, EveryLineOfTheAccountantsInTheBillsGroupIsNamedAtOnce) {
  for (const bool voiding : {false, true}) {
    SCOPED_TRACE(voiding ? "void" : "re-post");
    const std::string number = voiding ? "CS-P0-61" : "CS-P0-60";
    const int key = voiding ? 907820 : 907800;
    const Json posted = bill_body(number, Json::array({bill_line("A100", 2, 10.45)}),
                                  Json::array({bill_payment("CREDIT TERM", "", 20.9)}));
    expect_posted(post("/post_bill", posted));
    const std::string group = value(fmt::format("SELECT GLTRANSID FROM AR_IV WHERE DOCNO='{}'", number));
    ASSERT_TRUE(db->run_isql(ledger_pair(key, group, fmt::format("ADJ-{}", key), "JE", "0", 5) +
                             ledger_pair(key + 10, group, fmt::format("ADJ-{}", key + 10), "JE", "0", 5) + "COMMIT;"));
    const Json bill = sent_again(posted, voiding);
    const std::string text = refusal(bill);
    for (int adjustment : {key, key + 10}) {
      EXPECT_NE(text.find(fmt::format("JE ADJ-{}", adjustment)), std::string::npos) << text;
    }
    // The advice followed: each adjustment's lines moved out of the group.
    ASSERT_TRUE(db->run_isql(fmt::format(
        "UPDATE GL_TRANS SET GLTRANSID={0} WHERE REF1='ADJ-{0}';\nUPDATE GL_TRANS SET GLTRANSID={1} WHERE REF1='ADJ-{1}';\nCOMMIT;",
        key, key + 10)));
    expect_posted(post("/post_bill", bill));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant play's seed 103398257 (AsShipped): the receivable of a
// posted credit bill settled by two receipts of another customer's, each a
// knock-off of 5.00; then its void or re-post.
TEST_P(GroupLinesTakeBack, EveryKnockOffWithTheAccountantsDocumentsIsNamedAtOnce) {
  for (const bool voiding : {false, true}) {
    SCOPED_TRACE(voiding ? "void" : "re-post");
    const std::string number = voiding ? "CS-P0-63" : "CS-P0-62";
    const int key = voiding ? 907860 : 907840;
    const Json posted = bill_body(number, Json::array({bill_line("A100", 2, 10.45)}),
                                  Json::array({bill_payment("CREDIT TERM", "", 20.9)}));
    expect_posted(post("/post_bill", posted));
    const std::string receivable = value(fmt::format("SELECT DOCKEY FROM AR_IV WHERE DOCNO='{}'", number));
    std::string settled;
    for (int receipt : {key, key + 10}) {
      settled += fmt::format(
          "INSERT INTO AR_PM (DOCKEY, DOCNO, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES ({0}, "
          "'OR-{0}', 'M001', 'CASH', {0}, 5, FALSE, 0);\nINSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, "
          "DOCAMT, FROMDOCTYPE) VALUES ({0}, 'OR-{0}', 'OR', {0}, 5, 'PM');\n{2}INSERT INTO AR_KNOCKOFF (DOCKEY, "
          "FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT) VALUES ({0}, 'PM', 'IV', {0}, {1}, 5, "
          "5);\nUPDATE AR_IV SET PAYMENTAMT=COALESCE(PAYMENTAMT,0)+5 WHERE DOCKEY={1};\nUPDATE AR_CUSTOMER SET "
          "OUTSTANDING=OUTSTANDING-5 WHERE CODE='300-C0001';\n",
          receipt, receivable,
          ledger_pair(receipt, std::to_string(receipt), fmt::format("OR-{}", receipt), "OR", std::to_string(receipt), 5,
                      "320-000", "M001"));
    }
    ASSERT_TRUE(db->run_isql(settled + "COMMIT;"));
    const Json bill = sent_again(posted, voiding);
    const std::string text = refusal(bill);
    for (int receipt : {key, key + 10}) {
      EXPECT_NE(text.find(fmt::format("with PM OR-{}", receipt)), std::string::npos) << text;
    }
    // The advice followed: the receivable unapplied from each receipt.
    ASSERT_TRUE(db->run_isql(fmt::format(
        "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nUPDATE AR_IV SET PAYMENTAMT=PAYMENTAMT-10 "
        "WHERE DOCKEY={0};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+10 WHERE CODE='300-C0001';\nCOMMIT;",
        receivable)));
    expect_posted(post("/post_bill", bill));
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCKEY IN ({}, {})", key, key + 10)), "2\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GroupLinesTakeBack,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
