// What the accountant does to a posted bill's documents besides settling
// them: a payment renumbered, the receivable moved to another customer,
// another customer's invoice written under the bill's number, the receivable
// deleted with its ledger group, the receivable alone cancelled. A re-post
// or void then takes back exactly the documents the posting wrote, found by
// their keys and checked whole before anything is written, or refuses with
// nothing written; the books stay right either way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;

Json as_repost(Json body) {
  body["repost"] = true;
  return body;
}

Json as_void(Json body) {
  body["sl_cs"]["cancelled"] = true;
  return body;
}

class ClosureTakeBack : public test::LayoutPostingApi {
 protected:
  // A cash sale of 31.35 paid in cash, posted.
  Json posted_sale(const std::string& number) {
    Json sale = bill_body(number, {bill_line("A100", 3, 10.45)}, {bill_payment("CASH", "", 31.35)});
    expect_posted(post("/post_bill", sale));
    return sale;
  }
  std::string key_of(const char* table, const std::string& number) {
    return value(fmt::format("SELECT DOCKEY FROM {} WHERE DOCNO='{}'", table, number));
  }
  std::string group_of(const char* table, const std::string& number) {
    return value(fmt::format("SELECT GLTRANSID FROM {} WHERE DOCNO='{}'", table, number));
  }
  // The bill's payment unapplied as the accounting product does it.
  std::string unapplied(const std::string& payment_key, const std::string& number) {
    return fmt::format("DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0};\n"
                       "UPDATE AR_IV SET PAYMENTAMT=0 WHERE DOCNO='{1}';\n"
                       "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+31.35 WHERE CODE='300-C0001';\n",
                       payment_key, number);
  }
  std::string everything() { return bill_posting::test::whole_dump(*connection); }
  std::string refusal(const std::pair<int, Json>& answer) {
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    return answer.second.value("error_message", "");
  }
  // Payments, cash books and ledger groups under the bill's numbers.
  std::string money_under(const std::string& number) {
    const auto under = [&](const char* column) {
      return fmt::format("{0}='{1}' OR {0} STARTING WITH '{1}-'", column, number);
    };
    return rows(fmt::format("SELECT (SELECT COUNT(*) FROM AR_PM WHERE {}), (SELECT COUNT(*) FROM GL_CB WHERE {}), "
                            "(SELECT COUNT(DISTINCT GLTRANSID) FROM GL_TRANS WHERE {}) FROM RDB$DATABASE",
                            under("DOCNO"), under("DOCNO"), under("REF1")));
  }
};

// The accountant gave the bill's payment a number of its own, with its
// knock-off kept or taken off. The payment is found through its ledger
// group (the cash book's lines reach it) and goes whole with the re-post or
// the void: never left without its ledger lines.
TEST_P(ClosureTakeBack, ARenumberedPaymentGoesWholeOnRepostAndVoid) {
  int bill = 8300;
  for (const bool unapply : {false, true}) {
    for (const bool void_it : {false, true}) {
      const std::string number = fmt::format("CS-{}", ++bill);
      SCOPED_TRACE(fmt::format("{} {}", unapply ? "unapplied" : "applied", void_it ? "void" : "re-post"));
      const Json sale = posted_sale(number);
      const std::string payment = key_of("AR_PM", number);
      std::string change = fmt::format("UPDATE AR_PM SET DOCNO='OR-{}' WHERE DOCKEY={};\n", bill, payment);
      if (unapply) change += unapplied(payment, number);
      ASSERT_TRUE(db->run_isql(change + "COMMIT;"));
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());

      expect_posted(post("/post_bill", void_it ? as_void(sale) : as_repost(sale)));
      EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCNO='OR-{}'", bill)), "0\n");
      EXPECT_EQ(money_under(number), void_it ? "0|0|0\n" : "1|1|2\n");
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    }
  }
}

