// A bill whose kind changed at the counter (a credit bill or a paid cash
// sale come back as a return by a close-counter re-post) is held by the
// books as that return: a void or a re-post that still carries the sale's
// body takes back the return the books hold, never writing a second set
// beside it or refusing it as a payment left alone. The bill's record says
// what the bill holds; where the record was emptied, the previous
// posting's identity ties the return to the bill.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using namespace test;

class HeldKindTakeBack : public test::LayoutPostingApi {
 protected:
  static Json sale_of(const std::string& number, bool cash) {
    return one_item_sale(number, cash ? "CASH" : "CREDIT TERM");
  }
  // The sale come back whole as a return refunded in cash, by a
  // close-counter re-post that names the sale's posting.
  static Json kind_change_of(const std::string& number) {
    return as_close_counter_repost(one_item_return(number), 122.3);
  }
  // Each document table's rows under the number as "all/live", then the
  // ledger lines and stock movements under it.
  std::string held(const std::string& number) {
    std::string text;
    for (const char* table : {"SL_CS", "AR_IV", "AR_PM", "SL_CN", "AR_CN", "AR_CF"}) {
      text +=
          rows(fmt::format("SELECT '{0} ' || COUNT(*) || '/' || COALESCE(SUM(IIF(CANCELLED, 0, 1)), 0) FROM {0} WHERE "
                           "DOCNO='{1}'",
                           table, number));
    }
    return text + rows(fmt::format("SELECT 'GL_CB ' || COUNT(*) FROM GL_CB WHERE DOCNO='{0}'", number)) +
           rows(fmt::format("SELECT 'GL_TRANS ' || COUNT(*) FROM GL_TRANS WHERE REF1='{0}'", number)) +
           rows(fmt::format("SELECT 'ST_TR ' || COUNT(*) FROM ST_TR WHERE DOCNO='{0}'", number));
  }
  static std::string sale_held(bool cash) {
    return fmt::format("SL_CS 1/1\nAR_IV 1/1\nAR_PM {0}\nSL_CN 0/0\nAR_CN 0/0\nAR_CF 0/0\nGL_CB {1}\nGL_TRANS {2}\n"
                       "ST_TR 1\n",
                       cash ? "1/1" : "0/0", cash ? 1 : 0, cash ? 4 : 2);
  }
  static std::string return_voided() {
    return "SL_CS 0/0\nAR_IV 0/0\nAR_PM 0/0\nSL_CN 1/0\nAR_CN 1/0\nAR_CF 0/0\nGL_CB 0\nGL_TRANS 0\nST_TR 0\n";
  }
  std::string balance() { return value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'"); }
  std::string outstanding() { return value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'"); }
  // The record's rows of the bill's own documents, by table.
  std::string recorded(const std::string& number) {
    return rows(fmt::format("SELECT TRIM(ROWTABLE), COUNT(*) FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}' AND "
                            "ROWTABLE IN ('SL_CS', 'SL_CN', 'AR_IV', 'AR_CN') GROUP BY 1 ORDER BY 1",
                            number));
  }
};

// The kind change, then the void with the sale's body: the void cancels the
// return the books hold (its ledger lines, movements, refund and cash book
// gone) and
// writes no sale, and the record still names the return; the sale re-posted
// after it stands alone, with the stock and the outstanding as one sale
// leaves them. As a credit bill and as a paid cash sale, with the record
// kept and with it emptied before the kind change.
TEST_P(HeldKindTakeBack, AVoidWithTheSalesBodyVoidsTheReturnTheBooksHold) {
  struct Case {
    const char* name;
    std::string number;
    bool cash;
    bool record_emptied;
  };
  const Case cases[] = {
      {"credit bill", "KC-9301", false, false},
      {"credit bill, record emptied before the kind change", "KC-9302", false, true},
      {"paid cash sale", "KC-9303", true, false},
      {"paid cash sale, record emptied before the kind change", "KC-9304", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stock = balance();
    const std::string owed = outstanding();
    const Json sale = sale_of(c.number, c.cash);
    expect_posted(post("/post_bill", sale));
    const std::string sold = balance();
    const std::string owed_after_sale = outstanding();
    if (c.record_emptied) forget_record(c.number);
    expect_posted(post("/post_bill", kind_change_of(c.number)));
    ASSERT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CN WHERE DOCNO='{}' AND CANCELLED=FALSE", c.number)), "1\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());

    expect_posted(post("/post_bill", as_void(sale)));
    EXPECT_EQ(held(c.number), return_voided());
    EXPECT_EQ(recorded(c.number), "AR_CN|1\nSL_CN|1\n");
    EXPECT_EQ(balance(), stock);
    EXPECT_EQ(outstanding(), owed);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());

    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(held(c.number), sale_held(c.cash));
    EXPECT_EQ(recorded(c.number), "AR_IV|1\nSL_CS|1\n");
    EXPECT_EQ(balance(), sold);
    EXPECT_EQ(outstanding(), owed_after_sale);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A sale of two items of which the counter took one back: the return the
// books hold has one line where the sale's body has two. The void with the
// sale's body cancels the return as it stands and answers "Posted"; the
// sale re-posted after it stands with both lines.
TEST_P(HeldKindTakeBack, AVoidWithTheSalesBodyVoidsAPartialReturn) {
  const std::string number = "KC-9331";
  const std::string stock = balance();
  const Json sale = bill_body(number, Json::array({bill_line("A100", 1, 122.3), bill_line("B200", 2, 3)}),
                              Json::array({bill_payment("CASH", "", 128.3)}));
  expect_posted(post("/post_bill", sale));
  Json refund = kind_change_of(number);
  refund["previousPosting"]["docamt"] = 128.3;
  expect_posted(post("/post_bill", refund));
  const auto answer = post("/post_bill", as_void(sale));
  expect_posted(answer);
  EXPECT_EQ(answer.second.value("table", ""), "SL_CN") << answer.second.dump();
  EXPECT_EQ(held(number), return_voided());
  EXPECT_EQ(balance(), stock);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CSDTL D JOIN SL_CS H ON H.DOCKEY=D.DOCKEY WHERE H.DOCNO='{}' "
                             "AND H.CANCELLED=FALSE",
                             number)),
            "2\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CN WHERE DOCNO='{}'", number)), "0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The kind change, then a re-post of the sale without the previous
