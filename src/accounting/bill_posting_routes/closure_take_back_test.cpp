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
#include <utility>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using namespace test;

class ClosureTakeBack : public test::LayoutPostingApi {
 protected:
  // A cash sale of 31.35 paid in cash, posted.
  Json posted_sale(const std::string& number) {
    const Json sale = cash_sale(number);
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
  // The re-post and the void of `sale` each refused with `text`, with nothing
  // written.
  void expect_repost_and_void_refused(const Json& sale, const std::string& text) {
    const std::string before = everything();
    for (const auto& [name, body] : {std::pair{"re-post", as_repost(sale)}, {"void", as_void(sale)}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(refusal(post("/post_bill", body)), text);
      EXPECT_EQ(everything(), before);
    }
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
// knock-off kept or taken off. The payment is the accountant's now: the
// re-post and the void refuse naming it with nothing written, instead of
// taking it back through its ledger group; once it carries the bill's
// number again it goes whole with the re-post or the void, never left
// without its ledger lines.
TEST_P(ClosureTakeBack, ARenumberedPaymentRefusesUntilItCarriesTheBillsNumberAgain) {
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
      expect_repost_and_void_refused(
          sale, fmt::format("/post_bill direct handler failed: This Doc: {0} was changed in Ardeno-Account after it "
                            "was posted: the payment PM OR-{1} (number OR-{1}, posted {0}): change its number back to "
                            "{0} or delete the payment in Ardeno-Account. Nothing was written; do each of these, then "
                            "void/repost again.",
                            number, bill));
      ASSERT_TRUE(db->run_isql(fmt::format("UPDATE AR_PM SET DOCNO='{}' WHERE DOCKEY={};\nCOMMIT;", number, payment)));

      expect_posted(post("/post_bill", void_it ? as_void(sale) : as_repost(sale)));
      EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCKEY={}", payment)), "0\n");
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
  expect_repost_and_void_refused(
      sale, "/post_bill direct handler failed: This Doc: CS-8310 shares its number with IV CS-8310 of customer "
            "M001, amount 31.35. Renumber or delete that IV in Ardeno-Account before void/repost.");
}

// Another customer's invoice of 40.00 under the bill's exact number, with
// its own ledger group. It is not the posting's: the re-post, which would
// write the bill's receivable beside it, refuses before anything is
// written, naming it and its customer (a void leaves it where it stands:
// void_beside_accountant_test.cpp).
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
  EXPECT_EQ(refusal(post("/post_bill", as_repost(sale))),
            "/post_bill direct handler failed: This Doc: CS-8320 shares its number with IV CS-8320 of customer M001, "
            "amount 40.00. Renumber or delete that IV in Ardeno-Account before void/repost.");
  EXPECT_EQ(everything(), before);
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
// void, which cancels a sale with its receivable, refuses, asking for the
// counter's re-post (a new document number is no advice for a void); the
// re-post finds the ledger pair through the payment under the bill's
// number and posts whole, and the void then goes through.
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
            "/post_bill direct handler failed: This Doc: CS-8330: the number holds the cash sale CS CS-8330 "
            "without its receivable, and a void cancels the two together. Nothing was written. Re-Post the bill at "
            "the counter, which takes back what stands and posts the bill whole, then void it again.");
  EXPECT_EQ(everything(), before);

  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{}'", number)), "1\n");
  EXPECT_EQ(money_under(number), "1|1|2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  expect_posted(post("/post_bill", as_void(sale)));
  EXPECT_EQ(money_under(number), "0|0|0\n");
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

Json as_kind_change(const Json& sale) {
  const double amount = sale["sl_cs"]["docamt"].get<double>();
  return as_close_counter_repost(bill_body(sale["billNo"], Json::array({bill_line("A100", -1, amount)}),
                                           Json::array({bill_payment("CASH", "", -amount)})),
                                 amount);
}

// The accountant writes a receivable of the bill's own customer under the
// bill's number: an invoice of 40.00 beside a sale, a credit note of 10.00
// beside a refund, each with its ledger group. It only shares the number:
// every take-back refuses before any write, naming it, its customer and
// its amount as one the record does not name; once it is renumbered the
// bill goes through beside it.
TEST_P(ClosureTakeBack, ASecondReceivableOfTheCustomerUnderTheNumberRefusesEveryTakeBack) {
  struct Case {
    const char* name;
    bool refund;
  };
  int bill = 8350;
  for (const Case& c : {Case{"invoice beside a sale", false}, Case{"credit note beside a refund", true}}) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    Json posted = c.refund ? bill_body(number, Json::array({bill_line("A100", -1, 10.45)}),
                                       Json::array({bill_payment("CASH", "", -10.45)}))
                           : posted_sale(number);
    if (c.refund) expect_posted(post("/post_bill", posted));
    const char* table = c.refund ? "AR_CN" : "AR_IV";
    const char* type = c.refund ? "CN" : "IV";
    const double amount = c.refund ? 10 : 40;
    const int key = 880600 + bill * 10 % 100;
    ASSERT_TRUE(
        db->run_isql(fmt::format("INSERT INTO {0} (DOCKEY, DOCNO, DOCDATE, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS) "
                                 "VALUES ({1}, '{2}', '2024-06-03', '300-C0001', {1}, {3}, FALSE, 0);\n",
                                 table, key, number, amount) +
                     ledger_pair(key, std::to_string(key), number, type, std::to_string(key), amount,
                                 c.refund ? "500-000" : "300-C0001", c.refund ? "300-C0001" : "500-000") +
                     fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING{}{} WHERE CODE='300-C0001';\nCOMMIT;",
                                 c.refund ? "-" : "+", amount)));
    const std::string before = everything();
    std::vector<std::pair<const char*, Json>> bodies = {{"re-post", as_repost(posted)}, {"void", as_void(posted)}};
    if (!c.refund) bodies.emplace_back("kind change", as_kind_change(posted));
    for (const auto& [name, body] : bodies) {
      SCOPED_TRACE(name);
      EXPECT_EQ(refusal(post("/post_bill", body)),
                fmt::format("/post_bill direct handler failed: This Doc: {0} shares its number with {1} {0} of "
                            "customer 300-C0001, amount {2:.2f}, which the bill's posting never wrote: its record "
                            "does not name it. Nothing was written. Renumber or delete that {1} in Ardeno-Account "
                            "before void/repost.",
                            number, type, amount));
      EXPECT_EQ(everything(), before);
    }
    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE {0} SET DOCNO='X-{1}' WHERE DOCKEY={1};\nUPDATE GL_TRANS SET "
                                         "REF1='X-{1}' WHERE GLTRANSID={1};\nCOMMIT;",
                                         table, key)));
    expect_posted(post("/post_bill", as_repost(posted)));
    EXPECT_EQ(rows(fmt::format("SELECT DOCNO, DOCAMT FROM {} WHERE DOCKEY={}", table, key)),
              fmt::format("X-{}|{}\n", key, amount));
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={}", key)), "2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The receipt was bank reconciled (on a day past, or today): with its
// number kept, or after the accountant renumbered it (payment, cash book
// and lines). The lines the take-back would delete are read by their keys,
// so each refuses the re-post and the void with nothing written, the
// renumbered payment and cash book named beside; once the reconciliation
// is undone (and the numbers are back) the bill re-posts.
TEST_P(ClosureTakeBack, AReconciledReceiptRefusesRepostAndVoidWithOrWithoutItsNumber) {
  struct Case {
    bool renumbered;
    const char* reconciled_on;
  };
  int bill = 8360;
  for (const Case& c : {Case{false, "'2024-06-30'"}, Case{true, "'2024-06-30'"}, Case{false, "CURRENT_DATE"},
                        Case{true, "CURRENT_DATE"}}) {
    const bool renumbered = c.renumbered;
    SCOPED_TRACE(fmt::format("{}, reconciled on {}", renumbered ? "renumbered" : "number kept", c.reconciled_on));
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = posted_sale(number);
    const std::string second = group_of("AR_PM", number);
    std::string change;
    if (renumbered) {
      change = fmt::format("UPDATE AR_PM SET DOCNO='OR-0{0}' WHERE DOCNO='{1}';\nUPDATE GL_CB SET DOCNO='OR-0{0}' "
                           "WHERE DOCNO='{1}';\nUPDATE GL_TRANS SET REF1='OR-0{0}' WHERE GLTRANSID={2};\n",
                           bill, number, second);
    }
    change += fmt::format("UPDATE GL_TRANS SET RECONDATE={} WHERE GLTRANSID={} AND TABLETYPE='M';\nCOMMIT;",
                          c.reconciled_on, second);
    ASSERT_TRUE(db->run_isql(change));
    const std::string beside = fmt::format(
        " Beside it, this bill was changed in Ardeno-Account after it was posted: the payment PM OR-0{0} "
        "(number OR-0{0}, posted {1}): change its number back to {1} or delete the payment in "
        "Ardeno-Account | the cash book OR-0{0} (number OR-0{0}, posted {1}): change its number back to "
        "{1} or delete the cash book in Ardeno-Account. Nothing was written; do each of these too, then "
        "void/repost again.",
        bill, number);
    expect_repost_and_void_refused(
        sale, fmt::format("/post_bill direct handler failed: This Doc: {} is done Bank Reconciliation. Cannot "
                          "void/repost.{}",
                          number, renumbered ? beside : ""));
    std::string undo = fmt::format("UPDATE GL_TRANS SET RECONDATE=NULL WHERE GLTRANSID={};\n", second);
    if (renumbered) {
      undo += fmt::format("UPDATE AR_PM SET DOCNO='{1}' WHERE DOCNO='OR-0{0}';\nUPDATE GL_CB SET DOCNO='{1}' WHERE "
                          "DOCNO='OR-0{0}';\nUPDATE GL_TRANS SET REF1='{1}' WHERE GLTRANSID={2};\n",
                          bill, number, second);
    }
    ASSERT_TRUE(db->run_isql(undo + "COMMIT;"));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(money_under(number), "1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant re-saved the bill's payment, unchanged, under a ledger
// group of its own (its cash book and lines with it), applied or
// unapplied. Found by its number, its customer and the amount the posting
// wrote, it is still the bill's: the re-post and the void take it back
// whole with its group, and nothing of it stays.
TEST_P(ClosureTakeBack, TheBillsPaymentReSavedUnderANewGroupGoesWholeWithIt) {
  int bill = 8370;
  for (const bool unapply : {false, true}) {
    for (const bool void_it : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}", unapply ? "unapplied" : "applied", void_it ? "void" : "re-post"));
      const std::string number = fmt::format("CS-{}", ++bill);
      const Json sale = posted_sale(number);
      const std::string payment = key_of("AR_PM", number);
      const int group = 880700 + bill % 100;
      std::string change = fmt::format(
          "UPDATE GL_TRANS SET GLTRANSID={0} WHERE GLTRANSID={1};\nUPDATE GL_CB SET GLTRANSID={0} WHERE DOCNO='{2}';\n"
          "UPDATE AR_PM SET GLTRANSID={0} WHERE DOCKEY={3};\n",
          group, group_of("AR_PM", number), number, payment);
      if (unapply) change += unapplied(payment, number);
      ASSERT_TRUE(db->run_isql(change + "COMMIT;"));
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());

      expect_posted(post("/post_bill", void_it ? as_void(sale) : as_repost(sale)));
      EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM AR_PM WHERE DOCKEY={0}), (SELECT COUNT(*) FROM GL_TRANS "
                                 "WHERE GLTRANSID={1}), (SELECT COUNT(*) FROM GL_CB WHERE GLTRANSID={1}) FROM "
                                 "RDB$DATABASE",
                                 payment, group)),
                "0|0|0\n");
      EXPECT_EQ(money_under(number), void_it ? "0|0|0\n" : "1|1|2\n");
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    }
  }
}

