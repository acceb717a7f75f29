// A close-counter kind change (a return come back as a sale) under a number
// that holds more than the return it replaces: documents of both kinds, or
// a return without its receivable or the reverse. The refusal names every
// document in its way, with its customer and amount, and says to renumber
// or delete them; the accountant doing so, the same kind change posts with
// the books right. Where the bill's record names the return, a receivable
// of the sale's kind under the number is named as one the bill's posting
// never wrote.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::as_close_counter_repost;

class KindChangeAmbiguity : public test::LayoutPostingApi {
 protected:
  // The bill first posted as a return refunded in cash.
  static Json return_of(const std::string& number) {
    Json refund = test::one_item_return(number);
    refund["sl_cs"]["description"] = "Close Counter 3";
    return refund;
  }
  // The return come back as a credit sale, naming the return's posting.
  static Json kind_change_of(const std::string& number) {
    return as_close_counter_repost(test::one_item_sale(number, "CREDIT TERM"), -122.3);
  }
  // Every row under the number and in its groups, to tell that a refusal
  // wrote nothing.
  std::string under(const std::string& number) {
    std::string text;
    for (const char* table : {"SL_CS", "AR_IV", "AR_PM", "SL_CN", "AR_CN", "AR_CF", "GL_CB"}) {
      text += rows(fmt::format("SELECT '{0}', DOCKEY, DOCNO, CODE, DOCAMT, CANCELLED FROM {0} WHERE DOCNO STARTING "
                               "WITH '{1}' ORDER BY DOCKEY",
                               table, number));
    }
    return text + rows("SELECT DOCKEY, GLTRANSID, REF1, CODE, DR, CR FROM GL_TRANS ORDER BY DOCKEY") +
           rows("SELECT TRANSNO, DOCNO, QTY FROM ST_TR ORDER BY TRANSNO") +
           rows("SELECT CODE, OUTSTANDING FROM AR_CUSTOMER ORDER BY CODE");
  }
  // The live sales, returns and receivables of the bill's customer under
  // the number.
  std::string live(const std::string& number) {
    return rows(fmt::format(
        "SELECT 'SL_CS ' || (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND CANCELLED=FALSE) || ', AR_IV ' || "
        "(SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND CODE='300-C0001' AND CANCELLED=FALSE) || ', SL_CN ' || "
        "(SELECT COUNT(*) FROM SL_CN WHERE DOCNO='{0}') || ', AR_CN ' || (SELECT COUNT(*) FROM AR_CN WHERE "
        "DOCNO='{0}') FROM RDB$DATABASE",
        number));
  }
};