// The accountant moved the bill's receivable to another customer, with its
// debtor line, and unapplied the payment as the earlier refusal asked. The
// payment is still the bill's customer's: taking it back with a receivable
// that is no longer the bill's would leave either of them wrong, so both
// the re-post and the void refuse, naming the moved receivable.
TEST_P(ClosureTakeBack, AReceivableMovedToAnotherCustomerRefusesRepostAndVoid) {
  const std::string number = "CS-8310";
  const Json sale = posted_sale(number);
  const std::string receivable = key_of("AR_IV", number);
  ASSERT_TRUE(db->run_isql(
      unapplied(key_of("AR_PM", number), number) +
      fmt::format("UPDATE AR_IV SET CODE='M001' WHERE DOCKEY={0};\n"
                  "UPDATE GL_TRANS SET CODE='M001' WHERE GLTRANSID={1} AND CODE='300-C0001';\n"
                  "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-31.35 WHERE CODE='300-C0001';\n"
                  "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+31.35 WHERE CODE='M001';\nCOMMIT;",
                  receivable, group_of("AR_IV", number))));
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  const std::string before = everything();
  for (const auto& [name, body] : {std::pair{"re-post", as_repost(sale)}, {"void", as_void(sale)}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal(post("/post_bill", body)),
              "/post_bill direct handler failed: This Doc: CS-8310 shares its number with IV CS-8310 of customer "
              "M001, amount 31.35. Renumber or delete that IV in Ardeno-Account before void/repost.");
    EXPECT_EQ(everything(), before);
  }
}

// Another customer's invoice of 40.00 under the bill's exact number, with
// its own ledger group. It is not the posting's: the re-post and the void
// refuse before anything is written, naming it and its customer.
TEST_P(ClosureTakeBack, AnotherCustomersInvoiceUnderTheNumberRefusesBeforeAnyWrite) {
  const std::string number = "CS-8320";
  const Json sale = posted_sale(number);
  ASSERT_TRUE(db->run_isql(
      "INSERT INTO AR_IV (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
      "VALUES (880301, 'CS-8320', '2024-06-03', 'M001', 'SALES', 880301, 40, FALSE, 0, 0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (880301, FALSE, FALSE, 880301, 'CS-8320', 'IV', 880301, 'M', 'M001', 40, 0, 40, "
      "0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR, LOCALDR, LOCALCR) VALUES (880302, FALSE, FALSE, 880301, 'CS-8320', 'IV', 880301, 'S', '500-000', 0, 40, 0, "
      "40);\n"
      "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+40 WHERE CODE='M001';\nCOMMIT;"));
  const std::string before = everything();
  for (const auto& [name, body] : {std::pair{"re-post", as_repost(sale)}, {"void", as_void(sale)}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal(post("/post_bill", body)),
              "/post_bill direct handler failed: This Doc: CS-8320 shares its number with IV CS-8320 of customer "
              "M001, amount 40.00. Renumber or delete that IV in Ardeno-Account before void/repost.");
    EXPECT_EQ(everything(), before);
  }
  // Once the accountant has renumbered the other invoice, the bill re-posts
  // beside it, and the invoice and its ledger group stay as they were.
  ASSERT_TRUE(db->run_isql("UPDATE AR_IV SET DOCNO='INV-8320' WHERE DOCKEY=880301;\nUPDATE GL_TRANS SET "
                           "REF1='INV-8320' WHERE GLTRANSID=880301;\nCOMMIT;"));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(rows("SELECT DOCNO, CODE, DOCAMT, GLTRANSID FROM AR_IV WHERE DOCKEY=880301"), "INV-8320|M001|40|880301\n");
  EXPECT_EQ(rows("SELECT COUNT(*), SUM(DR) FROM GL_TRANS WHERE GLTRANSID=880301"), "2|40\n");
}

