// A bill posted before the posting kept its record (its record emptied
// here) is taken back by the closure and by what its documents say of each
// other: the posting writes every document and ledger line of a bill at one
// date and one customer, live, and cancels them only in a void's own shape.
// A document the accountant cancelled, or a date the accountant moved,
// refuses the re-post with the texts a recorded bill's refusal gives, with
// nothing written, and the re-post goes through once the change is undone.
// A voided bill re-posted, and a re-post carrying a date or customer the
// counter changed, go through as before.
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

class UnrecordedTakeBack : public test::LayoutPostingApi {
 protected:
  // The bill posted, then its record emptied: as one posted before the
  // record existed.
  void post_unrecorded(const Json& bill) {
    expect_posted(post("/post_bill", bill));
    forget_record(bill["billNo"].get<std::string>());
  }
  // The counter's re-post (or void) of a cash sale of 23.90 under
  // `number`, naming a previous posting of 10.45.
  static Json naming_a_posting_of_10_45(const std::string& number, bool voiding) {
    const Json bill = as_close_counter_repost(
        bill_body(number, Json::array({bill_line("A100", 1, 23.9)}), Json::array({bill_payment("CASH", "", 23.9)})),
        10.45);
    return voiding ? as_void(bill) : bill;
  }
  // The accountant's receivable of 40.00 of the bill's customer under
  // `number`, with its two ledger lines and the outstanding amount raised.
  void accountants_receivable(const std::string& number, int key) {
    ASSERT_TRUE(db->run_isql(fmt::format(
        "INSERT INTO AR_IV (DOCKEY, DOCNO, CODE, GLTRANSID, DOCAMT, CANCELLED, STATUS, PAYMENTAMT) VALUES ({0}, "
        "'{1}', '300-C0001', {0}, 40, FALSE, 0, 0);\n{2}UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+40 "
        "WHERE CODE='300-C0001';\nCOMMIT;",
        key, number,
        test::ledger_pair(key, std::to_string(key), number, "IV", std::to_string(key), 40, "300-C0001", "500-000"))));
  }
  // A receivable (`which`: its key, or a query of it) deleted as the
  // accounting product deletes it: its knock-offs and ledger lines with it,
  // the customer's outstanding amount lowered by what was left of it.
  void receivable_delete(const std::string& which) {
    ASSERT_TRUE(db->run_isql(fmt::format(
        "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-(SELECT DOCAMT FROM AR_IV WHERE DOCKEY={0})+(SELECT "
        "COALESCE(SUM(KOAMT),0) FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0}) WHERE CODE='300-C0001';\n"
        "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={0};\nDELETE FROM GL_TRANS WHERE "
        "GLTRANSID=(SELECT GLTRANSID FROM AR_IV WHERE DOCKEY={0});\nDELETE FROM AR_IV WHERE DOCKEY={0};\nCOMMIT;",
        which)));
  }
  std::string everything() { return bill_posting::test::whole_dump(*connection); }
  std::string refusal(const std::pair<int, Json>& answer) {
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    return answer.second.value("error_message", "");
  }
  std::string filled(const std::string& form, const std::string& number) {
    return fmt::format(fmt::runtime(form), number,
                       value(fmt::format("SELECT GLTRANSID FROM AR_IV WHERE DOCNO='{}'", number)));
  }
  // Documents, ledger groups and the receivables' sum under `number`.
  std::string under_number(const std::string& number) {
    return rows(fmt::format(
        "SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}'), "
        "(SELECT COUNT(*) FROM AR_PM WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}'), "
        "(SELECT COUNT(DISTINCT GLTRANSID) FROM GL_TRANS WHERE REF1='{0}') FROM RDB$DATABASE",
        number));
  }
};

