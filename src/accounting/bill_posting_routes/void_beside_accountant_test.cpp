// A void beside what the accountant wrote under the bill's number: another
// customer's invoice, or an invoice of the bill's own customer. A void sent
// again after the bill was voided answers "Posted" as voided already and
// writes nothing, whatever stands beside it, also when it carries the
// sale's body of a bill the books hold as a return; a first void beside
// another customer's invoice voids the bill's own documents and leaves the
// invoice live with its ledger lines and its customer's outstanding amount.
// A void beside the bill's payment raised and applied to a new invoice
// refuses naming the knock-off and the raised amount at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::as_void;

class VoidBesideAccountant : public test::LayoutPostingApi {
 protected:
  // The accountant's invoices beside the bills break the bookkeeper's
  // checks of one receivable a sale: what is judged is that no void breaks
  // what held before it.
  void TearDown() override {}
  static Json sale_of(const std::string& number) { return test::one_item_sale(number, "CASH"); }
  // The sale come back as a return refunded in cash, naming the sale's
  // posting.
  static Json kind_change_of(const std::string& number) {
    return test::as_close_counter_repost(test::one_item_return(number), 122.3);
  }
  // An invoice of 40.00 of `customer` under the number, with its two ledger
  // lines and the customer's outstanding amount raised.
  void invoice_write(const std::string& number, const std::string& customer, int key) {
    ASSERT_TRUE(db->run_isql(fmt::format(
        "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) VALUES ({1}, '{0}', "
        "'{2}', {1}, 40, FALSE, 0, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
        "DR, CR) VALUES ({1}, FALSE, FALSE, {1}, '{0}', 'IV', {1}, 'M', '{2}', 40, 0);\n"
        "INSERT INTO GL_TRANS (DOCKEY, AUTOPOST, CANCELLED, GLTRANSID, REF1, FROMDOCTYPE, FROMKEY, TABLETYPE, CODE, "
        "DR, CR) VALUES ({3}, FALSE, FALSE, {1}, '{0}', 'IV', {1}, 'S', '500-000', 0, 40);\n"
        "UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+40 WHERE CODE='{2}';\nCOMMIT;",
        number, key, customer, key + 1)));
  }
  // Every row a posting of the bill could write or change.
  std::string books() {
    std::string text;
    for (const char* table : {"SL_CS", "SL_CSDTL", "AR_IV", "AR_IVDTL", "AR_PM", "SL_CN", "AR_CN", "AR_CF", "GL_CB",
                              "GL_CBDTL", "AR_KNOCKOFF", "SL_PT", "VONTREL_POSTING_RECORD"}) {
      text += rows(fmt::format("SELECT '{0}', T.* FROM {0} T", table));
    }
    return text + rows("SELECT DOCKEY, GLTRANSID, REF1, CODE, DR, CR FROM GL_TRANS ORDER BY DOCKEY") +
           rows("SELECT TRANSNO, DOCNO, QTY FROM ST_TR ORDER BY TRANSNO") +
           rows("SELECT CODE, OUTSTANDING FROM AR_CUSTOMER ORDER BY CODE") +
           rows("SELECT CODE, BALSQTY FROM ST_ITEM ORDER BY CODE");
  }
  // Every insert, update and delete on the rows a posting of the bill
  // could write, counted by triggers: a rewrite that leaves a row as it
  // was counts too.
  void writes_count() {
    std::string sql = "CREATE TABLE TEST_WRITES (TABLENAME VARCHAR(31));\nCOMMIT;\nSET TERM ^;\n";
    int serial = 0;
    for (const char* table : {"SL_CS", "SL_CSDTL", "AR_IV", "AR_IVDTL", "AR_PM", "AR_CF", "GL_CB", "GL_CBDTL",
                              "AR_KNOCKOFF", "GL_TRANS", "ST_TR", "VONTREL_POSTING_RECORD"}) {
      sql += fmt::format("CREATE TRIGGER TEST_WRITES_{1} FOR {0} AFTER INSERT OR UPDATE OR DELETE AS BEGIN INSERT "
                         "INTO TEST_WRITES VALUES ('{0}'); END^\n",
                         table, ++serial);
    }
    ASSERT_TRUE(db->run_isql(sql + "SET TERM ;^\nCOMMIT;"));
  }
  std::set<std::string> violations() {
    const std::vector<std::string> found = testing::accounting_invariant_violations(db->settings());
    return {found.begin(), found.end()};
  }
};