// posting: it takes back the return the books hold, its refund and cash
// book with it, and writes the sale alone, instead of refusing with advice
// to delete a refund that stands with its documents.
TEST_P(HeldKindTakeBack, ARepostOfTheSaleWithoutThePreviousPostingReplacesTheReturn) {
  for (const bool cash : {false, true}) {
    SCOPED_TRACE(cash ? "paid cash sale" : "credit bill");
    const std::string number = cash ? "KC-9312" : "KC-9311";
    const Json sale = sale_of(number, cash);
    expect_posted(post("/post_bill", sale));
    const std::string sold = balance();
    const std::string owed = outstanding();
    expect_posted(post("/post_bill", kind_change_of(number)));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(held(number), sale_held(cash));
    EXPECT_EQ(balance(), sold);
    EXPECT_EQ(outstanding(), owed);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// Without a record, the void of the sale's body carrying the sale's
// previous posting finds no sale under the number and the return there
// with the previous posting's identity: the return is what the books hold
// for the bill, and the void cancels it, writing no sale beside it.
TEST_P(HeldKindTakeBack, WithoutARecordThePreviousPostingsIdentityTiesTheReturnToTheVoid) {
  for (const bool cash : {false, true}) {
    SCOPED_TRACE(cash ? "paid cash sale" : "credit bill");
    const std::string number = cash ? "KC-9322" : "KC-9321";
    const std::string stock = balance();
    const std::string owed = outstanding();
    const Json sale = sale_of(number, cash);
    expect_posted(post("/post_bill", sale));
    expect_posted(post("/post_bill", kind_change_of(number)));
    forget_record(number);
    expect_posted(post("/post_bill", as_close_counter_repost(as_void(sale), 122.3)));
    EXPECT_EQ(held(number), return_voided());
    EXPECT_EQ(balance(), stock);
    EXPECT_EQ(outstanding(), owed);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The kind change, then a plain post of the sale's body (no re-post, no
// void, no previous posting): the return the bill's posting left stands,
// so the post is refused whole, the return and its record kept, in words
// naming the return and saying what to send; sent so, as a re-post naming
// the return's posting, the sale replaces the return. A sale and a return
// that merely share a number, with no record tying them, both post.
TEST_P(HeldKindTakeBack, APlainPostOfTheSaleBesideTheReturnTheBooksHoldRefuses) {
  for (const bool cash : {false, true}) {
    SCOPED_TRACE(cash ? "paid cash sale" : "credit bill");
    const std::string number = cash ? "KC-9342" : "KC-9341";
    const Json sale = sale_of(number, cash);
    expect_posted(post("/post_bill", sale));
    const std::string sold = balance();
    const std::string owed = outstanding();
    expect_posted(post("/post_bill", kind_change_of(number)));
    const std::string changed = held(number);
    const std::string recorded_return = recorded(number);
    ASSERT_EQ(recorded_return, "AR_CN|1\nSL_CN|1\n");

    const auto refused = post("/post_bill", sale);
    EXPECT_EQ(refused.second.value("error_message", ""),
              fmt::format("/post_bill direct handler failed: This Doc: {0}: the books hold the sales return CN {0} "
                          "and the receivable CN {0} of this bill's posting, which a new posting under the number "
                          "would leave live beside its own. Nothing was written. Re-Post the bill at the counter, or "
                          "void it there: either takes back what the books hold for it.",
                          number))
        << refused.second.dump();
    EXPECT_EQ(held(number), changed);
    EXPECT_EQ(recorded(number), recorded_return);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());

    expect_posted(post("/post_bill", as_close_counter_repost(sale, -122.3)));
    EXPECT_EQ(held(number), sale_held(cash));
    EXPECT_EQ(recorded(number), "AR_IV|1\nSL_CS|1\n");
    EXPECT_EQ(balance(), sold);
    EXPECT_EQ(outstanding(), owed);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
  // Without the record, nothing ties the return to the sale.
  const std::string number = "KC-9343";
  expect_posted(post("/post_bill", sale_of(number, true)));
  expect_posted(post("/post_bill", kind_change_of(number)));
  forget_record(number);
  expect_posted(post("/post_bill", sale_of(number, true)));
  EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND CANCELLED=FALSE) || '/' || "
                             "(SELECT COUNT(*) FROM SL_CN WHERE DOCNO='{0}' AND CANCELLED=FALSE) FROM RDB$DATABASE",
                             number)),
            "1/1\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeldKindTakeBack,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