// Each change the accountant made to a bill without a record: the re-post
// (and, where the change is not a cancel, which a void takes as it is, the
// void) refuses naming every document it changed, with what was posted and
// what clears it, nothing written; once the change is undone the re-post
// goes through with one set and the books right.
TEST_P(UnrecordedTakeBack, AnAccountantsChangeRefusesUntilItIsUndone) {
  struct Case {
    const char* name;
    std::string number;
    bool cash_sale;
    bool voids_too;  // the void refuses as well
    // {0} the bill's number, {1} its receivable's ledger group G
    const char* change;
    const char* undo;
    std::vector<const char*> named;
  };
  const Case cases[] = {
      {"credit bill's receivable cancelled, its outstanding taken off",
       "KG-9101",
       false,
       false,
       "UPDATE AR_IV SET CANCELLED=TRUE WHERE DOCNO='{0}';\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-122.3 "
       "WHERE CODE='300-C0001';\n",
       "UPDATE AR_IV SET CANCELLED=FALSE WHERE DOCNO='{0}';\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+122.3 "
       "WHERE CODE='300-C0001';\n",
       {"This Doc: {0} was changed in Ardeno-Account after it was posted: the receivable IV {0} (cancelled TRUE, "
        "posted FALSE): undo the change or delete the receivable in Ardeno-Account. Nothing was written"}},
      {"paid cash sale cancelled with its status",
       "KG-9102",
       true,
       false,
       "UPDATE AR_IV SET CANCELLED=TRUE WHERE DOCNO='{0}';\nUPDATE SL_CS SET CANCELLED=TRUE, STATUS=1 WHERE "
       "DOCNO='{0}';\n",
       "UPDATE AR_IV SET CANCELLED=FALSE WHERE DOCNO='{0}';\nUPDATE SL_CS SET CANCELLED=FALSE, STATUS=0 WHERE "
       "DOCNO='{0}';\n",
       {"the cash sale CS {0} (cancelled TRUE, posted FALSE; status 1, posted 0): undo the change or delete the cash "
        "sale in Ardeno-Account",
        "the receivable IV {0} (cancelled TRUE, posted FALSE)"}},
      {"cash sale cancelled by its status alone",
       "KG-9103",
       true,
       false,
       "UPDATE SL_CS SET STATUS=-10 WHERE DOCNO='{0}';\n",
       "UPDATE SL_CS SET STATUS=0 WHERE DOCNO='{0}';\n",
       {"the cash sale CS {0} (status -10, posted 0)"}},
      {"receivable's ledger group moved to the next month",
       "KG-9104",
       true,
       true,
       "UPDATE GL_TRANS SET DOCDATE=DATEADD(1 MONTH TO DOCDATE) WHERE GLTRANSID={1};\n",
       "UPDATE GL_TRANS SET DOCDATE=DATEADD(-1 MONTH TO DOCDATE) WHERE GLTRANSID={1};\n",
       {"the ledger group {1} (line of account", "date 2024-07-01, posted 2024-06-01",
        "undo the change to its lines in Ardeno-Account"}},
      {"payment group's posting date moved",
       "KG-9105",
       true,
       true,
       "UPDATE GL_TRANS SET POSTDATE='2024-06-05' WHERE GLTRANSID={1} + 1;\n",
       "UPDATE GL_TRANS SET POSTDATE='2024-06-01' WHERE GLTRANSID={1} + 1;\n",
       {"(line of account", "posting date 2024-06-05, posted 2024-06-01"}},
      // Cancelled whole as the void leaves a bill but for its status: no
      // void of the posting's made it.
      {"credit bill cancelled whole without the void's status, its ledger group deleted",
       "KG-9107",
       false,
       false,
       "UPDATE SL_CS SET CANCELLED=TRUE WHERE DOCNO='{0}';\nUPDATE AR_IV SET CANCELLED=TRUE WHERE DOCNO='{0}';\n"
       "DELETE FROM GL_TRANS WHERE GLTRANSID={1};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-122.3 WHERE "
       "CODE='300-C0001';\n",
       "UPDATE SL_CS SET CANCELLED=FALSE WHERE DOCNO='{0}';\nUPDATE AR_IV SET CANCELLED=FALSE WHERE DOCNO='{0}';\n"
       "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+122.3 WHERE CODE='300-C0001';\n",
       {"the cash sale CS {0} (cancelled TRUE, posted FALSE)", "the receivable IV {0} (cancelled TRUE, posted FALSE)"}},
      {"credit bill's receivable dated otherwise",
       "KG-9106",
       false,
       true,
       "UPDATE AR_IV SET DOCDATE='2024-06-03' WHERE DOCNO='{0}';\n",
       "UPDATE AR_IV SET DOCDATE='2024-06-01' WHERE DOCNO='{0}';\n",
       {"the receivable IV {0} (date 2024-06-03, posted 2024-06-01): undo the change or delete the receivable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json bill = c.cash_sale ? cash_sale(c.number) : one_item_sale(c.number, "CREDIT TERM");
    post_unrecorded(bill);
    const std::string outstanding = value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'");
    const std::string posted = under_number(c.number);
    ASSERT_TRUE(db->run_isql(filled(c.change, c.number) + "COMMIT;"));
    const std::string before = everything();
    std::vector<std::pair<const char*, Json>> bodies = {{"re-post", as_repost(bill)}};
    if (c.voids_too) bodies.emplace_back("void", as_void(bill));
    for (const auto& [name, body] : bodies) {
      SCOPED_TRACE(name);
      const std::string text = refusal(post("/post_bill", body));
      for (const char* part : c.named) {
        EXPECT_NE(text.find(filled(part, c.number)), std::string::npos) << filled(part, c.number) << "\n" << text;
      }
      EXPECT_EQ(everything(), before);
    }
    ASSERT_TRUE(db->run_isql(filled(c.undo, c.number) + "COMMIT;"));
    expect_posted(post("/post_bill", as_repost(bill)));
    EXPECT_EQ(under_number(c.number), posted);
    EXPECT_EQ(value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'"), outstanding);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The bill's earlier posting named by the request's previous-posting
// identity: the accountant moved the whole sale but its header (every
// other document and ledger line) to another date, so most of its
// documents agree with each other and differ from the identity; the kind
// change refuses naming those, not the header, nothing written, and goes
// through once the dates are back.
TEST_P(UnrecordedTakeBack, AKindChangeJudgesTheDocumentsByThePreviousPostingsIdentity) {
  const std::string number = "KG-9111";
  post_unrecorded(cash_sale(number));
  const auto dated = [&](const char* date) {
    return fmt::format("UPDATE AR_IV SET DOCDATE='{1}' WHERE DOCNO='{0}';\nUPDATE AR_PM SET DOCDATE='{1}' WHERE "
                       "DOCNO='{0}';\nUPDATE GL_CB SET DOCDATE='{1}' WHERE DOCNO='{0}';\nUPDATE GL_TRANS SET "
                       "DOCDATE='{1}', POSTDATE='{1}' WHERE REF1='{0}';\nCOMMIT;",
                       number, date);
  };
  ASSERT_TRUE(db->run_isql(dated("2024-06-09")));
  const Json refund = as_close_counter_repost(
      bill_body(number, Json::array({bill_line("A100", -1, 10.45)}), Json::array({bill_payment("CASH", "", -10.45)})),
      31.35);
  const std::string before = everything();
  const std::string text = refusal(post("/post_bill", refund));
  for (const std::string& part : {fmt::format("the receivable IV {} (date 2024-06-09, posted 2024-06-01)", number),
                                  fmt::format("the payment PM {} (date 2024-06-09, posted 2024-06-01)", number),
                                  fmt::format("the cash book {} (date 2024-06-09, posted 2024-06-01)", number),
                                  std::string("date 2024-06-09, posted 2024-06-01, posting date 2024-06-09, posted "
                                              "2024-06-01")}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("the cash sale CS"), std::string::npos) << text;
  EXPECT_EQ(everything(), before);
  ASSERT_TRUE(db->run_isql(dated("2024-06-01")));
  expect_posted(post("/post_bill", refund));
  EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM SL_CN "
                             "WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM AR_PM WHERE DOCNO='{0}'), (SELECT COUNT(*) "
                             "FROM AR_CF WHERE DOCNO='{0}') FROM RDB$DATABASE",
                             number)),
            "0|1|0|1\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// What goes through as before: a voided bill re-posted (its header and
// receivable cancelled in the void's own shape), and re-posts that carry a
// date or a customer the counter changed beside the earlier posting's
// identity, judged never against the request but by the documents.
TEST_P(UnrecordedTakeBack, AVoidedBillAndACounterChangedRepostGoThrough) {
  struct Case {
    const char* name;
    std::string number;
    bool voided_first;
    const char* date;
    const char* customer;
  };
  const Case cases[] = {
      {"voided bill re-posted", "KG-9121", true, "2024-06-01", "300-C0001"},
      {"date changed at the counter", "KG-9122", false, "2024-06-04", "300-C0001"},
      {"customer changed at the counter", "KG-9123", false, "2024-06-01", "M001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json sale = cash_sale(c.number);
    expect_posted(post("/post_bill", sale));
    if (c.voided_first) {
      expect_posted(post("/post_bill", as_void(sale)));
      EXPECT_EQ(rows(fmt::format("SELECT CANCELLED, STATUS FROM AR_IV WHERE DOCNO='{}'", c.number)), "true|-10\n");
    }
    forget_record(c.number);
    Json again = as_repost(sale);
    again["sl_cs"]["docdate"] = c.date;
    again["sl_cs"]["code"] = c.customer;
    if (!c.voided_first) again = as_close_counter_repost(again, 31.35);
    expect_posted(post("/post_bill", again));
    EXPECT_EQ(under_number(c.number), "1|1|1|1|2\n");
    EXPECT_EQ(
        rows(fmt::format("SELECT CAST(DOCDATE AS VARCHAR(10)), CODE, CANCELLED FROM AR_IV WHERE DOCNO='{}'", c.number)),
        fmt::format("{}|{}|false\n", c.date, c.customer));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// Without the previous posting's identity, the date the earlier posting
// wrote is what most of the bill's documents and ledger groups hold, a
// group voting only while its lines agree: the receivable moved to an
// earlier date and its group's lines to two dates of their own leave the
// header's date against the receivable's, and the header's holds. The
// re-post refuses naming the receivable and the lines, never the header.
TEST_P(UnrecordedTakeBack, ALedgerGroupWhoseLinesDisagreeHasNoVoteOnTheBillsDate) {
  const std::string number = "KG-9131";
  const Json bill = one_item_sale(number, "CREDIT TERM");
  post_unrecorded(bill);
  ASSERT_TRUE(db->run_isql(
      filled("UPDATE AR_IV SET DOCDATE='2024-05-20' WHERE DOCNO='{0}';\nUPDATE GL_TRANS SET DOCDATE='2024-05-20' WHERE "
             "GLTRANSID={1} AND TABLETYPE='M';\nUPDATE GL_TRANS SET DOCDATE='2024-06-10' WHERE GLTRANSID={1} AND "
             "TABLETYPE='S';\nCOMMIT;",
             number)));
  const std::string before = everything();
  const std::string text = refusal(post("/post_bill", as_repost(bill)));
  for (const std::string& part :
       {fmt::format("the receivable IV {} (date 2024-05-20, posted 2024-06-01)", number),
        std::string("date 2024-05-20, posted 2024-06-01"), std::string("date 2024-06-10, posted 2024-06-01")}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("the cash sale CS"), std::string::npos) << text;
  EXPECT_EQ(everything(), before);
}

// A stock movement of a sales return that holds the sale's header key (each
// document table draws its keys from a generator of its own): the sale's
// re-post and void, taking its movements back by its header's key, leave
// the return's movement and the balance it gave.
TEST_P(UnrecordedTakeBack, AReturnsMovementUnderTheSalesKeyStays) {
  for (const bool voiding : {false, true}) {
    SCOPED_TRACE(voiding ? "void" : "re-post");
    const std::string number = voiding ? "KG-9142" : "KG-9141";
    const Json sale = cash_sale(number);
    post_unrecorded(sale);
    const std::string key = value(fmt::format("SELECT DOCKEY FROM SL_CS WHERE DOCNO='{}'", number));
    ASSERT_TRUE(db->run_isql(fmt::format(
        "INSERT INTO ST_TR (TRANSNO, DOCTYPE, DOCKEY, DTLKEY, ITEMCODE, QTY, LOCATION, DOCNO) VALUES (NEXT VALUE FOR "
        "ST_TR, 'CN', {0}, 1, 'A100', 2, '----', 'CN-{0}');\nUPDATE ST_ITEM SET BALSQTY=BALSQTY+2 WHERE "
        "CODE='A100';\nCOMMIT;",
        key)));
    const std::string returned =
        rows(fmt::format("SELECT TRANSNO, QTY FROM ST_TR WHERE DOCTYPE='CN' AND DOCKEY={}", key));
    const std::string balance = value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'");
    expect_posted(post("/post_bill", voiding ? as_void(sale) : as_repost(sale)));
    EXPECT_EQ(rows(fmt::format("SELECT TRANSNO, QTY FROM ST_TR WHERE DOCTYPE='CN' AND DOCKEY={}", key)), returned);
    // The void gives the sale's 3 back; the re-post takes them back and
    // moves them again.
    EXPECT_EQ(std::stod(value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'")),
              std::stod(balance) + (voiding ? 3 : 0));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant's receivable of the bill's customer under the number of a
// bill the books never held (its two ledger lines written, the outstanding
// raised), then the counter's re-post or void of that number naming a
// previous posting of 10.45: the receivable of 40.00 was never that
// posting's. Refused naming it, nothing written; once it carries a number
// of its own, the re-post posts the bill beside it, the receivable kept.
TEST_P(UnrecordedTakeBack, AnAccountantsReceivableTheBillsPostingNeverWroteRefuses) {
  for (const bool voiding : {false, true}) {
    SCOPED_TRACE(voiding ? "void" : "re-post");
    const std::string number = voiding ? "CS-P0-5" : "CS-P0-4";
    const int key = voiding ? 880561 : 880551;
    accountants_receivable(number, key);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    const Json bill = naming_a_posting_of_10_45(number, voiding);
    const std::string before = everything();
    const std::string text = refusal(post("/post_bill", bill));
    EXPECT_NE(text.find(fmt::format("This Doc: {0} shares its number with IV {0} of customer 300-C0001, amount 40.00, "
                                    "which the bill's posting of 10.45 never wrote. Nothing was written.",
                                    number)),
              std::string::npos)
        << text;
    EXPECT_EQ(everything(), before);

    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE AR_IV SET DOCNO='INV-{0}' WHERE DOCKEY={1};\nUPDATE GL_TRANS SET "
                                         "REF1='INV-{0}' WHERE GLTRANSID={1};\nCOMMIT;",
                                         number, key)));
    expect_posted(post("/post_bill", bill));
    EXPECT_EQ(rows(fmt::format("SELECT DOCAMT, CANCELLED FROM AR_IV WHERE DOCKEY={}", key)), "40|false\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={}", key)), "2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A credit bill of 10.45 posted before the record, then the accountant's
// receipt of the customer under the bill's number (its cash book and two
// ledger lines written, applied to nothing), then the counter's re-post or
// void naming the posting of 10.45: a posting of 10.45 shares out at most
// 10.45 between its payments, so the receipt of 40.00 and its cash book
// were never that posting's. Refused naming both, nothing written; once they
// carry a number of their own, the re-post posts the bill beside them,
// both kept.
TEST_P(UnrecordedTakeBack, AnAccountantsReceiptTheBillsPostingNeverWroteRefuses) {
  for (const bool voiding : {false, true}) {
    SCOPED_TRACE(voiding ? "void" : "re-post");
    const std::string number = voiding ? "CS-P1-5" : "CS-P1-4";
    const int key = voiding ? 880661 : 880651;
    expect_posted(post("/post_bill", bill_body(number, Json::array({bill_line("A100", 1, 10.45)}),
                                               Json::array({bill_payment("CREDIT TERM", "", 10.45)}))));
    forget_record(number);
    ASSERT_TRUE(db->run_isql(
        fmt::format("INSERT INTO AR_PM (DOCKEY, DOCNO, DOCDATE, CODE, JOURNAL, GLTRANSID, DOCAMT, CANCELLED, STATUS) "
                    "VALUES ({0}, '{1}', '2024-06-01', '300-C0001', 'CASH', {0}, 40, FALSE, 0);\n"
                    "INSERT INTO GL_CB (DOCKEY, DOCNO, DOCTYPE, GLTRANSID, DOCAMT, FROMDOCTYPE) VALUES ({0}, '{1}', "
                    "'OR', {0}, 40, 'PM');\n",
                    key, number) +
        test::ledger_pair(key, std::to_string(key), number, "OR", std::to_string(key), 40, "320-000", "300-C0001") +
        "COMMIT;"));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    const Json bill = naming_a_posting_of_10_45(number, voiding);
    const std::string before = everything();
    const std::string text = refusal(post("/post_bill", bill));
    EXPECT_NE(text.find(fmt::format("This Doc: {0} shares its numbers with the payment PM {0}, amount 40.00 and the "
                                    "cash book {0}, amount 40.00, which the bill's posting of 10.45 never wrote: its "
                                    "payments share out 10.45 at most. Nothing was written. Renumber or delete them "
                                    "in Ardeno-Account before void/repost.",
                                    number)),
              std::string::npos)
        << text;
    EXPECT_EQ(everything(), before);

    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE AR_PM SET DOCNO='OR-{0}' WHERE DOCKEY={1};\nUPDATE GL_CB SET "
                                         "DOCNO='OR-{0}' WHERE DOCKEY={1};\nUPDATE GL_TRANS SET REF1='OR-{0}' WHERE "
                                         "GLTRANSID={1};\nCOMMIT;",
                                         number, key)));
    expect_posted(post("/post_bill", bill));
    EXPECT_EQ(rows(fmt::format("SELECT P.DOCAMT, C.DOCAMT FROM AR_PM P JOIN GL_CB C ON C.DOCKEY=P.DOCKEY WHERE "
                               "P.DOCKEY={}",
                               key)),
              "40|40\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={}", key)), "2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant play's seed 7007 (AsShipped), shortened to five steps: a
// sale of 10.45 by card posted (its record written), then the accountant
// writes a receivable of 40.00 of the bill's own customer under its number
// with its two ledger lines, deletes the sale's header, and deletes the
// bill's own receivable as the accounting product does; then the counter's
// re-post (or void) naming the posting of 10.45 (the play's was a credit
// bill of 20.90; a cash sale of 23.90 does the same). The record names the
// bill's receivable, not the accountant's: refused naming it, nothing
// written; once the accountant deletes it as the advice says, the bill
// posts with the books right.
TEST_P(UnrecordedTakeBack, AnAccountantsReceivableBesideARecordWhoseDocumentsWentRefuses) {
  for (const bool voiding : {false, true}) {
    SCOPED_TRACE(voiding ? "void" : "re-post");
    const std::string number = voiding ? "CS-P0-45" : "CS-P0-44";
    const int key = voiding ? 907670 : 907660;
    expect_posted(post("/post_bill", bill_body(number, Json::array({bill_line("A100", 1, 10.45)}),
                                               Json::array({bill_payment("VISA", "310-001", 10.45)}))));
    accountants_receivable(number, key);
    // The sale's header deleted, then the bill's receivable.
    ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM SL_CS WHERE DOCNO='{}';\nCOMMIT;", number)));
    receivable_delete(fmt::format("(SELECT DOCKEY FROM AR_IV WHERE DOCNO='{}' AND DOCKEY<>{})", number, key));
    const Json bill = naming_a_posting_of_10_45(number, voiding);
    const std::string before = everything();
    const std::string text = refusal(post("/post_bill", bill));
    EXPECT_NE(
        text.find(fmt::format("This Doc: {0} shares its number with IV {0} of customer 300-C0001, amount 40.00, "
                              "which the bill's posting never wrote: its record does not name it. Nothing was "
                              "written. Renumber or delete that IV in Ardeno-Account, and delete the payment "
                              "PM {0}, the cash book {0} of this bill, whose sale and receivable are gone, before "
                              "void/repost.",
                              number)),
        std::string::npos)
        << text;
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(rows(fmt::format("SELECT DOCAMT, CODE, CANCELLED FROM AR_IV WHERE DOCKEY={}", key)),
              "40|300-C0001|false\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID={}", key)), "2\n");

    // The advice followed: the receivable deleted, then the bill's payment
    // and cash book as the accounting product deletes them.
    receivable_delete(std::to_string(key));
    const std::string payment = value(fmt::format("SELECT DOCKEY FROM AR_PM WHERE DOCNO='{}'", number));
    ASSERT_TRUE(db->run_isql(fmt::format(
        "DELETE FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={0};\nDELETE FROM GL_TRANS WHERE "
        "GLTRANSID=(SELECT GLTRANSID FROM AR_PM WHERE DOCKEY={0});\nDELETE FROM GL_CBDTL WHERE DOCKEY IN (SELECT DOCKEY "
        "FROM GL_CB WHERE DOCNO='{1}');\nDELETE FROM GL_CB WHERE DOCNO='{1}';\nDELETE FROM AR_PM WHERE DOCKEY={0};\n"
        "COMMIT;",
        payment, number)));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    expect_posted(post("/post_bill", bill));
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_IV WHERE DOCKEY={}", key)), "0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant play's seed 4242, shortened to four steps: a credit bill
// of 20.90 posted (its record written); the accountant deletes the bill's
// receivable as the accounting product does, and writes a receivable of
// 40.00 of the bill's own customer under its number; then the counter's
// re-post naming the posting of 20.90. The sale still stands, so the
// closure would judge the new receivable as the bill's, changed from 20.90
// to 40.00; the record names the deleted one's key, not this one's:
// refused naming it as a receivable the posting never wrote, nothing
// written; once the accountant deletes it as the advice says, the bill
// posts with the books right.
TEST_P(UnrecordedTakeBack, AnAccountantsReceivableInPlaceOfTheBillsDeletedOneRefuses) {
  const std::string number = "CS-P0-14";
  const int key = 907680;
  const Json posted = bill_body(number, Json::array({bill_line("A100", 2, 10.45)}),
                                Json::array({bill_payment("CREDIT TERM", "", 20.9)}));
  expect_posted(post("/post_bill", posted));
  receivable_delete(fmt::format("(SELECT DOCKEY FROM AR_IV WHERE DOCNO='{}')", number));
  accountants_receivable(number, key);
  const Json bill = as_close_counter_repost(posted, 20.9);
  const std::string before = everything();
  const std::string text = refusal(post("/post_bill", bill));
  EXPECT_EQ(text, fmt::format("/post_bill direct handler failed: This Doc: {0} shares its number with IV {0} of "
                              "customer 300-C0001, amount 40.00, which the bill's posting never wrote: its record "
                              "does not name it. Nothing was written. Renumber or delete that IV in Ardeno-Account "
                              "before void/repost.",
                              number));
  EXPECT_EQ(everything(), before);

  receivable_delete(std::to_string(key));
  expect_posted(post("/post_bill", bill));
  EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_IV WHERE DOCKEY={}", key)), "0\n");
  EXPECT_EQ(rows(fmt::format("SELECT DOCAMT FROM AR_IV WHERE DOCNO='{}'", number)), "20.9\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A void of a recorded bill of 20.90 whose sale or receivable the
// accountant deleted, or whose receivable the accountant replaced by one
// of its own (the sale deleted, or standing): a void cancels the sale with
// its receivable where they stand, and a new document number (what a
// first posting over half a posting needs) is no advice for a void.
// Refused with nothing written, naming what stands: the accountant's
// receivable, to be renumbered or deleted in Ardeno-Account (and, with the
// sale standing alone once it goes, the counter's re-post after); else
// what the counter does, a re-post that takes back what stands and posts
// the bill whole, which the void then cancels. Each sent plainly and as
// the counter's close sends it; the advice followed, the void goes
// through with the books right.
TEST_P(UnrecordedTakeBack, AVoidOfHalfAPostingNamesWhatLetsItThrough) {
  enum class Gone { sale, receivable, replaced, receivable_replaced };
  struct Case {
    const char* name;
    Gone gone;
    bool close_counter;
  };
  const Case cases[] = {{"sale deleted", Gone::sale, false},
                        {"sale deleted, the close's void", Gone::sale, true},
                        {"receivable deleted", Gone::receivable, false},
                        {"receivable deleted, the close's void", Gone::receivable, true},
                        {"sale deleted, receivable replaced", Gone::replaced, false},
                        {"sale deleted, receivable replaced, the close's void", Gone::replaced, true},
                        {"receivable replaced", Gone::receivable_replaced, false},
                        {"receivable replaced, the close's void", Gone::receivable_replaced, true}};
  int bill = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string number = fmt::format("CS-P4-{}", ++bill);
    const int key = 907700 + bill * 10;
    const Json posted = bill_body(number, Json::array({bill_line("A100", 2, 10.45)}),
                                  Json::array({bill_payment("CREDIT TERM", "", 20.9)}));
    expect_posted(post("/post_bill", posted));
    if (c.gone == Gone::sale || c.gone == Gone::replaced) {
      ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM SL_CS WHERE DOCNO='{}';\nCOMMIT;", number)));
    }
    if (c.gone != Gone::sale) receivable_delete(fmt::format("(SELECT DOCKEY FROM AR_IV WHERE DOCNO='{}')", number));
    const bool replaced = c.gone == Gone::replaced || c.gone == Gone::receivable_replaced;
    if (replaced) accountants_receivable(number, key);
    const Json again = c.close_counter ? as_close_counter_repost(posted, 20.9) : as_repost(posted);
    const Json voided = as_void(c.close_counter ? again : posted);
    const std::string before = everything();
    const std::string text = refusal(post("/post_bill", voided));
    const std::string then = fmt::format(
        " Then, as the number holds the cash sale CS {} without its receivable: Re-Post the bill at the counter, which "
        "takes back what stands and posts the bill whole, then void it again.",
        number);
    EXPECT_EQ(text,
              replaced
                  ? fmt::format("/post_bill direct handler failed: This Doc: {0} shares its number with IV {0} of "
                                "customer 300-C0001, amount 40.00, which the bill's posting never wrote: its record "
                                "does not name it. Nothing was written. Renumber or delete that IV in Ardeno-Account "
                                "before void/repost.{1}",
                                number, c.gone == Gone::receivable_replaced ? then : "")
                  : fmt::format("/post_bill direct handler failed: This Doc: {0}: the number holds the {1} {0} "
                                "without its {2}, and a void cancels the two together. Nothing was written. Re-Post "
                                "the bill at the counter, which takes back what stands and posts the bill whole, "
                                "then void it again.",
                                number, c.gone == Gone::sale ? "receivable IV" : "cash sale CS",
                                c.gone == Gone::sale ? "cash sale" : "receivable"));
    EXPECT_EQ(everything(), before);

    if (replaced) receivable_delete(std::to_string(key));
    if (c.gone != Gone::replaced) expect_posted(post("/post_bill", again));
    expect_posted(post("/post_bill", voided));
    EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND CANCELLED=TRUE), (SELECT "
                               "COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND CANCELLED=TRUE), (SELECT COUNT(*) FROM AR_IV "
                               "WHERE DOCNO='{0}' AND CANCELLED=FALSE) FROM RDB$DATABASE",
                               number)),
              "1|1|0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant play's seed 708019 (AsShipped): a sale posted (its
// record written), the accountant gives its sale, its receivable and their
// ledger lines the number in small letters, then writes a receivable of
// 40.00 of the bill's own customer under the bill's number. The record's
// refusal of the renumbered documents names that receivable beside them:
// followed without it, the operation sent again met its refusal next.
// Every part of the advice followed, the bill posts with the books right.
TEST_P(UnrecordedTakeBack, AnAccountantsReceivableBesideRenumberedRecordedDocumentsIsNamedWithThem) {
  for (const bool voiding : {false, true}) {
    SCOPED_TRACE(voiding ? "void" : "re-post");
    const std::string number = voiding ? "CS-P0-47" : "CS-P0-46";
    const std::string lower = voiding ? "cs-p0-47" : "cs-p0-46";
    const int key = voiding ? 907700 : 907690;
    expect_posted(post("/post_bill", bill_body(number, Json::array({bill_line("A100", 1, 10.45)}),
                                               Json::array({bill_payment("VISA", "310-001", 10.45)}))));
    ASSERT_TRUE(db->run_isql(
        fmt::format("UPDATE SL_CS SET DOCNO='{1}' WHERE DOCNO='{0}';\nUPDATE AR_IV SET DOCNO='{1}' WHERE DOCNO='{0}';\n"
                    "UPDATE GL_TRANS SET REF1='{1}' WHERE REF1='{0}';\nCOMMIT;",
                    number, lower)));
    accountants_receivable(number, key);
    const Json bill = naming_a_posting_of_10_45(number, voiding);
    const std::string before = everything();
    const std::string text = refusal(post("/post_bill", bill));
    for (const std::string& part :
         {fmt::format("the cash sale CS {0} (number {0}, posted {1}): change its number back to {1}", lower, number),
          fmt::format("the receivable IV {0} (number {0}, posted {1}): change its number back to {1}", lower, number),
          fmt::format("the receivable IV {} of customer 300-C0001, amount 40.00, which the bill's posting never "
                      "wrote: renumber or delete it in Ardeno-Account",
                      number)}) {
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(everything(), before);

    // Every part followed: the numbers given back, the receivable deleted.
    ASSERT_TRUE(db->run_isql(
        fmt::format("UPDATE SL_CS SET DOCNO='{0}' WHERE DOCNO='{1}';\nUPDATE AR_IV SET DOCNO='{0}' WHERE DOCNO='{1}';\n"
                    "UPDATE GL_TRANS SET REF1='{0}' WHERE REF1='{1}';\nCOMMIT;",
                    number, lower)));
    receivable_delete(std::to_string(key));
    expect_posted(post("/post_bill", bill));
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_IV WHERE DOCKEY={}", key)), "0\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The same half of a posting (a cash sale of 20.90 whose receivable the
// accountant deleted) beside a change the bill's record refuses at once
// (the payment's ledger lines moved to another posting date): the refusal
// names that change, and says what the void meets once it is undone, so
// that the one answer is enough: undone, then the counter's re-post, then
// the void, each goes through.
TEST_P(UnrecordedTakeBack, AVoidRefusedForAChangeSaysTheHalfPostingItMeetsNext) {
  const std::string number = "CS-P4-9";
  const Json posted = bill_body(number, Json::array({bill_line("A100", 2, 10.45)}),
                                Json::array({bill_payment("CASH", "", 20.9)}));
  expect_posted(post("/post_bill", posted));
  const std::string second = value(fmt::format("SELECT GLTRANSID FROM AR_PM WHERE DOCNO='{}'", number));
  receivable_delete(fmt::format("(SELECT DOCKEY FROM AR_IV WHERE DOCNO='{}')", number));
  const auto dated = [&](const char* date) {
    return fmt::format("UPDATE GL_TRANS SET POSTDATE='{}' WHERE GLTRANSID={};\nCOMMIT;", date, second);
  };
  ASSERT_TRUE(db->run_isql(dated("2024-06-05")));
  const std::string before = everything();
  const std::string text = refusal(post("/post_bill", as_void(posted)));
  EXPECT_NE(
      text.find(fmt::format("This Doc: {} was changed in Ardeno-Account after it was posted: the ledger group {} (",
                            number, second)),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(fmt::format(
      ". Nothing was written; do each of these, then void/repost again. Then, as the number holds the cash sale CS {} "
      "without its receivable: Re-Post the bill at the counter, which takes back what stands and posts the bill "
      "whole, then void it again.",
      number)))
      << text;
  EXPECT_EQ(everything(), before);

  ASSERT_TRUE(db->run_isql(dated("2024-06-01")));
  expect_posted(post("/post_bill", as_repost(posted)));
  expect_posted(post("/post_bill", as_void(posted)));
  EXPECT_EQ(under_number(number), "1|1|0|0|0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnrecordedTakeBack,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