// Each situation as the accountant leaves it after the return posted, the
// refusal's words after the handler's, and what the accountant does as the
// refusal says ({0} the number, {1} a key of the accountant's).
TEST_P(KindChangeAmbiguity, TheRefusalNamesWhatStandsInTheWayAndDoingWhatItSaysPosts) {
  struct Case {
    const char* name;
    std::string number;
    bool record_kept;
    std::string accountant;
    std::string refusal;
    std::string advice;
    // The advice leaves the books as the bookkeeper's checks want them.
    bool books_clean;
  };
  // An invoice of 40.00 of `customer` under the number, with its two
  // ledger lines ({2} the second line's key) and the outstanding raised.
  const auto invoice_of = [](const std::string& customer) {
    return fmt::format(
        "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) VALUES ({{1}}, "
        "'{{0}}', '{0}', {{1}}, 40, FALSE, 0, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
        "DR, CR) VALUES ({{1}}, FALSE, FALSE, {{1}}, '{{0}}', 'IV', {{1}}, 'M', '{0}', 40, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
        "DR, CR) VALUES ({{2}}, FALSE, FALSE, {{1}}, '{{0}}', 'IV', {{1}}, 'S', '500-000', 0, 40);\n"
        "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+40 WHERE CODE='{0}';\n",
        customer);
  };
  const std::string other_customers_invoice = invoice_of("M001");
  const std::string invoice_deleted = "DELETE FROM GL_TRANS WHERE GLTRANSID={1};\nDELETE FROM AR_IV WHERE DOCKEY={1};\n"
                                      "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-40 WHERE CODE='M001';\n";
  const std::string invoice_renumbered =
      "UPDATE GL_TRANS SET REF1='INV-{1}' WHERE GLTRANSID={1};\nUPDATE AR_IV SET DOCNO='INV-{1}' WHERE DOCKEY={1};\n";
  const std::string return_receivable_renumbered =
      "UPDATE GL_TRANS SET REF1='CN-{1}' WHERE GLTRANSID=(SELECT GLTRANSID FROM AR_CN WHERE DOCNO='{0}') AND "
      "REF1='{0}';\nUPDATE AR_CN SET DOCNO='CN-{1}' WHERE DOCNO='{0}';\n";
  const std::string return_renumbered = "UPDATE SL_CN SET DOCNO='CN-{1}' WHERE DOCNO='{0}';\n";
  const std::string advice = ". Nothing was written. Renumber or delete that {} in Ardeno-Account before void/repost.";
  const std::vector<Case> cases = {
      {"another customer's invoice under the number, the record naming the return", "KA-9401", true,
       other_customers_invoice,
       "This Doc: KA-9401 is the bill's sales return CN by its record, and the number also holds the receivable IV "
       "KA-9401 of customer M001, amount 40.00, which the bill's posting never wrote and a cash sale under the "
       "number would stand beside" +
           fmt::format(fmt::runtime(advice), "IV"),
       invoice_deleted, true},
      {"another customer's invoice under the number, no record", "KA-9402", false, other_customers_invoice,
       "Document number conflict: KA-9402 cannot replace ambiguous sale/refund records: the number holds the "
       "receivable IV KA-9402 of customer M001, amount 40.00" +
           fmt::format(fmt::runtime(advice), "IV"),
       invoice_renumbered, true},
      {"the customer's own invoice under the number, no record", "KA-9403", false, invoice_of("300-C0001"),
       "Document number conflict: KA-9403 cannot replace ambiguous sale/refund records: the number holds the "
       "receivable IV KA-9403 of customer 300-C0001, amount 40.00" +
           fmt::format(fmt::runtime(advice), "IV"),
       invoice_renumbered, true},
      {"the return without its receivable, no record", "KA-9404", false, return_receivable_renumbered,
       "Document number conflict: KA-9404 cannot replace ambiguous sale/refund records: the number holds the sales "
       "return CN KA-9404 of customer 300-C0001, amount 122.30" +
           fmt::format(fmt::runtime(advice), "CN"),
       return_renumbered, false},
      {"the return's receivable without the return, no record", "KA-9405", false, return_renumbered,
       "Document number conflict: KA-9405 cannot replace ambiguous sale/refund records: the number holds the "
       "receivable CN KA-9405 of customer 300-C0001, amount 122.30" +
           fmt::format(fmt::runtime(advice), "CN"),
       return_receivable_renumbered, false},
  };
  int key = 894000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key += 10;
    expect_posted(post("/post_bill", return_of(c.number)));
    if (!c.record_kept) ASSERT_NO_FATAL_FAILURE(forget_record(c.number));
    ASSERT_TRUE(db->run_isql(fmt::format(fmt::runtime(c.accountant), c.number, key, key + 1) + "COMMIT;"));
    const std::string before = under(c.number);

    const auto refused = post("/post_bill", kind_change_of(c.number));
    EXPECT_EQ(refused.first, 500);
    EXPECT_EQ(refused.second.value("error_message", ""), "/post_bill direct handler failed: " + c.refusal)
        << refused.second.dump();
    EXPECT_EQ(under(c.number), before);

    ASSERT_TRUE(db->run_isql(fmt::format(fmt::runtime(c.advice), c.number, key, key + 1) + "COMMIT;"));
    const std::vector<std::string> advised = testing::accounting_invariant_violations(db->settings());
    expect_posted(post("/post_bill", kind_change_of(c.number)));
    EXPECT_EQ(live(c.number), "SL_CS 1, AR_IV 1, SL_CN 0, AR_CN 0\n");
    // What the accountant left and the advice moved stays as it was.
    EXPECT_EQ(testing::accounting_invariant_violations(db->settings()), advised);
    if (c.books_clean) EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The bill's record names the sale it holds, and the counter's re-post of
// the sale names a return as the posting before. The accountant's credit
// note of the customer under the number is not the bill's: the sale is
// re-posted and the credit note stays as it was, with its ledger lines.
// Without the record, the credit note is named as what stands in the way.
TEST_P(KindChangeAmbiguity, WhereTheRecordNamesTheSaleAReturnsReceivableUnderTheNumberStays) {
  const std::string number = "KA-9411";
  Json sale = kind_change_of(number);
  sale.erase("repost");
  sale.erase("previousPosting");
  expect_posted(post("/post_bill", sale));
  ASSERT_TRUE(db->run_isql(fmt::format(
      "INSERT INTO AR_CN (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS) VALUES (894110, '{0}', "
      "'300-C0001', 894110, 10, FALSE, 0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR) VALUES (894110, FALSE, FALSE, 894110, '{0}', 'CN', 894110, 'M', '500-000', 10, 0);\n"
      "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, DR, "
      "CR) VALUES (894111, FALSE, FALSE, 894110, '{0}', 'CN', 894110, 'S', '300-C0001', 0, 10);\n"
      "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)-10 WHERE CODE='300-C0001';\nCOMMIT;",
      number)));
  const std::vector<std::string> before = testing::accounting_invariant_violations(db->settings());
  expect_posted(post("/post_bill", kind_change_of(number)));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{}' AND CANCELLED=FALSE", number)), "1\n");
  EXPECT_EQ(rows("SELECT DOCNO, CODE, DOCAMT, CANCELLED FROM AR_CN WHERE DOCKEY=894110"),
            number + "|300-C0001|10|false\n");
  EXPECT_EQ(rows("SELECT COUNT(*), SUM(DR) FROM GL_TRANS WHERE GLTRANSID=894110"), "2|10\n");
  EXPECT_EQ(testing::accounting_invariant_violations(db->settings()), before);

  // Without the record, the sale under the number is the bill's by its
  // identity: the refusal names the credit note alone, and once the
  // accountant renumbers it the sale is re-posted.
  const std::string sold = under(number);
  ASSERT_NO_FATAL_FAILURE(forget_record(number));
  const auto refused = post("/post_bill", kind_change_of(number));
  EXPECT_EQ(refused.second.value("error_message", ""),
            fmt::format("/post_bill direct handler failed: Document number conflict: {0} cannot replace ambiguous "
                        "sale/refund records: the number holds the receivable CN {0} of customer 300-C0001, amount "
                        "10.00. Nothing was written. Renumber or delete that CN in Ardeno-Account before void/repost.",
                        number))
      << refused.second.dump();
  EXPECT_EQ(under(number), sold);
  ASSERT_TRUE(db->run_isql("UPDATE GL_TRANS SET REF1='CN-894110' WHERE GLTRANSID=894110;\nUPDATE AR_CN SET "
                           "DOCNO='CN-894110' WHERE DOCKEY=894110;\nCOMMIT;"));
  const std::vector<std::string> advised = testing::accounting_invariant_violations(db->settings());
  expect_posted(post("/post_bill", kind_change_of(number)));
  EXPECT_EQ(live(number), "SL_CS 1, AR_IV 1, SL_CN 0, AR_CN 0\n");
  EXPECT_EQ(testing::accounting_invariant_violations(db->settings()), advised);
}

// Another customer's invoice under the number of a sale come back as a
// return, or of a return the books never held: not the bill's, and not in
// the return's way. The kind change posts the return, taking back the
// sale where there is one, and the invoice stays as it was with its ledger
// lines and its customer's outstanding amount; with the record and
// without.
TEST_P(KindChangeAmbiguity, AnotherCustomersInvoiceOfTheReplacedKindStays) {
  struct Case {
    const char* name;
    std::string number;
    bool sold;
    bool record_kept;
  };
  const Case cases[] = {
      {"the sale recorded", "KA-9421", true, true},
      {"the sale without its record", "KA-9422", true, false},
      {"no sale", "KA-9423", false, true},
  };
  int key = 894200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key += 10;
    Json sale = kind_change_of(c.number);
    sale.erase("repost");
    sale.erase("previousPosting");
    if (c.sold) expect_posted(post("/post_bill", sale));
    if (!c.record_kept) ASSERT_NO_FATAL_FAILURE(forget_record(c.number));
    ASSERT_TRUE(db->run_isql(fmt::format(
        "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) VALUES ({1}, "
        "'{0}', 'M001', {1}, 40, FALSE, 0, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
        "DR, CR) VALUES ({1}, FALSE, FALSE, {1}, '{0}', 'IV', {1}, 'M', 'M001', 40, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
        "DR, CR) VALUES ({2}, FALSE, FALSE, {1}, '{0}', 'IV', {1}, 'S', '500-000', 0, 40);\n"
        "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+40 WHERE CODE='M001';\nCOMMIT;",
        c.number, key, key + 1)));
    const std::string other_owes = value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='M001'");
    expect_posted(post("/post_bill", as_close_counter_repost(return_of(c.number), 122.3)));
    EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}') || '/' || (SELECT COUNT(*) "
                               "FROM SL_CN WHERE DOCNO='{0}' AND CANCELLED=FALSE) || '/' || (SELECT COUNT(*) FROM "
                               "AR_CN WHERE DOCNO='{0}' AND CANCELLED=FALSE) FROM RDB$DATABASE",
                               c.number)),
              "0/1/1\n");
    EXPECT_EQ(rows(fmt::format("SELECT TRIM(CODE), DOCAMT, CANCELLED FROM AR_IV WHERE DOCNO='{}'", c.number)),
              "M001|40|false\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*), SUM(DR) FROM GL_TRANS WHERE GLTRANSID={}", key)), "2|40\n");
    EXPECT_EQ(value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='M001'"), other_owes);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KindChangeAmbiguity,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