// The bill voided (as a sale, or as the return the books hold for it), the
// accountant's invoice written under its number, then the void sent again:
// answered "Posted", nothing written.
TEST_P(VoidBesideAccountant, AVoidSentAgainAfterTheBillWasVoidedWritesNothing) {
  struct Case {
    const char* name;
    std::string number;
    const char* customer;
    bool returned;
  };
  const Case cases[] = {
      {"another customer's invoice beside the voided sale", "VA-9501", "M001", false},
      {"the customer's own invoice beside the voided sale", "VA-9502", "300-C0001", false},
      {"another customer's invoice beside the voided return, the void with the sale's body", "VA-9503", "M001", true},
  };
  int key = 895000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key += 10;
    const Json sale = sale_of(c.number);
    expect_posted(post("/post_bill", sale));
    if (c.returned) expect_posted(post("/post_bill", kind_change_of(c.number)));
    expect_posted(post("/post_bill", as_void(sale)));
    invoice_write(c.number, c.customer, key);
    const std::string before = books();
    const auto again = post("/post_bill", as_void(sale));
    expect_posted(again);
    EXPECT_EQ(again.second.value("table", ""), c.returned ? "SL_CN" : "SL_CS") << again.second.dump();
    EXPECT_EQ(books(), before);
  }
}

// A void sent again of a voided bill writes nothing at all, not even a row
// rewritten as it was. Of a bill posted before the record existed, an
// invoice of its own customer and amount written under its number since:
// the void judges the bill voided only when every receivable of the bill
// is cancelled, so it refuses naming the live one, with nothing written,
// instead of answering "Posted" beside it; once the accountant deletes it,
// the void sent again answers "Posted" and writes only the record the bill
// lacked.
TEST_P(VoidBesideAccountant, AVoidSentAgainJudgesEveryReceivableAndWritesNothingOnceAllAreVoided) {
  const std::string voided = "VA-9511";
  const Json sale = sale_of(voided);
  expect_posted(post("/post_bill", sale));
  expect_posted(post("/post_bill", as_void(sale)));
  const std::string beside = "VA-9512";
  const Json second = sale_of(beside);
  expect_posted(post("/post_bill", second));
  expect_posted(post("/post_bill", as_void(second)));
  forget_record(beside);
  ASSERT_TRUE(db->run_isql(fmt::format(
      "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) VALUES (895601, "
      "'{0}', '300-C0001', 895601, 122.3, FALSE, 0, 0);\nCOMMIT;",
      beside)));
  writes_count();
  const auto writes = [&] { return rows("SELECT TABLENAME, COUNT(*) FROM TEST_WRITES GROUP BY 1"); };

  expect_posted(post("/post_bill", as_void(sale)));
  EXPECT_EQ(writes(), "");

  const auto again = post("/post_bill", as_void(second));
  EXPECT_EQ(again.first, 500) << again.second.dump();
  EXPECT_EQ(again.second.value("error_message", ""),
            fmt::format("/post_bill direct handler failed: This Doc: {0} shares its number with IV {0} of customer "
                        "300-C0001, amount 122.30. Renumber or delete that IV in Ardeno-Account before void/repost.",
                        beside));
  EXPECT_EQ(writes(), "");
  ASSERT_TRUE(db->run_isql("DELETE FROM AR_IV WHERE DOCKEY=895601;\nDELETE FROM TEST_WRITES;\nCOMMIT;"));
  // The bill posted before the record existed gains its record, naming
  // the voided sale and receivable; nothing else is written.
  expect_posted(post("/post_bill", as_void(second)));
  EXPECT_EQ(writes(), "VONTREL_POSTING_RECORD|2\n");
}