// A bill posted again without re-post refreshes its header. With another
// customer's invoice under its number it cannot read back whole (two
// receivables), and the failed read-back rolls the refresh back: the
// error is never answered after a write.
TEST_P(ClosureTakeBack, AReadBackThatFailsRollsThePostingBack) {
  const std::string number = "CS-8325";
  Json sale = posted_sale(number);
  ASSERT_TRUE(db->run_isql(
      "INSERT INTO AR_IV (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
      "VALUES (880311, 'CS-8325', '2024-06-03', 'M001', 'SALES', 880311, 0, FALSE, 0, 0);\nCOMMIT;"));
  const std::string before = everything();
  sale["sl_cs"]["docref3"] = "TABLE 7";
  EXPECT_EQ(refusal(post("/post_bill", sale)),
            "/post_bill direct handler failed: Post verification failed for CS-8325: SL_CS header=1, AR_IV header=2, "
            "SL_CSDTL details=1/1, AR_IVDTL details=1/1");
  EXPECT_EQ(everything(), before);
  ASSERT_TRUE(db->run_isql("DELETE FROM AR_IV WHERE DOCKEY=880311;\nCOMMIT;"));
}

// The accountant deleted the receivable as the accounting product does:
// with its knock-off and its ledger group, the payment left unapplied. The
// re-post finds the ledger pair through the payment under the bill's number
// and posts whole; the void keeps its refusal of an incomplete record.
TEST_P(ClosureTakeBack, AReceivableDeletedWithItsLedgerGroupIsRepostedWholeAndRefusesTheVoid) {
  const std::string number = "CS-8330";
  const Json sale = posted_sale(number);
  const std::string receivable = key_of("AR_IV", number);
  ASSERT_TRUE(db->run_isql(fmt::format(
      "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nDELETE FROM GL_TRANS WHERE GLTRANSID={1};\n"
      "DELETE FROM AR_IV WHERE DOCKEY={0};\nCOMMIT;",
      receivable, group_of("AR_IV", number))));
  const std::string before = everything();
  EXPECT_EQ(refusal(post("/post_bill", as_void(sale))),
            "/post_bill direct handler failed: Document number conflict: CS-8330 already has an incomplete "
            "Ardeno-Account record. A new document number is required; Re-Post is blocked from normal posting to "
            "protect existing data.");
  EXPECT_EQ(everything(), before);

  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{}'", number)), "1\n");
  EXPECT_EQ(money_under(number), "1|1|2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The accountant cancelled only the receivable (its ledger lines removed):
// the cash sale, its stock and its payment are still live. The void voids
// them, instead of answering "Posted" for a sale that stays live; with the
// header cancelled too it changes nothing but DOCREF3.
TEST_P(ClosureTakeBack, AVoidOfASaleWhoseReceivableAloneWasCancelledVoidsTheSale) {
  const std::string number = "CS-8340";
  const Json sale = posted_sale(number);
  ASSERT_TRUE(db->run_isql(fmt::format("UPDATE AR_IV SET CANCELLED=TRUE, STATUS=-10 WHERE DOCNO='{0}';\n"
                                       "DELETE FROM GL_TRANS WHERE GLTRANSID={1};\nCOMMIT;",
                                       number, group_of("AR_IV", number))));
  expect_posted(post("/post_bill", as_void(sale)));
  EXPECT_EQ(rows(fmt::format("SELECT CANCELLED FROM SL_CS WHERE DOCNO='{}'", number)), "true\n");
  EXPECT_EQ(money_under(number), "0|0|0\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM ST_TR WHERE DOCNO='{}'", number)), "0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());

  const std::string before = everything();
  Json again = as_void(sale);
  again["sl_cs"]["docref3"] = "VOIDED AT COUNTER 2";
  expect_posted(post("/post_bill", again));
  EXPECT_EQ(rows(fmt::format("SELECT DOCREF3 FROM SL_CS WHERE DOCNO='{}'", number)), "VOIDED AT COUNTER 2\n");
  ASSERT_TRUE(db->run_isql(fmt::format("UPDATE SL_CS SET DOCREF3='' WHERE DOCNO='{}';\nCOMMIT;", number)));
  EXPECT_EQ(everything(), before);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ClosureTakeBack,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
