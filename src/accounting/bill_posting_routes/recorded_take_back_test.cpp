// The posting keeps its own record of the documents it wrote, and a
// re-post or void judges them by that record under lock: a document the
// accountant renumbered (with its lines, or in case only) is still found by
// its key and refuses instead of being posted a second time; a document the
// accountant cancelled refuses instead of being revived; a save of the
// accountant's that lands while a re-post runs is either seen and refused,
// or waits for the re-post and loses whole. Once the accountant undoes or
// deletes the change, the next re-post goes through and the books are
// right.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using bill_posting::TakeBackPoint;
using test::as_repost;
using test::as_void;
using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::cash_sale;
using test::ledger_pair;

Json credit_bill(const std::string& number) {
  return bill_body(number, Json::array({bill_line("A100", 1, 122.3)}),
                   Json::array({bill_payment("CREDIT TERM", "", 122.3)}));
}

class RecordedTakeBack : public test::LayoutPostingApi {
 protected:
  std::string key_of(const char* table, const std::string& number) {
    return value(fmt::format("SELECT DOCKEY FROM {} WHERE DOCNO='{}'", table, number));
  }
  std::string group_of(const char* table, const std::string& number) {
    return value(fmt::format("SELECT GLTRANSID FROM {} WHERE DOCNO='{}'", table, number));
  }
  std::string outstanding() { return value("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'"); }
  std::string everything() { return bill_posting::test::whole_dump(*connection); }
  std::string refusal(const std::pair<int, Json>& answer) {
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    return answer.second.value("error_message", "");
  }
  bool has_unapplied_amounts() {
    return value("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='AR_PM' AND "
                 "RDB$FIELD_NAME='UNAPPLIEDAMT'") == "1";
  }
  // The re-post and the void of `bill` each refused with a text holding
  // every one of `named`, nothing written.
  void expect_refused_naming(const Json& bill, const std::vector<std::string>& named) {
    const std::string before = everything();
    for (const auto& [name, body] : {std::pair{"re-post", as_repost(bill)}, {"void", as_void(bill)}}) {
      SCOPED_TRACE(name);
      const std::string text = refusal(post("/post_bill", body));
      for (const std::string& part : named) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
      EXPECT_EQ(everything(), before);
    }
  }
  // The void and the re-post of `bill` each refused naming the program's
  // record and, in it, `named`, as a row no posting of the bill wrote;
  // nothing written.
  void expect_record_refused(const Json& bill, const std::string& named) {
    const std::string number = bill["billNo"].get<std::string>();
    const std::string before = everything();
    for (const auto& [name, body] : {std::pair{"void", as_void(bill)}, {"re-post", as_repost(bill)}}) {
      SCOPED_TRACE(name);
      const std::string text = refusal(post("/post_bill", body));
      for (const std::string& part :
           {fmt::format("This Doc: {}: the program's record of this bill does not match", number), named,
            fmt::format("Delete the rows of VONTREL_POSTING_RECORD whose BILLNO is {}", number)}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
      }
      EXPECT_EQ(text.find("in Ardeno-Account"), std::string::npos) << text;
      EXPECT_EQ(everything(), before);
    }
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

// The statements that give the bill's receivable under `from` and the
// lines of its group G the number `to`; with `whole_sale`, also the sale,
// and the payment, its cash book and the lines of G + 1 the receipt number
// "OR-{to}".
std::string renumbered_sql(const std::string& from, const std::string& to, const std::string& group, bool whole_sale) {
  std::string sql = fmt::format("UPDATE AR_IV SET DOCNO='{1}' WHERE DOCNO='{0}';\n"
                                "UPDATE GL_TRANS SET REF1='{1}' WHERE GLTRANSID={2} AND REF1='{0}';\n",
                                from, to, group);
  if (whole_sale) {
    sql += fmt::format("UPDATE SL_CS SET DOCNO='{1}' WHERE DOCNO='{0}';\nUPDATE AR_PM SET DOCNO='OR-{1}' WHERE "
                       "DOCNO='{0}';\nUPDATE GL_CB SET DOCNO='OR-{1}' WHERE DOCNO='{0}';\n"
                       "UPDATE GL_TRANS SET REF1='OR-{1}' WHERE GLTRANSID={2} + 1 AND REF1='{0}';\n",
                       from, to, group);
  }
  return sql;
}

// The same statements the other way: the numbers `to` and "OR-{to}" back
// to `from`.
std::string renumbered_back_sql(const std::string& from, const std::string& to, const std::string& group,
                                bool whole_sale) {
  std::string sql = fmt::format("UPDATE AR_IV SET DOCNO='{0}' WHERE DOCNO='{1}';\n"
                                "UPDATE GL_TRANS SET REF1='{0}' WHERE GLTRANSID={2} AND REF1='{1}';\n",
                                from, to, group);
  if (whole_sale) {
    sql += fmt::format("UPDATE SL_CS SET DOCNO='{0}' WHERE DOCNO='{1}';\nUPDATE AR_PM SET DOCNO='{0}' WHERE "
                       "DOCNO='OR-{1}';\nUPDATE GL_CB SET DOCNO='{0}' WHERE DOCNO='OR-{1}';\n"
                       "UPDATE GL_TRANS SET REF1='{0}' WHERE GLTRANSID={2} + 1 AND REF1='OR-{1}';\n",
                       from, to, group);
  }
  return sql;
}

// A receivable renumbered with its ledger lines, a whole cash sale
// renumbered (sale, receivable, receipt, cash book, both groups), a number
// changed in case only: the re-post and the void refuse naming the new
// numbers, never writing a second set; once the accountant renumbers them
// back, the re-post goes through with one set and the outstanding right.
TEST_P(RecordedTakeBack, ARenumberedDocumentRefusesUntilItIsRenumberedBack) {
  struct Case {
    const char* name;
    std::string number;
    std::string renumbered;
    bool whole_sale;  // the cash sale with its money, else the credit bill's receivable alone
  };
  const Case cases[] = {
      {"receivable with its lines", "KG-8601", "INV-7002", false},
      {"whole cash sale", "KG-8602", "INV-7001", true},
      {"number in case only", "KG-8603", "kg-8603", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json bill = c.whole_sale ? cash_sale(c.number) : credit_bill(c.number);
    expect_posted(post("/post_bill", bill));
    const std::string posted = outstanding();
    const std::string group = group_of("AR_IV", c.number);
    ASSERT_TRUE(db->run_isql(renumbered_sql(c.number, c.renumbered, group, c.whole_sale) + "COMMIT;"));
    std::vector<std::string> named = {
        fmt::format("the receivable IV {0} (number {0}, posted {1})", c.renumbered, c.number),
        fmt::format("change its number back to {}", c.number)};
    if (c.whole_sale) {
      named.push_back(fmt::format("the cash sale CS {0} (number {0}, posted {1})", c.renumbered, c.number));
      named.push_back(fmt::format("the payment PM OR-{0} (number OR-{0}, posted {1})", c.renumbered, c.number));
    }
    expect_refused_naming(bill, named);

    ASSERT_TRUE(db->run_isql(renumbered_back_sql(c.number, c.renumbered, group, c.whole_sale) + "COMMIT;"));
    expect_posted(post("/post_bill", as_repost(bill)));
    EXPECT_EQ(under_number(c.number), c.whole_sale ? "1|1|1|1|2\n" : "1|1|0|0|1\n");
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{}'", c.renumbered)), "0\n");
    EXPECT_EQ(outstanding(), posted);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The renumbered receivable deleted by the accountant with its ledger lines
// instead: the re-post writes the bill's receivable once, and the
// outstanding holds it once.
TEST_P(RecordedTakeBack, ARenumberedReceivableTheAccountantDeletedIsRepostedOnce) {
  const std::string number = "KG-8611";
  const Json bill = credit_bill(number);
  expect_posted(post("/post_bill", bill));
  const std::string posted = outstanding();
  const std::string group = group_of("AR_IV", number);
  ASSERT_TRUE(db->run_isql(renumbered_sql(number, "INV-7011", group, false) + "COMMIT;"));
  expect_refused_naming(bill, {"the receivable IV INV-7011 (number INV-7011, posted KG-8611)"});
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM GL_TRANS WHERE GLTRANSID={} AND REF1='INV-7011';\n"
                                       "DELETE FROM AR_IV WHERE DOCNO='INV-7011';\n"
                                       "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-122.3 WHERE CODE='300-C0001';\n"
                                       "COMMIT;",
                                       group)));
  expect_posted(post("/post_bill", as_repost(bill)));
  EXPECT_EQ(under_number(number), "1|1|0|0|1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM AR_IV WHERE DOCNO='INV-7011'"), "0\n");
  EXPECT_EQ(outstanding(), posted);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The accountant cancelled the credit bill's receivable (its outstanding
// taken off), or a paid cash sale with its receivable: the re-post refuses
// instead of writing them live again, and goes through once the cancel is
// undone.
TEST_P(RecordedTakeBack, ACancelledDocumentRefusesTheRepostUntilTheCancelIsUndone) {
  struct Case {
    const char* name;
    bool cash_sale;
  };
  for (const Case& c : {Case{"credit bill's receivable", false}, Case{"paid cash sale", true}}) {
    SCOPED_TRACE(c.name);
    const std::string number = c.cash_sale ? "KG-8622" : "KG-8621";
    const Json bill = c.cash_sale ? cash_sale(number) : credit_bill(number);
    expect_posted(post("/post_bill", bill));
    const std::string posted = outstanding();
    const std::string flag = value(fmt::format("SELECT CANCELLED FROM AR_IV WHERE DOCNO='{}'", number));
    std::string cancel = fmt::format("UPDATE AR_IV SET CANCELLED=TRUE WHERE DOCNO='{}';\n", number);
    std::string undo = fmt::format("UPDATE AR_IV SET CANCELLED=FALSE WHERE DOCNO='{}';\n", number);
    if (c.cash_sale) {
      const std::string status = value(fmt::format("SELECT STATUS FROM SL_CS WHERE DOCNO='{}'", number));
      cancel += fmt::format("UPDATE SL_CS SET CANCELLED=TRUE, STATUS=1 WHERE DOCNO='{}';\n", number);
      undo += fmt::format("UPDATE SL_CS SET CANCELLED=FALSE, STATUS={} WHERE DOCNO='{}';\n",
                          status.empty() ? "NULL" : status, number);
    } else {
      cancel += "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-122.3 WHERE CODE='300-C0001';\n";
      undo += "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+122.3 WHERE CODE='300-C0001';\n";
    }
    ASSERT_TRUE(db->run_isql(cancel + "COMMIT;"));
    const std::string before = everything();
    const std::string text = refusal(post("/post_bill", as_repost(bill)));
    EXPECT_NE(text.find(fmt::format("the receivable IV {} (cancelled TRUE, posted FALSE", number)), std::string::npos)
        << text;
    if (c.cash_sale) EXPECT_NE(text.find(fmt::format("the cash sale CS {} (", number)), std::string::npos) << text;
    EXPECT_NE(text.find("undo the change or delete the receivable in Ardeno-Account"), std::string::npos) << text;
    EXPECT_EQ(everything(), before);

    ASSERT_TRUE(db->run_isql(undo + "COMMIT;"));
    expect_posted(post("/post_bill", as_repost(bill)));
    EXPECT_EQ(rows(fmt::format("SELECT CANCELLED FROM AR_IV WHERE DOCNO='{}'", number)), flag + "\n");
    EXPECT_EQ(outstanding(), posted);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant re-saved the bill's payment under a ledger group of its
// own and raised it, with its cash book and their lines, to 35.00: the
// payment and its cash book agree, so only the record tells it from the
// posting's. The re-post and the void refuse naming it; once the amount
// is undone (the new group kept), the re-post takes the re-saved payment
// back whole.
TEST_P(RecordedTakeBack, APaymentReSavedUnderANewGroupWithAnotherAmountRefuses) {
  const std::string number = "KG-8641";
  const Json sale = cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string payment = key_of("AR_PM", number);
  const std::string cash_book = key_of("GL_CB", number);
  const std::string second = group_of("AR_PM", number);
  const auto amounts = [&](const char* amount) {
    return fmt::format("UPDATE AR_PM SET DOCAMT={0} WHERE DOCKEY={1};\nUPDATE GL_CB SET DOCAMT={0} WHERE DOCKEY={2};\n"
                       "UPDATE GL_CBDTL SET AMOUNT={0}, LOCALAMOUNT={0} WHERE DOCKEY={2};\n"
                       "UPDATE GL_TRANS SET DR={0}, LOCALDR={0} WHERE GLTRANSID=880790 AND DR<>0;\n"
                       "UPDATE GL_TRANS SET CR={0}, LOCALCR={0} WHERE GLTRANSID=880790 AND CR<>0;\n",
                       amount, payment, cash_book);
  };
  ASSERT_TRUE(db->run_isql(fmt::format("UPDATE GL_TRANS SET GLTRANSID=880790 WHERE GLTRANSID={0};\n"
                                       "UPDATE GL_CB SET GLTRANSID=880790 WHERE DOCKEY={1};\n"
                                       "UPDATE AR_PM SET GLTRANSID=880790 WHERE DOCKEY={2};\n",
                                       second, cash_book, payment) +
                           amounts("35") + "COMMIT;"));
  expect_refused_naming(sale, {fmt::format("the payment PM {} (amount 35.00, posted 31.35)", number),
                               "undo the change or delete the payment in Ardeno-Account"});
  ASSERT_TRUE(db->run_isql(amounts("31.35") + "COMMIT;"));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM GL_TRANS WHERE GLTRANSID=880790"), "0\n");
  EXPECT_EQ(under_number(number), "1|1|1|1|2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The accountant renumbered the bill's payment and deleted its receivable
// with the receivable's ledger group: nothing under the bill's numbers or
// in its groups reaches the payment and its cash book any more, so the
// closure alone would leave them and the re-post would write a second
// payment beside them. The record still names the payment, renumbered:
// the re-post refuses naming it as the accountant's, and once the
// accountant deletes it with its cash book the re-post writes the bill
// once.
TEST_P(RecordedTakeBack, APaymentTheClosureNoLongerReachesRefusesTheRepost) {
  const std::string number = "KG-8651";
  const Json sale = cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string payment = key_of("AR_PM", number);
  const std::string cash_book = key_of("GL_CB", number);
  const std::string receivable = key_of("AR_IV", number);
  const std::string first = group_of("AR_IV", number);
  const std::string second = group_of("AR_PM", number);
  ASSERT_TRUE(
      db->run_isql(fmt::format("UPDATE AR_PM SET DOCNO='OR-8651' WHERE DOCKEY={0};\n"
                               "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={1};\n"
                               "DELETE FROM GL_TRANS WHERE GLTRANSID={2};\nDELETE FROM AR_IV WHERE DOCKEY={1};\n"
                               "COMMIT;",
                               payment, receivable, first)));
  const std::string before = everything();
  const std::string text = refusal(post("/post_bill", as_repost(sale)));
  EXPECT_NE(text.find(fmt::format("the payment PM OR-8651 (number OR-8651, posted {0}): change its number back to {0} "
                                  "or delete the payment in Ardeno-Account",
                                  number)),
            std::string::npos)
      << text;
  EXPECT_EQ(everything(), before);
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM GL_TRANS WHERE GLTRANSID={0};\nDELETE FROM GL_CB WHERE "
                                       "DOCKEY={1};\nDELETE FROM AR_PM WHERE DOCKEY={2};\nCOMMIT;",
                                       second, cash_book, payment)));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(under_number(number), "1|1|1|1|2\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM AR_PM WHERE DOCNO='OR-8651'"), "0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The accountant deleted the cash sale whole (its lines and movements)
// and its receivable with its knock-off and ledger group, leaving the
// payment and its cash book under the bill's number: no sale or receivable
// is left to take the bill back by, and the record still names them. The
// kind change (the sale come back as a refund) and the re-post refuse
// naming both, nothing written, instead of writing the bill beside them;
// once the accountant deletes them, the kind change writes the refund
// alone.
TEST_P(RecordedTakeBack, APaymentLeftWithoutItsSaleAndReceivableRefusesTheKindChange) {
  const std::string number = "KG-8711";
  const Json sale = cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string payment = key_of("AR_PM", number);
  const std::string cash_book = key_of("GL_CB", number);
  const std::string receivable = key_of("AR_IV", number);
  const std::string header = key_of("SL_CS", number);
  const std::string first = group_of("AR_IV", number);
  const std::string second = group_of("AR_PM", number);
  ASSERT_TRUE(db->run_isql(fmt::format(
      "UPDATE ST_ITEM I SET BALSQTY=BALSQTY-(SELECT COALESCE(SUM(QTY),0) FROM ST_TR T WHERE T.ITEMCODE=I.CODE AND "
      "T.DOCNO='{0}' AND T.DOCTYPE='CS');\nDELETE FROM ST_TR WHERE DOCNO='{0}' AND DOCTYPE='CS';\n"
      "DELETE FROM SL_CSDTL WHERE DOCKEY={1};\nDELETE FROM SL_CS WHERE DOCKEY={1};\n"
      "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={2};\nDELETE FROM GL_TRANS WHERE GLTRANSID={3};\n"
      "DELETE FROM AR_IV WHERE DOCKEY={2};\nCOMMIT;",
      number, header, receivable, first)));
  Json refund = bill_body(number, Json::array({bill_line("A100", -1, 10.45)}),
                          Json::array({bill_payment("CASH", "", -10.45)}));
  refund["sl_cs"]["description"] = "Close Counter 3";
  refund["repost"] = true;
  refund["previousPosting"] = {
      {"docno", number}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docref4", "10:11:12"}, {"docamt", 31.35}};
  const std::string before = everything();
  for (const auto& [name, body] : {std::pair{"kind change", refund}, {"re-post", as_repost(sale)}}) {
    SCOPED_TRACE(name);
    const std::string text = refusal(post("/post_bill", body));
    EXPECT_NE(text.find(fmt::format("the payment PM {0}, the cash book {0} of this bill no longer stand", number)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("delete them in Ardeno-Account"), std::string::npos) << text;
    EXPECT_EQ(everything(), before);
  }
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM GL_TRANS WHERE GLTRANSID={0};\nDELETE FROM GL_CBDTL WHERE "
                                       "DOCKEY={1};\nDELETE FROM GL_CB WHERE DOCKEY={1};\nDELETE FROM AR_PM WHERE "
                                       "DOCKEY={2};\nCOMMIT;",
                                       second, cash_book, payment)));
  expect_posted(post("/post_bill", refund));
  EXPECT_EQ(rows(fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM SL_CN "
                             "WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM AR_PM WHERE DOCNO='{0}'), (SELECT COUNT(*) "
                             "FROM AR_CF WHERE DOCNO='{0}') FROM RDB$DATABASE",
                             number)),
            "0|1|0|1\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The accountant deleted both ledger groups of a paid cash sale and kept
// its documents: no line reaches the payment's cash book any more, and the
// record still names it. The void refuses as the re-post does, with the
// same text and advice and nothing written, instead of answering "Posted"
// with the cash book live; once the accountant deletes the cash book, the
// void goes through and nothing of the bill is live.
TEST_P(RecordedTakeBack, ACashBookLeftWithoutItsLedgerGroupsRefusesTheVoidAsTheRepost) {
  const std::string number = "KG-8721";
  const Json sale = cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string cash_book = key_of("GL_CB", number);
  const std::string first = group_of("AR_IV", number);
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM GL_TRANS WHERE GLTRANSID IN ({0}, {0} + 1);\nCOMMIT;", first)));
  const std::string before = everything();
  std::vector<std::string> texts;
  for (const auto& [name, body] : {std::pair{"void", as_void(sale)}, {"re-post", as_repost(sale)}}) {
    SCOPED_TRACE(name);
    texts.push_back(refusal(post("/post_bill", body)));
    EXPECT_NE(texts.back().find(fmt::format("the cash book {} of this bill no longer stand", number)),
              std::string::npos)
        << texts.back();
    EXPECT_NE(texts.back().find("give them back their numbers or delete them in Ardeno-Account"), std::string::npos)
        << texts.back();
    EXPECT_EQ(everything(), before);
  }
  EXPECT_EQ(texts[0], texts[1]);
  ASSERT_TRUE(db->run_isql(
      fmt::format("DELETE FROM GL_CBDTL WHERE DOCKEY={0};\nDELETE FROM GL_CB WHERE DOCKEY={0};\nCOMMIT;", cash_book)));
  expect_posted(post("/post_bill", as_void(sale)));
  EXPECT_EQ(
      rows(fmt::format("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='{0}' AND CANCELLED=TRUE), (SELECT "
                       "COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND CANCELLED=TRUE), (SELECT COUNT(*) FROM AR_PM "
                       "WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM GL_CB WHERE DOCNO='{0}'), (SELECT COUNT(*) FROM "
                       "GL_TRANS WHERE REF1='{0}') FROM RDB$DATABASE",
                       number)),
      "1|1|0|0|0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The accountant moved the bill's ledger group to the next month: the
// re-post refuses naming the group and its lines' dates instead of writing
// them back at the bill's date, and goes through once the dates are back.
TEST_P(RecordedTakeBack, ALedgerGroupMovedToAnotherDateRefusesUntilTheDateIsBack) {
  const std::string number = "KG-8671";
  const Json sale = cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string group = group_of("AR_IV", number);
  const std::string date = value(fmt::format("SELECT MIN(DOCDATE) FROM GL_TRANS WHERE GLTRANSID={}", group));
  ASSERT_TRUE(db->run_isql(
      fmt::format("UPDATE GL_TRANS SET DOCDATE=DATEADD(1 MONTH TO DOCDATE) WHERE GLTRANSID={};\nCOMMIT;", group)));
  expect_refused_naming(
      sale, {fmt::format("the ledger group {} (line of account", group),
             fmt::format("date 2024-07-01, posted {}", date), "undo the change to its lines in Ardeno-Account"});
  ASSERT_TRUE(db->run_isql(
      fmt::format("UPDATE GL_TRANS SET DOCDATE=DATEADD(-1 MONTH TO DOCDATE) WHERE GLTRANSID={};\nCOMMIT;", group)));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(under_number(number), "1|1|1|1|2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// Each fact of a recorded document or ledger line the accountant changed
// alone: the sale's status, the receivable's date, the sale's customer, and
// a payment line's posting date beside its cash book's amount (the record
// refuses at once, naming both, before the closure judges the amount). The
// re-post (and the void, but over the status, which a void takes as it is)
// refuses naming it, nothing written; once it is undone the re-post goes
// through.
TEST_P(RecordedTakeBack, AStatusDateCustomerOrPostingDateChangedRefusesUntilItIsUndone) {
  struct Case {
    const char* name;
    std::string number;
    bool voids_too;
    // {0} the bill's number, {1} its receivable's ledger group G
    const char* change;
    const char* undo;
    std::vector<const char*> named;
  };
  const Case cases[] = {
      {"the sale's status",
       "KG-8741",
       false,
       "UPDATE SL_CS SET STATUS=1 WHERE DOCNO='{0}';\n",
       "UPDATE SL_CS SET STATUS=0 WHERE DOCNO='{0}';\n",
       {"the cash sale CS {0} (status 1, posted 0): undo the change or delete the cash sale in Ardeno-Account"}},
      {"the receivable's date",
       "KG-8742",
       true,
       "UPDATE AR_IV SET DOCDATE='2024-06-03' WHERE DOCNO='{0}';\n",
       "UPDATE AR_IV SET DOCDATE='2024-06-01' WHERE DOCNO='{0}';\n",
       {"the receivable IV {0} (date 2024-06-03, posted 2024-06-01): undo the change"}},
      {"the sale's customer",
       "KG-8743",
       true,
       "UPDATE SL_CS SET CODE='M001' WHERE DOCNO='{0}';\n",
       "UPDATE SL_CS SET CODE='300-C0001' WHERE DOCNO='{0}';\n",
       {"the cash sale CS {0} (customer M001, posted 300-C0001): undo the change"}},
      {"a payment line's posting date beside its cash book's amount",
       "KG-8744",
       true,
       "UPDATE GL_TRANS SET POSTDATE='2024-06-05' WHERE GLTRANSID={1} + 1;\nUPDATE GL_CB SET DOCAMT=35 WHERE "
       "DOCNO='{0}';\n",
       "UPDATE GL_TRANS SET POSTDATE='2024-06-01' WHERE GLTRANSID={1} + 1;\nUPDATE GL_CB SET DOCAMT=31.35 WHERE "
       "DOCNO='{0}';\n",
       {"/post_bill direct handler failed: This Doc: {0} was changed in Ardeno-Account after it was posted: ",
        "the cash book {0} (amount 35.00, posted 31.35)", "posting date 2024-06-05, posted 2024-06-01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json sale = cash_sale(c.number);
    expect_posted(post("/post_bill", sale));
    const std::string group = group_of("AR_IV", c.number);
    const auto filled = [&](const char* form) { return fmt::format(fmt::runtime(form), c.number, group); };
    ASSERT_TRUE(db->run_isql(filled(c.change) + "COMMIT;"));
    const std::string before = everything();
    std::vector<std::pair<const char*, Json>> bodies = {{"re-post", as_repost(sale)}};
    if (c.voids_too) bodies.emplace_back("void", as_void(sale));
    for (const auto& [name, body] : bodies) {
      SCOPED_TRACE(name);
      const std::string text = refusal(post("/post_bill", body));
      for (const char* part : c.named)
        EXPECT_NE(text.find(filled(part)), std::string::npos) << filled(part) << "\n" << text;
      EXPECT_TRUE(text.starts_with(filled(c.named[0])) || c.named.size() == 1) << text;
      EXPECT_EQ(everything(), before);
    }
    ASSERT_TRUE(db->run_isql(filled(c.undo) + "COMMIT;"));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(under_number(c.number), "1|1|1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The bill's stock movements as the accountant left them: the sale's
// header deleted with its lines, or the whole paid sale deleted, its
// movements left behind (the balances still holding them), or a
// movement's quantity edited with the balance following. The record names the movements by their keys: the re-post
// takes back exactly those (as they are now, posted whole) and writes one
// set of its own, and the item's balance is what the bill moves once.
TEST_P(RecordedTakeBack, TheRecordedMovementsAreTakenBackByKeyAndTheBillMovesStockOnce) {
  struct Case {
    const char* name;
    std::string number;
    const char* change;  // {0} the header's key, {1} the movement's TRANSNO, {2} the bill's number
  };
  const Case cases[] = {
      {"header deleted, its movements left", "KG-8681", "DELETE FROM SL_CS WHERE DOCKEY={0};\n"},
      {"a movement's quantity edited with the balance", "KG-8682",
       "UPDATE ST_TR SET QTY=QTY+1 WHERE TRANSNO={1};\nUPDATE ST_ITEM SET BALSQTY=BALSQTY+1 WHERE CODE='A100';\n"},
      {"the whole paid sale deleted, its movements left", "KG-8683",
       "DELETE FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY=(SELECT DOCKEY FROM AR_IV WHERE DOCNO='{2}');\n"
       "DELETE FROM GL_TRANS WHERE REF1='{2}';\nDELETE FROM GL_CB WHERE DOCNO='{2}';\nDELETE FROM AR_PM WHERE "
       "DOCNO='{2}';\nDELETE FROM AR_IV WHERE DOCNO='{2}';\nDELETE FROM SL_CS WHERE DOCKEY={0};\n"},
  };
  const auto balance = [&] { return value("SELECT BALSQTY FROM ST_ITEM WHERE CODE='A100'"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json sale = cash_sale(c.number);
    expect_posted(post("/post_bill", sale));
    const std::string posted = balance();
    const std::string movements =
        rows(fmt::format("SELECT ITEMCODE, QTY, DOCTYPE FROM ST_TR WHERE DOCNO='{}' ORDER BY TRANSNO", c.number));
    EXPECT_EQ(movements, "A100|-3|CS\n");
    const std::string transno = value(fmt::format("SELECT TRANSNO FROM ST_TR WHERE DOCNO='{}'", c.number));
    // Posted again as it is, the header refreshed in place: the record
    // still names the movement.
    expect_posted(post("/post_bill", sale));
    EXPECT_EQ(
        rows(fmt::format("SELECT ROWKEY FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}' AND ROWTABLE='ST_TR'", c.number)),
        transno + "\n");
    ASSERT_TRUE(
        db->run_isql(fmt::format(fmt::runtime(c.change), key_of("SL_CS", c.number), transno, c.number) + "COMMIT;"));
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(rows(fmt::format("SELECT ITEMCODE, QTY, DOCTYPE FROM ST_TR WHERE DOCNO='{}'", c.number)), movements);
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM ST_TR WHERE TRANSNO={}", transno)), "0\n");
    EXPECT_EQ(balance(), posted);
    EXPECT_EQ(under_number(c.number), "1|1|1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant changed the knock-off the posting wrote (its amount, with
// the receivable's paid amount and the outstanding following, or the
// payment it comes from, to a key no payment holds): the re-post and the void refuse naming it, with
// nothing written, and go through once the change is undone.
TEST_P(RecordedTakeBack, ARecordedKnockOffTheAccountantChangedRefusesUntilItIsUndone) {
  struct Case {
    const char* name;
    std::string number;
    // {0} the knock-off's key, {1} the payment's key, {2} the receivable's
    // key
    const char* change;
    const char* undo;
    const char* named;
  };
  const Case cases[] = {
      {"its amount", "KG-8691",
       "UPDATE AR_KNOCKOFF SET KOAMT=30, LOCALKOAMT=30 WHERE DOCKEY={0};\nUPDATE AR_IV SET PAYMENTAMT=30 WHERE "
       "DOCKEY={2};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+1.35 WHERE CODE='300-C0001';\n",
       "UPDATE AR_KNOCKOFF SET KOAMT=31.35, LOCALKOAMT=31.35 WHERE DOCKEY={0};\nUPDATE AR_IV SET PAYMENTAMT=31.35 "
       "WHERE DOCKEY={2};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-1.35 WHERE CODE='300-C0001';\n",
       "amount 30.00, posted 31.35"},
      {"the payment it comes from", "KG-8692", "UPDATE AR_KNOCKOFF SET FROMDOCKEY=880801 WHERE DOCKEY={0};\n",
       "UPDATE AR_KNOCKOFF SET FROMDOCKEY={1} WHERE DOCKEY={0};\n", "from PM 880801, posted PM {1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json sale = cash_sale(c.number);
    expect_posted(post("/post_bill", sale));
    const std::string posted = outstanding();
    const std::string knock_off = value(
        fmt::format("SELECT K.DOCKEY FROM AR_KNOCKOFF K JOIN AR_IV V ON V.DOCKEY=K.TODOCKEY AND K.TODOCTYPE='IV' WHERE "
                    "V.DOCNO='{}'",
                    c.number));
    const std::string payment = key_of("AR_PM", c.number);
    const std::string receivable = key_of("AR_IV", c.number);
    const auto statements = [&](const char* form) {
      return fmt::format(fmt::runtime(form), knock_off, payment, receivable) + "COMMIT;";
    };
    ASSERT_TRUE(db->run_isql(statements(c.change)));
    expect_refused_naming(sale, {fmt::format("the knock-off {} of PM {} with IV {} (", knock_off, payment, receivable),
                                 fmt::format(fmt::runtime(c.named), knock_off, payment, receivable),
                                 "undo the change to the knock-off in Ardeno-Account"});
    ASSERT_TRUE(db->run_isql(statements(c.undo)));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM AR_KNOCKOFF WHERE DOCKEY={}", knock_off)), "0\n");
    EXPECT_EQ(under_number(c.number), "1|1|1|1|2\n");
    EXPECT_EQ(outstanding(), posted);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// The accountant changed two or three documents of one paid cash sale at
// once: the knock-off lowered (the receivable's paid amount and the
// outstanding following) and the cash book's amount raised, with the
// receivable's amount raised or the receivable renumbered. The first
// re-post and the void refuse listing every change, the closure's own text
// standing for the document it judges and not repeated; once exactly what
// they list is undone, the re-post goes through with the books right.
TEST_P(RecordedTakeBack, SeveralChangesAtOnceAreListedInOneRefusal) {
  struct Case {
    const char* name;
    std::string number;
    // {0} the knock-off's key, {1} the payment's, {2} the receivable's,
    // {3} the cash book's, {4} the bill's number, {5} the receivable's
    // ledger group
    std::string change;
    std::string undo;
    std::vector<const char*> named;
    std::vector<const char*> not_named;  // a change named twice
  };
  const std::string knock_off_lowered =
      "UPDATE AR_KNOCKOFF SET KOAMT=30, LOCALKOAMT=30 WHERE DOCKEY={0};\nUPDATE AR_IV SET PAYMENTAMT=30 WHERE "
      "DOCKEY={2};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+1.35 WHERE CODE='300-C0001';\n";
  const std::string knock_off_back =
      "UPDATE AR_KNOCKOFF SET KOAMT=31.35, LOCALKOAMT=31.35 WHERE DOCKEY={0};\nUPDATE AR_IV SET PAYMENTAMT=31.35 "
      "WHERE DOCKEY={2};\nUPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-1.35 WHERE CODE='300-C0001';\n";
  const std::string cash_book_raised = "UPDATE GL_CB SET DOCAMT=35 WHERE DOCKEY={3};\n";
  const std::string cash_book_back = "UPDATE GL_CB SET DOCAMT=31.35 WHERE DOCKEY={3};\n";
  const char* knock_off_named = "the knock-off {0} of PM {1} with IV {2} (amount 30.00, posted 31.35): undo the change";
  const char* cash_book_by_closure =
      "This Doc: {4}: the cash book OR {4} of this bill was changed in Ardeno-Account: amount 35.00, posted 31.35. "
      "Undo the change, or delete the cash book there, before void/repost.";
  const char* cash_book_by_record = "the cash book {4} (amount 35.00, posted 31.35): undo the change";
  const Case cases[] = {
      {"knock-off lowered, cash book raised",
       "KG-8701",
       knock_off_lowered + cash_book_raised,
       knock_off_back + cash_book_back,
       {cash_book_by_closure, knock_off_named},
       {cash_book_by_record}},
      {"receivable raised, knock-off lowered, cash book raised",
       "KG-8702",
       knock_off_lowered + cash_book_raised + "UPDATE AR_IV SET DOCAMT=40 WHERE DOCKEY={2};\n",
       knock_off_back + cash_book_back + "UPDATE AR_IV SET DOCAMT=31.35 WHERE DOCKEY={2};\n",
       {"This Doc: {4}: the receivable IV {4} of this bill was changed in Ardeno-Account: amount 40.00, posted 31.35. "
        "Undo the change, or delete the receivable there, before void/repost.",
        knock_off_named, cash_book_by_record},
       {"the receivable IV {4} (amount"}},
      {"receivable renumbered, knock-off lowered, cash book raised",
       "KG-8703",
       knock_off_lowered + cash_book_raised +
           "UPDATE AR_IV SET DOCNO='INV-7703' WHERE DOCKEY={2};\nUPDATE GL_TRANS SET REF1='INV-7703' WHERE "
           "GLTRANSID={5} AND REF1='{4}';\n",
       knock_off_back + cash_book_back +
           "UPDATE AR_IV SET DOCNO='{4}' WHERE DOCKEY={2};\nUPDATE GL_TRANS SET REF1='{4}' WHERE GLTRANSID={5} AND "
           "REF1='INV-7703';\n",
       {"the receivable IV INV-7703 (number INV-7703, posted {4}): change its number back to {4}", knock_off_named,
        cash_book_by_record},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json sale = cash_sale(c.number);
    expect_posted(post("/post_bill", sale));
    const std::string posted = outstanding();
    const std::string receivable = key_of("AR_IV", c.number);
    const std::string knock_off = value(fmt::format(
        "SELECT DOCKEY FROM AR_KNOCKOFF WHERE TODOCTYPE='IV' AND TODOCKEY={} AND FROMDOCTYPE='PM'", receivable));
    const std::string payment = key_of("AR_PM", c.number);
    const std::string cash_book = key_of("GL_CB", c.number);
    const std::string group = group_of("AR_IV", c.number);
    const auto filled = [&](const std::string& form) {
      return fmt::format(fmt::runtime(form), knock_off, payment, receivable, cash_book, c.number, group);
    };
    ASSERT_TRUE(db->run_isql(filled(c.change) + "COMMIT;"));
    std::vector<std::string> named;
    for (const char* part : c.named) named.push_back(filled(part));
    expect_refused_naming(sale, named);
    for (const char* part : c.not_named) {
      const std::string text = refusal(post("/post_bill", as_repost(sale)));
      EXPECT_EQ(text.find(filled(part)), std::string::npos) << text;
    }
    ASSERT_TRUE(db->run_isql(filled(c.undo) + "COMMIT;"));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(under_number(c.number), "1|1|1|1|2\n");
    EXPECT_EQ(outstanding(), posted);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A row of the record that cannot be read tells nothing of what the
// posting wrote: the re-post refuses naming it, with nothing written,
// and goes through once that row is deleted.
TEST_P(RecordedTakeBack, ARecordRowThatCannotBeReadRefusesUntilItIsDeleted) {
  const std::string number = "KG-8661";
  const Json sale = cash_sale(number);
  expect_posted(post("/post_bill", sale));
  const std::string receivable = key_of("AR_IV", number);
  const std::string row = fmt::format("WHERE BILLNO='{}' AND ROWTABLE='AR_IV' AND ROWKEY={}", number, receivable);
  for (const char* facts : {"not a record", "{\"amount\":3135}"}) {
    SCOPED_TRACE(facts);
    ASSERT_TRUE(db->run_isql(fmt::format("UPDATE VONTREL_POSTING_RECORD SET FACTS='{}' {};\nCOMMIT;", facts, row)));
    const std::string before = everything();
    EXPECT_EQ(refusal(post("/post_bill", as_repost(sale))),
              fmt::format("/post_bill direct handler failed: This Doc: {}: the posting's record of AR_IV {} cannot be "
                          "read. Void/repost is blocked to protect it: delete that row of VONTREL_POSTING_RECORD in "
                          "the accounting database, then void/repost again.",
                          number, receivable));
    EXPECT_EQ(everything(), before);
  }
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM VONTREL_POSTING_RECORD {};\nCOMMIT;", row)));
  expect_posted(post("/post_bill", as_repost(sale)));
  EXPECT_EQ(under_number(number), "1|1|1|1|2\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// Rows of another bill's record under this bill's number (only a hand edit
// of the program's own table makes them): copied over this bill's record,
// added beside it, or its stock movements alone added beside. They do not
// hold for the documents this bill's numbers find, so the void and the
// re-post refuse naming the program's own record, never the accountant,
// and take nothing back (the other bill's movements stay); once this
// bill's record rows are deleted, as the refusal says, the void goes
// through by the documents alone and the other bill is untouched.
TEST_P(RecordedTakeBack, ARecordRowOfAnotherBillRefusesWithNothingTakenBack) {
  struct Case {
    const char* name;
    std::string other;
    std::string number;
    const char* edit;  // {0} the other bill, {1} this bill
  };
  const Case cases[] = {
      {"copied over this bill's", "KG-8731", "KG-8732",
       "DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='{1}';\nINSERT INTO VONTREL_POSTING_RECORD (BILLNO, "
       "ROWTABLE, ROWKEY, FACTS) SELECT '{1}', ROWTABLE, ROWKEY, FACTS FROM VONTREL_POSTING_RECORD WHERE "
       "BILLNO='{0}';\n"},
      {"added beside this bill's", "KG-8733", "KG-8734",
       "INSERT INTO VONTREL_POSTING_RECORD (BILLNO, ROWTABLE, ROWKEY, FACTS) SELECT '{1}', ROWTABLE, ROWKEY, FACTS "
       "FROM VONTREL_POSTING_RECORD WHERE BILLNO='{0}';\n"},
      {"its stock movements added beside this bill's", "KG-8735", "KG-8736",
       "INSERT INTO VONTREL_POSTING_RECORD (BILLNO, ROWTABLE, ROWKEY, FACTS) SELECT '{1}', ROWTABLE, ROWKEY, FACTS "
       "FROM VONTREL_POSTING_RECORD WHERE BILLNO='{0}' AND ROWTABLE='ST_TR';\n"},
      // "{bill}-A" is no number of the bill's: only "{bill}-{n}" is.
      {"copied over this bill's from a bill numbered with a letter after it", "KG-8737-A", "KG-8737",
       "DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='{1}';\nINSERT INTO VONTREL_POSTING_RECORD (BILLNO, "
       "ROWTABLE, ROWKEY, FACTS) SELECT '{1}', ROWTABLE, ROWKEY, FACTS FROM VONTREL_POSTING_RECORD WHERE "
       "BILLNO='{0}';\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_posted(post(
        "/post_bill",
        bill_body(c.other, Json::array({bill_line("A100", 1, 2.5), bill_line("B200", 2, 3), bill_line("BAG", 1, 0.2)}),
                  Json::array({bill_payment("CASH", "", 8.7)}))));
    const Json sale = cash_sale(c.number);
    expect_posted(post("/post_bill", sale));
    const std::string other_movements =
        rows(fmt::format("SELECT TRANSNO, ITEMCODE, QTY FROM ST_TR WHERE DOCNO='{}' ORDER BY TRANSNO", c.other));
    ASSERT_EQ(std::count(other_movements.begin(), other_movements.end(), '\n'), 3);
    const std::string first_movement = other_movements.substr(0, other_movements.find('|'));
    ASSERT_TRUE(db->run_isql(fmt::format(fmt::runtime(c.edit), c.other, c.number) + "COMMIT;"));
    expect_record_refused(
        sale, fmt::format("ST_TR {} (of CS {}, not this bill's document)", first_movement, key_of("SL_CS", c.other)));
    ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}';\nCOMMIT;", c.number)));
    expect_posted(post("/post_bill", as_void(sale)));
    EXPECT_EQ(rows(fmt::format("SELECT TRANSNO, ITEMCODE, QTY FROM ST_TR WHERE DOCNO='{}' ORDER BY TRANSNO", c.other)),
              other_movements);
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM ST_TR WHERE DOCNO='{}'", c.number)), "0\n");
    EXPECT_EQ(under_number(c.other), "1|1|1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// Rows of another bill's record that join that bill's documents, added to
// this bill's record: its ledger lines (their group and documents carry
// the other bill's number), its knock-off (both sides the other bill's),
// and its knock-off given this bill's payment as one side. Each is no row
// of this bill's posting, found by key or not: the void and the re-post
// refuse naming it, nothing written and nothing of the other bill taken
// back.
TEST_P(RecordedTakeBack, ARecordRowJoiningAnotherBillsDocumentsRefusesWithNothingTakenBack) {
  struct Case {
    const char* name;
    std::string other;
    std::string number;
    // {0} the other bill, {1} this bill, {2} the other bill's payment, {3}
    // this bill's payment
    const char* edit;
    // {0} the other bill's knock-off, {1} its payment, {2} its receivable,
    // {3} this bill's payment, {4} the other bill's first ledger group
    const char* named;
  };
  const Case cases[] = {
      {"its ledger lines", "KG-8741", "KG-8742",
       "INSERT INTO VONTREL_POSTING_RECORD (BILLNO, ROWTABLE, ROWKEY, FACTS) SELECT '{1}', ROWTABLE, ROWKEY, FACTS "
       "FROM VONTREL_POSTING_RECORD WHERE BILLNO='{0}' AND ROWTABLE='GL_TRANS';\n",
       "(in ledger group {4}, not this bill's)"},
      {"its knock-off", "KG-8743", "KG-8744",
       "INSERT INTO VONTREL_POSTING_RECORD (BILLNO, ROWTABLE, ROWKEY, FACTS) SELECT '{1}', ROWTABLE, ROWKEY, FACTS "
       "FROM VONTREL_POSTING_RECORD WHERE BILLNO='{0}' AND ROWTABLE='AR_KNOCKOFF';\n",
       "AR_KNOCKOFF {0} (of PM {1} with IV {2}, not this bill's documents)"},
      {"its knock-off with this bill's payment", "KG-8745", "KG-8746",
       "INSERT INTO VONTREL_POSTING_RECORD (BILLNO, ROWTABLE, ROWKEY, FACTS) SELECT '{1}', ROWTABLE, ROWKEY, "
       "REPLACE(FACTS, '\"PM {2}\"', '\"PM {3}\"') FROM VONTREL_POSTING_RECORD WHERE BILLNO='{0}' AND "
       "ROWTABLE='AR_KNOCKOFF';\n",
       "AR_KNOCKOFF {0} (of PM {3} with IV {2}, not this bill's documents)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_posted(post("/post_bill", cash_sale(c.other)));
    const Json sale = cash_sale(c.number);
    expect_posted(post("/post_bill", sale));
    const std::string other_payment = key_of("AR_PM", c.other);
    const std::string payment = key_of("AR_PM", c.number);
    const std::string knock_off =
        value(fmt::format("SELECT DOCKEY FROM AR_KNOCKOFF WHERE FROMDOCTYPE='PM' AND FROMDOCKEY={}", other_payment));
    ASSERT_NE(knock_off, "");
    ASSERT_TRUE(db->run_isql(fmt::format(fmt::runtime(c.edit), c.other, c.number, other_payment, payment) + "COMMIT;"));
    ASSERT_NE(value(fmt::format("SELECT COUNT(*) FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}'", c.number)),
              value(fmt::format("SELECT COUNT(*) FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}'", c.other)));
    const std::string named = fmt::format(fmt::runtime(c.named), knock_off, other_payment, key_of("AR_IV", c.other),
                                          payment, group_of("AR_IV", c.other));
    expect_record_refused(sale, named);
    ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM VONTREL_POSTING_RECORD WHERE BILLNO='{}';\nCOMMIT;", c.number)));
    expect_posted(post("/post_bill", as_repost(sale)));
    EXPECT_EQ(under_number(c.other), "1|1|1|1|2\n");
    EXPECT_EQ(under_number(c.number), "1|1|1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

// A save of the accountant's, on a connection of its own and in one
// transaction, made to land at one point of a re-post.
class AccountantSaveRace : public RecordedTakeBack {
 protected:
  // The payment of a cash sale of 31.35 raised to 40.00, 8.65 of it left
  // unapplied: payment, cash book, its line and the payment group's lines.
  std::vector<std::string> payment_raised(const std::string& number, const char* amount, const char* unapplied) {
    const std::string payment = key_of("AR_PM", number);
    const std::string cash_book = key_of("GL_CB", number);
    const std::string group = group_of("AR_PM", number);
    return {
        fmt::format("UPDATE AR_PM SET DOCAMT={}{} WHERE DOCKEY={}", amount,
                    has_unapplied_amounts() ? fmt::format(", UNAPPLIEDAMT={}", unapplied) : std::string(), payment),
        fmt::format("UPDATE GL_CB SET DOCAMT={} WHERE DOCKEY={}", amount, cash_book),
        fmt::format("UPDATE GL_CBDTL SET AMOUNT={0}, LOCALAMOUNT={0} WHERE DOCKEY={1}", amount, cash_book),
        fmt::format("UPDATE GL_TRANS SET DR={0}, LOCALDR={0} WHERE GLTRANSID={1} AND DR<>0", amount, group),
        fmt::format("UPDATE GL_TRANS SET CR={0}, LOCALCR={0} WHERE GLTRANSID={1} AND CR<>0", amount, group),
    };
  }
  // A line of 10.00 added to a credit bill's invoice: the invoice first
  // (the accounting product takes the document it changes), its line, the
  // two ledger lines in its group, the customer's outstanding.
  std::vector<std::string> invoice_line_added(const std::string& number) {
    const std::string invoice = key_of("AR_IV", number);
    const std::string group = group_of("AR_IV", number);
    std::string pair = ledger_pair(889101, group, number, "IV", invoice, 10, "300-C0001", "500-000");
    std::vector<std::string> statements = {
        fmt::format("UPDATE AR_IV SET DOCAMT=DOCAMT+10, LOCALDOCAMT=LOCALDOCAMT+10 WHERE DOCKEY={}", invoice),
        fmt::format("INSERT INTO AR_IVDTL (DTLKEY, DOCKEY, SEQ, AMOUNT, LOCALAMOUNT, ACCOUNT, DESCRIPTION) VALUES "
                    "(889001, {}, 99, 10, 10, '500-000', 'Added')",
                    invoice),
    };
    for (std::size_t end = pair.find(";\n"); end != std::string::npos; end = pair.find(";\n")) {
      statements.push_back(pair.substr(0, end));
      pair.erase(0, end + 2);
    }
    statements.push_back("UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING+10 WHERE CODE='300-C0001'");
    return statements;
  }
  std::vector<std::string> invoice_line_removed(const std::string& number) {
    const std::string invoice = key_of("AR_IV", number);
    return {
        fmt::format("UPDATE AR_IV SET DOCAMT=DOCAMT-10, LOCALDOCAMT=LOCALDOCAMT-10 WHERE DOCKEY={}", invoice),
        "DELETE FROM AR_IVDTL WHERE DTLKEY=889001",
        "DELETE FROM GL_TRANS WHERE DOCKEY IN (889101, 889102)",
        "UPDATE AR_CUSTOMER SET OUTSTANDING=OUTSTANDING-10 WHERE CODE='300-C0001'",
    };
  }

  // Runs `statements` in one transaction on the accountant's connection:
  // committed when every one changed something, else rolled back.
  static bool accountant_save(Connection& accountant, const std::vector<std::string>& statements) {
    auto transaction = Transaction::begin(accountant, test::fresh_read_committed(true));
    if (!transaction) return false;
    for (const std::string& sql : statements) {
      auto done = accountant.execute(sql);
      if (!done || *done == 0) {
        (void)transaction->rollback(false);
        return false;
      }
    }
    return transaction->commit(false).has_value();
  }
};

// Each save at each point of the re-post: before its locks the save is
// committed and the re-post refuses naming the document, the save kept;
// once the re-post holds its locks (its closure read, its commit) the save
// waits, the re-post goes through whole and the save finds its document
// gone. Then, after the accountant undoes a kept save, the re-post goes
// through; the books are right every time.
TEST_P(AccountantSaveRace, TheAccountantsSaveIsKeptAndRefusesOrWaitsAndLosesWhole) {
  struct Save {
    const char* name;
    bool credit;
    std::string first_statement;  // what the save waits at, when it waits
    std::string named;            // in the refusal
  };
  const Save saves[] = {
      {"payment raised", false, "UPDATE AR_PM SET DOCAMT=40", "the payment PM {} (amount 40.00, posted 31.35"},
      {"invoice line added", true, "UPDATE AR_IV SET DOCAMT=DOCAMT+10", "its lines' accounts or amounts"},
  };
  const std::pair<const char*, TakeBackPoint> points[] = {
      {"before its locks", TakeBackPoint::before_locks},
      {"between its reads and its locks", TakeBackPoint::closure_read},
      {"before its commit", TakeBackPoint::before_commit},
  };
  int bill = 8630;
  for (const Save& save : saves) {
    for (const auto& [point_name, point] : points) {
      const std::string number = fmt::format("KG-{}", ++bill);
      SCOPED_TRACE(fmt::format("{} {}", save.name, point_name));
      const Json sale = save.credit ? credit_bill(number) : cash_sale(number);
      expect_posted(post("/post_bill", sale));
      const std::string posted = outstanding();
      const std::vector<std::string> statements = save.credit ? invoice_line_added(number)
                                                              : payment_raised(number, "40", "8.65");
      Connection accountant = connect();
      Connection monitor = connect();
      std::optional<std::pair<int, Json>> answer;
      bool committed = false;
      {
        test::TakeBackHold hold(point, number);
        auto reposting = std::async(std::launch::async, [this, &sale] { return post("/post_bill", as_repost(sale)); });
        ASSERT_TRUE(hold.reached());
        auto saving = std::async(std::launch::async, [&] { return accountant_save(accountant, statements); });
        // The save either ends or waits on the re-post's lock. Bounded
        // only so that a save that does neither fails the test.
        bool waited = false;
        for (int look = 0; look < 6000 && !waited; ++look) {
          if (saving.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
          waited = test::statement_waiting(monitor, save.first_statement, test::attachment_id(monitor));
        }
        hold.release();
        answer.emplace(reposting.get());
        committed = saving.get();
        EXPECT_EQ(waited, point != TakeBackPoint::before_locks);
      }
      if (point == TakeBackPoint::before_locks) {
        ASSERT_TRUE(committed);
        const std::string text = refusal(*answer);
        EXPECT_NE(text.find(fmt::format(fmt::runtime(save.named), number)), std::string::npos) << text;
        if (save.credit) {
          EXPECT_EQ(rows("SELECT COUNT(*) FROM AR_IVDTL WHERE DTLKEY=889001"), "1\n");
        } else {
          EXPECT_EQ(rows(fmt::format("SELECT DOCAMT FROM AR_PM WHERE DOCNO='{}'", number)), "40\n");
        }
        EXPECT_ACCOUNTING_INVARIANTS(db->settings());
        const std::vector<std::string> undo = save.credit ? invoice_line_removed(number)
                                                          : payment_raised(number, "31.35", "0");
        ASSERT_TRUE(accountant_save(accountant, undo));
        expect_posted(post("/post_bill", as_repost(sale)));
      } else {
        EXPECT_FALSE(committed) << "the accountant's save was committed and the re-post took it back";
        expect_posted(*answer);
      }
      EXPECT_EQ(outstanding(), posted);
      EXPECT_EQ(rows("SELECT COUNT(*) FROM AR_IVDTL WHERE DTLKEY=889001"), "0\n");
      EXPECT_ACCOUNTING_INVARIANTS(db->settings());
    }
  }
}

// An adjustment pair the accountant adds to the bill's ledger group
// between the re-post's reads and its locks: nothing the re-post locks
// reaches a row not yet written, so the save is committed, and the re-post
// removes only the lines it read and judged. The accountant's pair stays.
TEST_P(AccountantSaveRace, ALedgerPairAddedToTheBillsGroupAfterTheReadsStays) {
  const std::string number = "KG-8695";
  for (const bool credit : {true, false}) {
    SCOPED_TRACE(credit ? "credit bill" : "cash sale");
    const std::string bill_number = credit ? number : number + "C";
    const Json bill = credit ? credit_bill(bill_number) : cash_sale(bill_number);
    expect_posted(post("/post_bill", bill));
    const int key = credit ? 889201 : 889211;
    const std::string pair = ledger_pair(key, group_of("AR_IV", bill_number), fmt::format("ADJ-{}", key), "JE", "0", 5);
    std::vector<std::string> statements;
    for (std::size_t start = 0, end = pair.find(";\n"); end != std::string::npos;
         start = end + 2, end = pair.find(";\n", start)) {
      statements.push_back(pair.substr(start, end - start));
    }
    Connection accountant = connect();
    std::optional<std::pair<int, Json>> answer;
    {
      test::TakeBackHold hold(TakeBackPoint::closure_read, bill_number);
      auto reposting = std::async(std::launch::async, [this, &bill] { return post("/post_bill", as_repost(bill)); });
      ASSERT_TRUE(hold.reached());
      EXPECT_TRUE(accountant_save(accountant, statements));
      hold.release();
      answer.emplace(reposting.get());
    }
    expect_posted(*answer);
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM GL_TRANS WHERE DOCKEY IN ({}, {})", key, key + 1)), "2\n");
    EXPECT_EQ(under_number(bill_number), credit ? "1|1|0|0|1\n" : "1|1|1|1|2\n");
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordedTakeBack,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);
INSTANTIATE_TEST_SUITE_P(Layouts, AccountantSaveRace, ::testing::Values(test::as_shipped, test::with_unapplied_amounts),
                         test::layout_name);

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