// The accountant moved the payment under the bill's own number of a sale
// paid twice to a ledger group of its own, leaving its cash book (given
// another number) and lines in the bill's payment group: nothing tells
// what the posting wrote of it there, so it is not the bill's payment as
// written. The re-post and the void refuse naming its group, nothing
// written; once it is back in its group the bill re-posts.
TEST_P(ClosureTakeBack, APaymentMovedAloneToAnotherGroupRefuses) {
  const std::string number = "CS-8379";
  const Json sale = bill_body(number, Json::array({bill_line("A100", 3, 10.45)}),
                              Json::array({bill_payment("CASH", "", 20), bill_payment("VISA", "310-001", 11.35)}));
  expect_posted(post("/post_bill", sale));
  const std::string payment = key_of("AR_PM", number);
  const std::string second = group_of("AR_PM", number);
  const std::string cash_book = key_of("GL_CB", number);
  ASSERT_TRUE(db->run_isql(fmt::format("UPDATE AR_PM SET GLTRANSID=880951 WHERE DOCKEY={0};\nUPDATE GL_CB SET "
                                       "DOCNO='OR-8379' WHERE DOCKEY={1};\nCOMMIT;",
                                       payment, cash_book)));
  expect_repost_and_void_refused(
      sale, fmt::format("/post_bill direct handler failed: This Doc: {0}: the payment PM {0} of this bill was changed "
                        "in Ardeno-Account: ledger group 880951, posted {1}. Undo the change, or delete the payment "
                        "there, before void/repost. Beside it, this bill was changed in Ardeno-Account after it was "
                        "posted: the cash book OR-8379 (number OR-8379, posted {0}): change its number back to {0} or "
                        "delete the cash book in Ardeno-Account. Nothing was written; do each of these too, then "
                        "void/repost again.",
                        number, second));
  ASSERT_TRUE(db->run_isql(fmt::format("UPDATE AR_PM SET GLTRANSID={0} WHERE DOCKEY={1};\nUPDATE GL_CB SET "
                                       "DOCNO='{2}' WHERE DOCKEY={3};\nCOMMIT;",
                                       second, payment, number, cash_book)));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(money_under(number), "2|2|2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The accountant raised the bill's payment of 30.00 to 50.00 (its lines
// with it) and applied the extra 20.00 to INV-X. Refused naming INV-X and,
// beside it, the raised payment and its lines, since unapplying leaves
// those as they are; once INV-X alone is unapplied, refused naming the
// payment as the bill's own with what changed, the customer's credit kept.
// Undoing the change, or deleting the payment there, lets the re-post
// through.
TEST_P(ClosureTakeBack, AnEnlargedPaymentRefusesUntilTheChangeIsUndoneOrThePaymentDeleted) {
  int bill = 8375;
  for (const bool undo : {true, false}) {
    SCOPED_TRACE(undo ? "undone" : "deleted");
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = bill_body(number, Json::array({bill_line("B200", 2, 15)}),
                                Json::array({bill_payment("CASH", "", 30)}));
    expect_posted(post("/post_bill", sale));
    const std::string payment = key_of("AR_PM", number);
    const std::string second = group_of("AR_PM", number);
    const int invoice = 880800 + bill % 100 * 10;
    auto changed = db->run_isql(
        fmt::format(
            "INSERT INTO AR_IV (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS, "
            "PAYMENTAMT) VALUES ({0}, 'INV-X{0}', '2024-06-02', '300-C0001', 'SALES', {0}, 100, FALSE, 0, 20);\n",
            invoice) +
        ledger_pair(invoice, std::to_string(invoice), fmt::format("INV-X{}", invoice), "IV", std::to_string(invoice),
                    100, "300-C0001") +
        fmt::format("UPDATE GL_TRANS SET DR=50, LOCALDR=50 WHERE GLTRANSID={0} AND DR>0;\n"
                    "UPDATE GL_TRANS SET CR=50, LOCALCR=50 WHERE GLTRANSID={0} AND CR>0;\n"
                    "UPDATE AR_PM SET DOCAMT=50 WHERE DOCKEY={1};\n"
                    "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT, "
                    "GAINLOSS, KOTAXDATE) VALUES ({2}, 'PM', 'IV', {1}, {2}, 20, 20, 0, '2024-06-02');\n"
                    "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+80 WHERE CODE='300-C0001';\nCOMMIT;",
                    second, payment, invoice));
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    const std::string applied_before = everything();
    EXPECT_EQ(refusal(post("/post_bill", as_repost(sale))),
              fmt::format("/post_bill direct handler failed: This Doc: {0} is knocked off with IV INV-X{1}. Unapply "
                          "it before void/repost. Beside it, this bill was changed in Ardeno-Account after it was "
                          "posted: the payment PM {0} (amount 50.00, posted 30.00): undo the change or delete the "
                          "payment in Ardeno-Account | the ledger group {2} (line of account 320-000: debit 50.00, "
                          "posted 30.00; line of account 300-C0001: credit 50.00, posted 30.00): undo the change to "
                          "its lines in Ardeno-Account. Nothing was written; do each of these too, then void/repost "
                          "again.",
                          number, invoice, second));
    EXPECT_EQ(everything(), applied_before);
    ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM AR_KNOCKOFF WHERE DOCKEY={0};\nUPDATE AR_IV SET PAYMENTAMT=0 "
                                         "WHERE DOCKEY={0};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+20 WHERE "
                                         "CODE='300-C0001';\nCOMMIT;",
                                         invoice)));
    expect_repost_and_void_refused(
        sale, fmt::format("/post_bill direct handler failed: This Doc: {0}: the payment PM {0} of this bill was "
                          "changed in Ardeno-Account: amount 50.00, posted 30.00. Undo the change, or delete the "
                          "payment there, before void/repost.",
                          number));
    const std::string advice_followed =
        undo ? fmt::format("UPDATE GL_TRANS SET DR=30, LOCALDR=30 WHERE GLTRANSID={0} AND DR>0;\n"
                           "UPDATE GL_TRANS SET CR=30, LOCALCR=30 WHERE GLTRANSID={0} AND CR>0;\n"
                           "UPDATE AR_PM SET DOCAMT=30 WHERE DOCKEY={1};\n",
                           second, payment)
             : fmt::format("DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={1};\n"
                           "UPDATE AR_IV SET PAYMENTAMT=0 WHERE DOCNO='{2}';\n"
                           "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+30 WHERE CODE='300-C0001';\n"
                           "DELETE FROM GL_TRANS WHERE GLTRANSID={0};\n"
                           "DELETE FROM GL_CBDTL WHERE DOCKEY IN (SELECT DOCKEY FROM GL_CB WHERE DOCNO='{2}');\n"
                           "DELETE FROM GL_CB WHERE DOCNO='{2}';\nDELETE FROM AR_PM WHERE DOCKEY={1};\n",
                           second, payment, number);
    ASSERT_TRUE(db->run_isql(advice_followed + "COMMIT;"));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(money_under(number), "1|1|2\n");
    EXPECT_EQ(rows(fmt::format("SELECT DOCAMT FROM AR_PM WHERE DOCNO='{}'", number)), "30\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant changed only the amount of one of the bill's cash books,
// not its payment, knock-off or lines: one paid once (the header names its
// payment) or the second of two. It is not what the posting wrote, so every
// take-back refuses before any write, naming the cash book as the bill's
// own; once the change is undone, or the cash book deleted there with its
// lines, the same operation goes through.
TEST_P(ClosureTakeBack, ACashBookWhoseAmountAloneChangedRefusesUntilUndoneOrDeleted) {
  enum class Operation { repost, void_it, kind_change };
  struct Case {
    const char* name;
    bool two_payments;
    Operation operation;
    bool undo;
    const char* money_after;
  };
  const Case cases[] = {
      {"paid once, re-post, undone", false, Operation::repost, true, "1|1|2\n"},
      {"paid once, void, deleted", false, Operation::void_it, false, "0|0|0\n"},
      {"paid once, kind change, undone", false, Operation::kind_change, true, "0|1|2\n"},
      {"paid once, re-post, deleted", false, Operation::repost, false, "1|1|2\n"},
      {"second of two, re-post, deleted", true, Operation::repost, false, "2|2|2\n"},
      {"second of two, void, undone", true, Operation::void_it, true, "0|0|0\n"},
  };
  int bill = 8400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = bill_body(
        number, Json::array({bill_line("A100", 3, 10.45)}),
        c.two_payments ? std::vector<Json>{bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", 21.35)}
                       : std::vector<Json>{bill_payment("CASH", "", 31.35)});
    expect_posted(post("/post_bill", sale));
    const std::string cash_book = c.two_payments ? number + "-2" : number;
    const char* posted = c.two_payments ? "21.35" : "31.35";
    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE GL_CB SET DOCAMT=40 WHERE DOCNO='{}';\nCOMMIT;", cash_book)));
    const Json body = c.operation == Operation::repost    ? as_repost(sale)
                      : c.operation == Operation::void_it ? as_void(sale)
                                                          : as_kind_change(sale);
    const std::string before = everything();
    EXPECT_EQ(refusal(post("/post_bill", body)),
              fmt::format("/post_bill direct handler failed: This Doc: {}: the cash book OR {} of this bill was "
                          "changed in Ardeno-Account: amount 40.00, posted {}. Undo the change, or delete the cash "
                          "book there, before void/repost.",
                          number, cash_book, posted));
    EXPECT_EQ(everything(), before);

    const std::string second = group_of("AR_PM", cash_book);
    ASSERT_TRUE(db->run_isql(
        (c.undo ? fmt::format("UPDATE GL_CB SET DOCAMT={} WHERE DOCNO='{}';\n", posted, cash_book)
                : fmt::format("DELETE FROM GL_TRANS WHERE GLTRANSID={0} AND REF1='{1}';\n"
                              "DELETE FROM GL_CBDTL WHERE DOCKEY IN (SELECT DOCKEY FROM GL_CB WHERE DOCNO='{1}');\n"
                              "DELETE FROM GL_CB WHERE DOCNO='{1}';\n",
                              second, cash_book)) +
        "COMMIT;"));
    expect_posted(post("/post_bill", body));
    EXPECT_EQ(money_under(number), c.money_after);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The second of the bill's two payments unapplied by the accountant, and
// then either it or its cash book changed: nothing settled sides with
// either amount. The bill's record knows which of the two the posting
// wrote otherwise, and the refusal names that one, with what it was; a
// bill without a record (posted before the record was kept) is refused
// saying only that the two disagree, never claiming which changed. Once
// the change is undone, the void goes through.
TEST_P(ClosureTakeBack, AnUnappliedPaymentAndItsCashBookThatDisagreeAreNamedByWhatTheRecordKnows) {
  struct Case {
    const char* name;
    const char* table;  // whose amount the accountant changed
    bool recorded;
    const char* payment_amount;
    const char* cash_book_amount;
  };
  const Case cases[] = {
      {"its cash book changed", "GL_CB", true, "21.35", "40.00"},
      {"the payment changed", "AR_PM", true, "40.00", "21.35"},
      {"its cash book changed, no record", "GL_CB", false, "21.35", "40.00"},
      {"the payment changed, no record", "AR_PM", false, "40.00", "21.35"},
  };
  int bill = 8470;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = bill_body(number, Json::array({bill_line("A100", 3, 10.45)}),
                                {bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", 21.35)});
    expect_posted(post("/post_bill", sale));
    if (!c.recorded) forget_record(number);
    const std::string payment = number + "-2";
    ASSERT_TRUE(db->run_isql(fmt::format(
        "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+21.35 WHERE CODE=(SELECT CODE FROM AR_IV WHERE DOCNO='{0}');\n"
        "UPDATE AR_IV SET PAYMENTAMT=PAYMENTAMT-21.35 WHERE DOCNO='{0}';\n"
        "DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={1};\n"
        "UPDATE {2} SET DOCAMT=40 WHERE DOCNO='{3}';\nCOMMIT;",
        number, key_of("AR_PM", payment), c.table, payment)));
    const bool cash_book = std::string(c.table) == "GL_CB";
    const std::string kind = cash_book ? "cash book" : "payment PM";
    expect_repost_and_void_refused(
        sale, c.recorded
                  ? fmt::format("/post_bill direct handler failed: This Doc: {0} was changed in Ardeno-Account after "
                                "it was posted: the {1} {2} (amount 40.00, posted 21.35): undo the change or delete "
                                "the {3} in Ardeno-Account. Nothing was written; do each of these, then void/repost "
                                "again.",
                                number, kind, payment, cash_book ? "cash book" : "payment")
                  : fmt::format("/post_bill direct handler failed: This Doc: {}: the payment PM {} of this bill and "
                                "its cash book no longer agree in Ardeno-Account: payment {}, cash book {}. Undo the "
                                "change, or delete the payment there, before void/repost.",
                                number, payment, c.payment_amount, c.cash_book_amount));
    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE {} SET DOCAMT=21.35 WHERE DOCNO='{}';\nCOMMIT;", c.table, payment)));
    expect_posted(post("/post_bill", as_void(sale)));
    EXPECT_EQ(money_under(number), "0|0|0\n");
  }
}

// The receivable deleted with its group, and then the first of the bill's
// two payments re-saved under a group of its own: each payment under the
// bill's numbers gives a pair, so the re-post takes both back whole and
// the next re-post with two payments finds their numbers free.
TEST_P(ClosureTakeBack, WithTheReceivableGoneEveryPaymentOfTheBillGivesItsPair) {
  const std::string number = "CS-8379";
  const Json sale = bill_body(number, Json::array({bill_line("A100", 3, 10.45)}),
                              {bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", 21.35)});
  expect_posted(post("/post_bill", sale));
  const std::string receivable = key_of("AR_IV", number);
  const std::string second = group_of("AR_PM", number);
  ASSERT_TRUE(db->run_isql(fmt::format(
      "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nDELETE FROM GL_TRANS WHERE GLTRANSID={1};\n"
      "DELETE FROM AR_IV WHERE DOCKEY={0};\nUPDATE GL_TRANS SET GLTRANSID=880790 WHERE GLTRANSID={2} AND REF1='{3}';\n"
      "UPDATE GL_CB SET GLTRANSID=880790 WHERE DOCNO='{3}';\nUPDATE AR_PM SET GLTRANSID=880790 WHERE DOCNO='{3}';\n"
      "COMMIT;",
      receivable, group_of("AR_IV", number), second, number)));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID IN ({}, 880790)", second)), "0\n");
  EXPECT_EQ(money_under(number), "2|2|2\n");
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(money_under(number), "2|2|2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// An adjustment of the accountant's, JE ADJ-9, added to the bill's own
// group G or to G + 1: every take-back refuses, naming it, with nothing
// written; once it is moved to a group of its own the re-post leaves it.
TEST_P(ClosureTakeBack, ALineOfAnotherDocumentInTheBillsGroupsRefusesEveryTakeBack) {
  int bill = 8380;
  for (const char* table : {"AR_IV", "AR_PM"}) {
    SCOPED_TRACE(table);
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = posted_sale(number);
    const std::string group = group_of(table, number);
    const int key = 880900 + bill % 100 * 10;
    ASSERT_TRUE(db->run_isql(ledger_pair(key, group, "ADJ-9", "JE", "0", 5) + "COMMIT;"));
    const std::string before = everything();
    for (const auto& [name, body] :
         {std::pair{"re-post", as_repost(sale)}, {"void", as_void(sale)}, {"kind change", as_kind_change(sale)}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(refusal(post("/post_bill", body)),
                fmt::format("/post_bill direct handler failed: This Doc: {0} has ledger group {1}, which holds a line "
                            "of JE ADJ-9. Void/repost is blocked to protect it: move the line of JE ADJ-9 out of "
                            "ledger group {1} in Ardeno-Account, then void/repost again.",
                            number, group));
      EXPECT_EQ(everything(), before);
    }
    ASSERT_TRUE(db->run_isql(
        fmt::format("UPDATE GL_TRANS SET GLTRANSID={0} WHERE DOCKEY IN ({0}, {1});\nCOMMIT;", key, key + 1)));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(rows(fmt::format("SELECT REF1, DR, CR FROM GL_TRANS WHERE GLTRANSID={} ORDER BY DOCKEY", key)),
              "ADJ-9|5|0\nADJ-9|0|5\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// Another customer's receipt under the bill's next payment number, with its
// cash book and its own ledger group: the bill's re-post and void take back
// only their own payment, found by key, and leave it whole; a re-post that
// would write a payment under that number is refused.
TEST_P(ClosureTakeBack, AnotherCustomersPaymentUnderTheBillsPaymentNumberSurvives) {
  struct Case {
    bool void_it;
    const char* suffix;  // of the other receipt's number: the bill's next payment number, or its own
  };
  // Where the payment numbers are not unique, the other receipt may carry
  // the very number of the bill's payment: the void takes back the bill's
  // own by its key and leaves that one.
  const bool unique_numbers = GetParam().variant == nullptr;
  std::vector<Case> cases = {{false, "-2"}, {true, "-2"}};
  if (!unique_numbers) cases.push_back({true, ""});
  int bill = 8390;
  for (const Case& c : cases) {
    const bool void_it = c.void_it;
    SCOPED_TRACE(fmt::format("{} beside {{bill}}{}", void_it ? "void" : "re-post", c.suffix));
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = posted_sale(number);
    const int key = 881000 + bill % 100 * 10;
    const std::string other = number + c.suffix;
    ASSERT_TRUE(db->run_isql(
        fmt::format("INSERT INTO AR_PM (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS) "
                    "VALUES ({0}, '{1}', '2024-06-02', 'M001', 'CASH', {0}, 7, FALSE, 0);\n"
                    "INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES ({0}, '{1}', "
                    "'OR', {0}, 7, 'PM');\n",
                    key, other) +
        ledger_pair(key, std::to_string(key), other, "OR", std::to_string(key), 7, "320-000", "M001") + "COMMIT;"));
    const std::string others = fmt::format(
        "SELECT (SELECT COUNT(*) FROM AR_PM WHERE DOCKEY={0}), (SELECT COUNT(*) FROM GL_CB WHERE "
        "DOCKEY={0}), (SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={0}) FROM RDB$DATABASE",
        key);
    ASSERT_EQ(rows(others), "1|1|2\n");
    if (!void_it) {
      // A re-post whose second payment would take that number refuses it,
      // with nothing written: the number is the other receipt's.
      const std::string before = everything();
      const Json split = bill_body(number, Json::array({bill_line("A100", 3, 10.45)}),
                                   {bill_payment("CASH", "", 10), bill_payment("VISA", "310-001", 21.35)});
      EXPECT_EQ(refusal(post("/post_bill", as_repost(split))),
                fmt::format("/post_bill direct handler failed: Document number conflict: {} is already used by other "
                            "AR_PM rows in Ardeno Account. A new document number is required.",
                            number));
      EXPECT_EQ(everything(), before);
    }
    expect_posted(post("/post_bill", void_it ? as_void(sale) : as_repost(sale)));
    EXPECT_EQ(rows(others), "1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A refund's cash book (of a CF refund) given a line in the sale's G + 1:
// it is no cash book of this sale's payments, so every take-back refuses
// with nothing written.
TEST_P(ClosureTakeBack, ACashBookOfARefundInTheSalesPaymentGroupRefuses) {
  const std::string number = "CS-8395";
  const Json sale = posted_sale(number);
  const std::string second = group_of("AR_PM", number);
  ASSERT_TRUE(db->run_isql("INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES (881100, "
                           "'PV-8395', 'PV', " +
                           second + ", 3, 'CF');\n" + ledger_pair(881100, second, "PV-8395", "PV", "881100", 3) +
                           "COMMIT;"));
  expect_repost_and_void_refused(
      sale, fmt::format("/post_bill direct handler failed: This Doc: {0} has a line in ledger group {1} that points "
                        "at cash book PV-8395 of ledger group {1}. Void/repost is blocked to protect it: move that "
                        "line to ledger group {1}, or delete cash book PV-8395, in Ardeno-Account, then void/repost "
                        "again.",
                        number, second));
}

// The bill's receivable deleted alone, leaving its ledger group, and a
// second group of its lines under the bill's number (a re-save the product
// left half done); no payment is left to give the pair. Both groups are
// found by the number and both go with the re-post.
TEST_P(ClosureTakeBack, EveryGroupFoundByTheNumberGoesWhenNothingElseIsLeft) {
  const std::string number = "CS-8396";
  const Json credit = bill_body(number, Json::array({bill_line("A100", 1, 12)}),
                                Json::array({bill_payment("CREDIT TERM", "", 12)}));
  expect_posted(post("/post_bill", credit));
  const std::string receivable = key_of("AR_IV", number);
  const std::string first = group_of("AR_IV", number);
  ASSERT_TRUE(db->run_isql(
      fmt::format("DELETE FROM AR_IV WHERE DOCKEY={0};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-12 WHERE "
                  "CODE='300-C0001';\n",
                  receivable) +
      ledger_pair(881200, "881200", number, "IV", receivable, 12, "300-C0001", "500-000") + "COMMIT;"));
  expect_posted(post("/post_bill", as_repost(credit)));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID IN ({}, 881200)", first)), "0\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(DISTINCT GLTRANSID) FROM GL_TRANS WHERE REF1='{}'", number)), "1\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A journal numbered "{bill}-A" or "{bill}-2A" in the bill's G + 1: only
// "{bill}-{n}" with digits alone is one of the bill's numbers, so the
// take-back refuses, naming it.
TEST_P(ClosureTakeBack, AJournalUnderTheBillsNumberWithALetterSuffixInItsGroupRefuses) {
  int bill = 8396;
  int key = 881300;
  for (const char* suffix : {"-A", "-2A"}) {
    SCOPED_TRACE(suffix);
    const std::string number = fmt::format("CS-{}", ++bill);
    const Json sale = posted_sale(number);
    const std::string second = group_of("AR_PM", number);
    key += 10;
    ASSERT_TRUE(db->run_isql(ledger_pair(key, second, number + suffix, "JE", "0", 2) + "COMMIT;"));
    const std::string before = everything();
    EXPECT_EQ(refusal(post("/post_bill", as_repost(sale))),
              fmt::format("/post_bill direct handler failed: This Doc: {0} has ledger group {1}, which holds a line "
                          "of JE {0}{2}. Void/repost is blocked to protect it: move the line of JE {0}{2} out of "
                          "ledger group {1} in Ardeno-Account, then void/repost again.",
                          number, second, suffix));
    EXPECT_EQ(everything(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ClosureTakeBack,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