// A first void beside another customer's invoice under the number: the
// bill's sale and receivable cancelled, its payment, cash book and ledger
// lines gone; the invoice live with its lines, its customer owing as
// before; no broken invariant the books did not hold before.
TEST_P(VoidBesideAccountant, AFirstVoidBesideAnotherCustomersInvoiceVoidsOnlyTheBills) {
  const std::string number = "VA-9511";
  const Json sale = sale_of(number);
  expect_posted(post("/post_bill", sale));
  const std::string owed = value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'");
  invoice_write(number, "M001", 895100);
  const std::string other_owes = value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='M001'");
  const std::set<std::string> before = violations();
  expect_posted(post("/post_bill", as_void(sale)));
  EXPECT_EQ(rows(fmt::format("SELECT 'SL_CS', CANCELLED FROM SL_CS WHERE DOCNO='{0}' UNION ALL SELECT 'AR_IV ' || "
                             "TRIM(CODE), CANCELLED FROM AR_IV WHERE DOCNO='{0}' ORDER BY 1",
                             number)),
            "AR_IV 300-C0001|true\nAR_IV M001|false\nSL_CS|true\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCNO='{0}'", number)), "0\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}'", number)), "0\n");
  EXPECT_EQ(rows("SELECT DOCKEY, CODE, DR, CR FROM GL_TRANS WHERE GLTRANSID=895100 ORDER BY DOCKEY"),
            "895100|M001|40|0\n895101|500-000|0|40\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE REF1='{0}' AND GLTRANSID<>895100", number)), "0\n");
  EXPECT_EQ(value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='M001'"), other_owes);
  EXPECT_EQ(value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'"), owed);
  for (const std::string& violation : violations()) EXPECT_TRUE(before.contains(violation)) << violation;
}

// The accountant play's seed 3131 (AsShipped), shortened to five steps: a
// cash sale posted (its record written), then the accountant raises the
// bill's payment by 20.00 with its ledger lines and applies the 20.00 to
// a new invoice of the customer's; then the void. Unapplying the
// knock-off leaves the raised amount as it is: the first refusal names
// both, with nothing written, and once both are done as it says (the
// knock-off unapplied, the payment and its lines back to their amounts,
// the invoice left), the void posts with the books right.
TEST_P(VoidBesideAccountant, AVoidBesideARaisedPaymentAppliedElsewhereNamesEveryChangeAtOnce) {
  const std::string number = "VA-9521";
  const int key = 895200;
  const Json sale = test::cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string payment = value(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
  const std::string lines = fmt::format("GLTRANSID=(SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={0}) AND REF1='{1}'",
                                        payment, number);
  ASSERT_TRUE(db->run_isql(
      fmt::format("INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) "
                  "VALUES ({0}, 'INV-X{0}', '300-C0001', {0}, 100, FALSE, 0, 20);\n",
                  key) +
      test::ledger_pair(key, std::to_string(key), fmt::format("INV-X{}", key), "IV", std::to_string(key), 100,
                        "300-C0001", "500-000") +
      fmt::format("UPDATE GL_TRANS SET DR=DR+20 WHERE DR>0 AND {2};\nUPDATE GL_TRANS SET CR=CR+20 WHERE CR>0 AND "
                  "{2};\nUPDATE AR_PM SET DOCAMT=DOCAMT+20 WHERE DOCKEY={1};\n"
                  "INSERT INTO AR_KNOCKOFF (DOCKEY, FROMDOCTYPE, TODOCTYPE, FROMDOCKEY, TODOCKEY, KOAMT, LOCALKOAMT) "
                  "VALUES ({0}, 'PM', 'IV', {1}, {0}, 20, 20);\n"
                  "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+80 WHERE CODE='300-C0001';\nCOMMIT;",
                  key, payment, lines)));
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  const std::string before = books();
  const auto refused = post("/post_bill", as_void(sale));
  EXPECT_EQ(refused.first, 500) << refused.second.dump();
  EXPECT_EQ(refused.second.value("error_message", ""),
            fmt::format("/post_bill direct handler failed: This Doc: {0} is knocked off with IV INV-X{1}. Unapply it "
                        "before void/repost. Beside it, this bill was changed in Ardeno-Account after it was posted: "
                        "the payment PM {0} (amount 51.35, posted 31.35): undo the change or delete the payment in "
                        "Ardeno-Account | the ledger group {2} (line of account 320-000: debit 51.35, posted 31.35; "
                        "line of account 300-C0001: credit 51.35, posted 31.35): undo the change to its lines in "
                        "Ardeno-Account. Nothing was written; do each of these too, then void/repost again.",
                        number, key, value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={}", payment))));
  EXPECT_EQ(books(), before);

  // The knock-off unapplied as the accounting product does it, then the
  // payment and its lines given back their amounts; the invoice stays.
  ASSERT_TRUE(db->run_isql(
      fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+20 WHERE CODE='300-C0001';\nUPDATE AR_IV SET "
                  "PAYMENTAMT=0 WHERE DOCKEY={0};\nDELETE FROM AR_KNOCKOFF WHERE DOCKEY={0};\n"
                  "UPDATE GL_TRANS SET DR=DR-20 WHERE DR>0 AND {2};\nUPDATE GL_TRANS SET CR=CR-20 WHERE CR>0 AND "
                  "{2};\nUPDATE AR_PM SET DOCAMT=DOCAMT-20 WHERE DOCKEY={1};\nCOMMIT;",
                  key, payment, lines)));
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  expect_posted(post("/post_bill", as_void(sale)));
  EXPECT_EQ(rows(fmt::format("SELECT CANCELLED FROM SL_CS WHERE DOCNO='{0}'", number)), "true\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_PM WHERE DOCNO='{0}'", number)), "0\n");
  EXPECT_EQ(rows(fmt::format("SELECT DOCAMT, PAYMENTAMT, CANCELLED FROM AR_IV WHERE DOCKEY={}", key)), "100|0|false\n");
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={}", key)), "2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A sale of 122.30 posted, then its void sent with a body the counter
// changed meanwhile (another amount): the books hold the bill its record
// names, and a void cancels that one whatever body comes with it, where a
// new document number would be no advice at all. Voided, the books right.
// A bill without a record keeps the number's protection: its header is
// judged by the body, and refused with nothing written.
TEST_P(VoidBesideAccountant, AVoidWithAChangedBodyCancelsTheBillItsRecordNames) {
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "recorded" : "no record");
    const std::string number = recorded ? "CS-8860" : "CS-8861";
    expect_posted(post("/post_bill", sale_of(number)));
    if (!recorded) forget_record(number);
    const Json changed = as_void(test::bill_body(number, Json::array({test::bill_line("A100", 1, 37.35)}),
                                                 Json::array({test::bill_payment("CASH", "", 37.35)})));
    if (!recorded) {
      const std::string before = books();
      const auto answer = post("/post_bill", changed);
      EXPECT_EQ(answer.first, 500) << answer.second.dump();
      EXPECT_NE(answer.second.value("error_message", "").find("Document number conflict: " + number), std::string::npos)
          << answer.second.dump();
      EXPECT_EQ(books(), before);
      continue;
    }
    expect_posted(post("/post_bill", changed));
    EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND CANCELLED=TRUE), (SELECT "
                               "COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND CANCELLED=TRUE), (SELECT COUNT(*) FROM AR_PM "
                               "WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}') FROM RDB$DATABASE",
                               number)),
              "1|1|0|0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VoidBesideAccountant,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
