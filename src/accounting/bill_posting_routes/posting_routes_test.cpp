// The posting routes over loopback on the real server: a bill posted and
// verified, skipped, refreshed and voided; a re-post that leaves stock
// balances, the customer's outstanding amount and another bill's rows right;
// the kind change of a close-counter bill; a missing customer inserted; the
// batch's connection reused and reopened; the SL_PT generator repaired; and
// the refusals, each leaving the database as it was.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingApi;

// Balances and amounts are read before a bill and compared as differences afterwards, so the tests
// do not depend on the figures the fixture starts with. Query results come as text, with | between
// fields and a newline after each row.
class PostingRoutes : public PostingApi {
 protected:
  // Reads the first value of the result; std::stod stops at the | or newline after it. A query
  // without rows counts as 0.
  double number(const std::string& sql) {
    const std::string text = rows(sql);
    return text.empty() ? 0 : std::stod(text);
  }
  double balance(const std::string& item) {
    return number(fmt::format("SELECT BALSQTY FROM ST_ITEM WHERE CODE='{}'", item));
  }
  // Customer 300-C0001 is the one bill_body puts on a bill unless the test changes the code.
  double outstanding() { return number("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'"); }
  // Every row that carries a document number, for "nothing changed".
  std::string numbered_rows() {
    // Each query has a fixed order, so equal contents give equal text and one string comparison
    // covers all these tables. A table that the posting starts to write has to be added here
    // before "nothing changed" says anything about it.
    std::string text;
    for (const char* sql :
         {"SELECT DOCNO, DOCAMT, CANCELLED FROM SL_CS ORDER BY DOCKEY",
          "SELECT DOCNO, DOCAMT, CANCELLED FROM AR_IV ORDER BY DOCKEY", "SELECT DOCNO FROM SL_CN ORDER BY DOCKEY",
          "SELECT DOCNO FROM AR_PM ORDER BY DOCKEY", "SELECT DOCNO FROM GL_CB ORDER BY DOCKEY",
          "SELECT REF1, DR, CR FROM GL_TRANS ORDER BY DOCKEY",
          "SELECT DOCNO, ITEMCODE, QTY FROM ST_TR ORDER BY TRANSNO", "SELECT CODE, BALSQTY FROM ST_ITEM ORDER BY CODE",
          "SELECT CODE, OUTSTANDING FROM AR_CUSTOMER ORDER BY CODE"}) {
      text += rows(sql);
    }
    return text;
  }
  // Compares the whole answer, so an additional or missing field fails as well as a wrong one.
  // Both detail counts must equal the number of bill lines, which shows that the sale and the
  // receivable were written with the same lines.
  void expect_posted(const std::pair<int, Json>& answer, const std::string& number, const std::string& table,
                     int lines) {
    // A fatal check leaves just this helper; the calling test goes on with its next statement.
    ASSERT_EQ(answer.first, 200) << answer.second.dump();
    // The key of a new document cannot be known beforehand, so the expected answer borrows it from
    // the answer itself. The check after this one is what gives that field a meaning.
    EXPECT_EQ(answer.second, (Json{{"status", "Posted"},
                                   {"docNo", number},
                                   {"table", table},
                                   {"dockey", answer.second.value("dockey", 0)},
                                   {"verified", true},
                                   {"slDetailCount", lines},
                                   {"arDetailCount", lines},
                                   {"database", testing::firebird_test_database_string(db->path())}}));
    EXPECT_GT(answer.second.value("dockey", 0), 0);
  }
  // Returns the refusal's text for the caller to compare. The status check is not fatal, so an
  // unexpected success still comes back, as an empty text when it has no error_message, and the
  // caller's comparison then fails too.
  std::string failure(const std::pair<int, Json>& answer) {
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    return answer.second.value("error_message", std::string());
  }
};

// Two lines of 2 x 2.50 and 1 x 10.00 make 15.00, paid as 5.00 cash, 6.00 by card and 4.00 on
// credit. The credit part is what the customer's outstanding amount must rise by.
Json sale_7001() {
  return bill_body(
      "CS-7001", {bill_line("A100", 2, 2.5), bill_line("B200", 1, 10)},
      {bill_payment("CASH", "", 5), bill_payment("VISA", "310-001", 6), bill_payment("CREDIT TERM", "", 4)});
}

// Takes one bill through its whole life under one number: new, sent again to the route that skips,
// sent again with a changed header, voided, and voided a second time.
TEST_F(PostingRoutes, PostedSkippedRefreshedAndVoided) {
  const double a100 = balance("A100"), b200 = balance("B200"), owed = outstanding();
  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(balance("A100"), a100 - 2);
  EXPECT_EQ(balance("B200"), b200 - 1);
  EXPECT_EQ(outstanding(), owed + 4);

  // The same bill goes to the route that posts missing bills only, which finds the number taken
  // and reports a skip with status 200, not an error.
  const auto skipped = post("/post_missing_bill", sale_7001());
  EXPECT_EQ(skipped.first, 200);
  EXPECT_EQ(skipped.second, (Json{{"status", "Skipped"},
                                  {"reason", "already_exists"},
                                  {"docNo", "CS-7001"},
                                  {"message", "Already exists in Ardeno Account; no changes made."}}));

  // STARTING WITH also catches the rows of further payments, whose numbers are the bill's with a
  // suffix such as CS-7001-2.
  const std::string ledger = rows("SELECT REF1, CODE, DR, CR FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7001'");
  // Without the repost flag a known bill gets its header texts renewed and nothing else. The
  // answer still says Posted, so the unchanged ledger and stock are what tell this apart from a
  // full re-post.
  Json refreshed = sale_7001();
  refreshed["sl_cs"]["docref3"] = "TABLE 4";
  refreshed["sl_cs"]["companyname"] = "Kedai Baru";
  expect_posted(post("/post_bill", refreshed), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(rows("SELECT DOCREF3, COMPANYNAME, CANCELLED FROM SL_CS WHERE DOCNO='CS-7001'"),
            "TABLE 4|Kedai Baru|false\n");
  EXPECT_EQ(rows("SELECT REF1, CODE, DR, CR FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7001'"), ledger);
  // A refresh that moved stock again would leave the balance 4 down instead of 2.
  EXPECT_EQ(balance("A100"), a100 - 2);

  // The cancelled flag on a posted bill voids it. The sale and receivable headers stay, marked as
  // cancelled, while the ledger lines, payments and cash books are deleted and the stock and
  // credit go back to where they began.
  Json cancelled = sale_7001();
  cancelled["sl_cs"]["cancelled"] = true;
  expect_posted(post("/post_bill", cancelled), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(rows("SELECT CANCELLED, STATUS, P_AMOUNT FROM SL_CS WHERE DOCNO='CS-7001'"), "true|-10|0\n");
  EXPECT_EQ(rows("SELECT CANCELLED, STATUS FROM AR_IV WHERE DOCNO='CS-7001'"), "true|-10\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7001'"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM AR_PM WHERE DOCNO STARTING WITH 'CS-7001'"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM GL_CB WHERE DOCNO STARTING WITH 'CS-7001'"), "0\n");
  EXPECT_EQ(balance("A100"), a100);
  EXPECT_EQ(balance("B200"), b200);
  EXPECT_EQ(outstanding(), owed);

  // Voided once: a second cancelled posting changes nothing.
  const std::string after_void = numbered_rows();
  // Voiding must be repeatable, since a counter may send the same void twice. Giving the stock
  // back a second time would lift A100 2 above its starting balance, and numbered_rows would show
  // it.
  expect_posted(post("/post_bill", cancelled), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(numbered_rows(), after_void);
}

// A re-post has to undo the bill's earlier effects before it writes the new ones, and must find
// its own rows without touching a bill whose number merely begins alike.
TEST_F(PostingRoutes, RepostTakesBackStockAndCreditAndLeavesAnotherBillsRows) {
  const double a100 = balance("A100"), owed = outstanding();
  // CS-7001-5 looks just like the number of a fifth payment of CS-7001, so a removal that went by
  // the prefix alone would take this bill's rows along. Single lines are wrapped in Json::array
  // because a brace list of one element can turn into the bare element, depending on the compiler.
  const Json other = bill_body("CS-7001-5", Json::array({bill_line("A100", 1, 2.5)}),
                               Json::array({bill_payment("CASH", "", 2.5)}));
  expect_posted(post("/post_bill", other), "CS-7001-5", "SL_CS", 1);
  // Collects the payment, cash book, ledger and stock rows of the other bill in one result, each
  // marked with its origin.
  const char* other_rows_sql =
      "SELECT 'PM', DOCNO, DOCAMT FROM AR_PM WHERE DOCNO='CS-7001-5' UNION ALL SELECT 'CB', DOCNO, DOCAMT FROM GL_CB "
      "WHERE DOCNO='CS-7001-5' UNION ALL SELECT 'GL', REF1, DR-CR FROM GL_TRANS WHERE REF1='CS-7001-5' UNION ALL "
      "SELECT 'ST', DOCNO, QTY FROM ST_TR WHERE DOCNO='CS-7001-5'";
  const std::string other_rows = rows(other_rows_sql);
  // Were the query to find nothing, the comparison after the re-posts would hold for two empty
  // texts and prove nothing.
  ASSERT_NE(other_rows, "");

  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  // The same total, other lines and another split of the payments.
  Json changed = bill_body(
      "CS-7001", {bill_line("A100", 4, 2.5), bill_line("B200", 1, 5)},
      {bill_payment("CASH", "", 3), bill_payment("VISA", "310-001", 6), bill_payment("CREDIT TERM", "", 6)});
  // The new lines come to 4 x 2.50 + 1 x 5.00 = 15.00, matched by 3.00 + 6.00 + 6.00. The flag
  // makes the posting replace lines and payments, where it would otherwise renew the header alone.
  changed["repost"] = true;
  expect_posted(post("/post_bill", changed), "CS-7001", "SL_CS", 2);
  // The second round has to take back what the first re-post wrote, not what the original bill
  // did.
  expect_posted(post("/post_bill", changed), "CS-7001", "SL_CS", 2);

  // One unit belongs to the other bill and four to the last posting. If earlier postings were not
  // taken back, the balance would be down by 1 + 2 + 4 + 4 = 11.
  EXPECT_EQ(balance("A100"), a100 - 1 - 4);
  // The original 4.00 of credit is gone and the new 6.00 counts once, although it was posted
  // twice.
  EXPECT_EQ(outstanding(), owed + 6);
  EXPECT_EQ(rows(other_rows_sql), other_rows);
  // The first payment's cash book carries the bill's own number and the second one gets the suffix
  // -2. The credit term has no cash book, since no money came in. CS-7001-5 is the other bill,
  // still there.
  EXPECT_EQ(rows("SELECT DOCNO, DOCAMT FROM GL_CB WHERE DOCNO STARTING WITH 'CS-7001' ORDER BY DOCNO"),
            "CS-7001|3\nCS-7001-2|6\nCS-7001-5|2.5\n");
}

// A close-counter bill can turn from a sale into a refund under the same number. The re-post then
// has to remove the documents of the old kind and write the new one into another table.
TEST_F(PostingRoutes, CloseCounterKindChangeReplacesTheSale) {
  const double b200 = balance("B200");
  Json sale = bill_body("CS-7002", Json::array({bill_line("B200", 1, 10)}),
                        Json::array({bill_payment("CASH", "", 10)}));
  expect_posted(post("/post_bill", sale), "CS-7002", "SL_CS", 1);

  // A quantity of -1 with a payment of -10 makes the bill a return, which lands in SL_CN instead
  // of SL_CS.
  Json refund = bill_body("CS-7002", Json::array({bill_line("B200", -1, 10)}),
                          Json::array({bill_payment("CASH", "", -10)}));
  refund["sl_cs"]["description"] = "Close Counter 3";
  refund["repost"] = true;
  // Describes the sale as it was first posted, with its amount of 10, because the bill now being
  // sent no longer looks like it.
  refund["previousPosting"] = {
      {"docno", "CS-7002"}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docref4", "10:11:12"}, {"docamt", 10}};
  expect_posted(post("/post_bill", refund), "CS-7002", "SL_CN", 1);
  // RDB$DATABASE holds exactly one row, so the three counts come back as one line: no sale, no
  // receivable, one credit note.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7002'), (SELECT COUNT(*) FROM AR_IV WHERE "
                 "DOCNO='CS-7002'), (SELECT COUNT(*) FROM SL_CN WHERE DOCNO='CS-7002') FROM RDB$DATABASE"),
            "0|0|1\n");
  // The sale's unit comes back first, which brings the balance to where it began, and the refund
  // then adds one more.
  EXPECT_EQ(balance("B200"), b200 + 1);
}

// The bill names a customer that the database does not have and brings the data to create it.
// Without newCustomerIfMissing the same situation is a refusal, as the unknown customer NOBODY
// shows among the refusals.
TEST_F(PostingRoutes, MissingCustomerIsInsertedWithTheBill) {
  Json body = bill_body("CS-7003", Json::array({bill_line("A100", 1, 2.5)}),
                        Json::array({bill_payment("CASH", "", 2.5)}));
  body["sl_cs"]["code"] = "WALKIN9";
  // The code here matches the one on the bill's header, so the inserted customer is the one the
  // sale refers to.
  body["newCustomerIfMissing"] = {{"code", "WALKIN9"}, {"companyName", "Walk In Sdn Bhd"}};
  expect_posted(post("/post_bill", body), "CS-7003", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT CODE, COMPANYNAME FROM AR_CUSTOMER WHERE CODE='WALKIN9'"), "WALKIN9|Walk In Sdn Bhd\n");
  EXPECT_EQ(rows("SELECT CODE FROM SL_CS WHERE DOCNO='CS-7003'"), "WALKIN9\n");
}

// Follows the batch's database connection by the server's own number for it, across a reuse, a
// loss and a bill that does not belong to the batch.
TEST_F(PostingRoutes, BatchConnectionIsReusedAndReopenedWhenStale) {
  batches.open("shift-1");
  // Asks the batch's own connection for its attachment number, which differs for every new
  // connection. Asking through rows would not tell anything about the batch.
  const auto attachment = [&]() -> std::string {
    auto batch = batches.find("shift-1");
    if (!batch || !batch->connection) return "none";
    return test::rows_text(batch->connection->connection, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  };
  expect_posted(
      post("/post_bill",
           bill_body("CS-7010", Json::array({bill_line("A100", 1, 2.5)}), Json::array({bill_payment("CASH", "", 2.5)})),
           "shift-1"),
      "CS-7010", "SL_CS", 1);
  const std::string first = attachment();
  // Checked before the reuse, because two answers of "none" would also be equal.
  ASSERT_NE(first, "none");
  expect_posted(
      post("/post_bill",
           bill_body("CS-7011", Json::array({bill_line("A100", 1, 2.5)}), Json::array({bill_payment("CASH", "", 2.5)})),
           "shift-1"),
      "CS-7011", "SL_CS", 1);
  EXPECT_EQ(attachment(), first);

  // The server drops the batch's attachment between two bills.
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID={};", first)));
  // The counter must not notice the loss: the bill posts with the usual answer.
  expect_posted(
      post("/post_bill",
           bill_body("CS-7012", Json::array({bill_line("A100", 1, 2.5)}), Json::array({bill_payment("CASH", "", 2.5)})),
           "shift-1"),
      "CS-7012", "SL_CS", 1);
  const std::string reopened = attachment();
  EXPECT_NE(reopened, "none");
  // Another number shows that a new connection was opened; the same one would mean that the old
  // attachment was never dropped.
  EXPECT_NE(reopened, first);

  // A bill outside the batch leaves the batch's connection alone.
  expect_posted(post("/post_bill", bill_body("CS-7013", Json::array({bill_line("A100", 1, 2.5)}),
                                             Json::array({bill_payment("CASH", "", 2.5)}))),
                "CS-7013", "SL_CS", 1);
  EXPECT_EQ(attachment(), reopened);
}

// A batch that posted a bill keeps its connection open between bills; the
// locks of that bill end with it, so another counter's postings, only-if-
// missing ones included, go ahead while the batch stays open.
TEST_F(PostingRoutes, ABatchOpenOnOneCounterHoldsNoOtherCounterUp) {
  batches.open("shift-2");
  // Every bill here sells the same item to the same customer, so a lock left behind on the stock
  // or customer row would hold up the next counter.
  const auto sale = [](const std::string& number) {
    return bill_body(number, Json::array({bill_line("A100", 1, 2.5)}), Json::array({bill_payment("CASH", "", 2.5)}));
  };
  expect_posted(post("/post_bill", sale("CS-7014"), "shift-2"), "CS-7014", "SL_CS", 1);
  // The batch must really hold an open connection here, or the postings that follow would have
  // nothing to wait for.
  ASSERT_TRUE(batches.find("shift-2")->connection);

  // No batch name is given, so this bill runs outside the batch, as another counter's would.
  expect_posted(post("/post_bill", sale("CS-7015")), "CS-7015", "SL_CS", 1);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  const auto skipped = post("/post_missing_bill", sale("CS-7015"));
  EXPECT_EQ(skipped.first, 200) << skipped.second.dump();
  EXPECT_EQ(skipped.second.value("status", ""), "Skipped");
  expect_posted(post("/post_missing_bill", sale("CS-7016")), "CS-7016", "SL_CS", 1);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  // Checked again at the end, so that the postings above are known to have run beside an open
  // batch and not after its connection was closed.
  EXPECT_TRUE(batches.find("shift-2")->connection);
}

// A re-post over a sales header left without its receivable removes that
// header before it writes the bill: one number never holds two headers.
TEST_F(PostingRoutes, RepostOverAHeaderWithoutReceivableReplacesIt) {
  // Plants a sale header with no AR_IV row beside it. Its key 9902 is given by hand so that the
  // test can recognise it later.
  ASSERT_TRUE(db->run_isql(
      "INSERT INTO SL_CS (DOCKEY, DOCNO, DOCDATE, CODE, COMPANYNAME, DOCAMT, CANCELLED, DOCREF4) VALUES (9902, "
      "'CS-7042', '2024-06-01', '300-C0001', 'Cash Customer', 2.5, FALSE, '10:11:12'); COMMIT;"));
  Json body = bill_body("CS-7042", Json::array({bill_line("A100", 1, 2.5)}),
                        Json::array({bill_payment("CASH", "", 2.5)}));
  body["repost"] = true;
  expect_posted(post("/post_bill", body), "CS-7042", "SL_CS", 1);
  // With a count of 1 the smallest key is the key of the one header there is, so its being other
  // than 9902 proves that the planted header was replaced and not completed.
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(DOCKEY) <> 9902 FROM SL_CS WHERE DOCNO='CS-7042'"), "1|true\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM AR_IV WHERE DOCNO='CS-7042'"), "1\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// The generator hands out the keys of the point rows. When the database lacks it, the posting
// creates it and continues after the highest key in use.
TEST_F(PostingRoutes, MissingSlPtGeneratorIsRepaired) {
  ASSERT_TRUE(db->run_isql("DROP SEQUENCE SL_PT;"));
  // Read before the bill, as the bill adds a row of its own. The later comparison needs a number
  // here, so SL_PT must already hold a row.
  const std::string highest = rows("SELECT MAX(DOCKEY) FROM SL_PT");
  Json body = bill_body("CS-7020", Json::array({bill_line("A100", 1, 2.5)}),
                        Json::array({bill_payment("CASH", "", 2.5)}));
  body["sl_pt"] = {{"points", 2.5}};
  expect_posted(post("/post_bill", body), "CS-7020", "SL_CS", 1);
  // Firebird may pad system names with blanks, hence the TRIM.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)='SL_PT'"), "1\n");
  // The new row must get the next key after the highest. A generator restarted from the beginning
  // would sooner or later hand out a key that is already taken.
  EXPECT_EQ(rows("SELECT DOCKEY, POINTS FROM SL_PT WHERE DOCNO='CS-7020'"),
            fmt::format("{}|2.5\n", std::stoll(highest) + 1));
}

// First brings the database into every state that a refusal needs, then sends the refused bills
// one by one and compares the rows around each. The preparation comes before the loop, so nothing
// but the refused bill can change them in between.
TEST_F(PostingRoutes, RefusalsLeaveTheDatabaseAsItWas) {
  // Another bill's second cash book already carries CS-7030-2, and another
  // bill is numbered CS-7043-3.
  expect_posted(post("/post_bill", bill_body("CS-7030", Json::array({bill_line("A100", 2, 2.5)}),
                                             {bill_payment("CASH", "", 2), bill_payment("VISA", "310-001", 3)})),
                "CS-7030", "SL_CS", 1);
  expect_posted(post("/post_bill", bill_body("CS-7043-3", Json::array({bill_line("A100", 1, 2.5)}),
                                             Json::array({bill_payment("CASH", "", 2.5)}))),
                "CS-7043-3", "SL_CS", 1);
  Json reconciled = bill_body("CS-7031", Json::array({bill_line("A100", 1, 2.5)}),
                              Json::array({bill_payment("CASH", "", 2.5)}));
  expect_posted(post("/post_bill", reconciled), "CS-7031", "SL_CS", 1);
  // Marks the receipt's ledger line as reconciled with the bank, by SQL as the bookkeeper's own
  // program would leave it. From then on neither a re-post nor a void may delete it.
  ASSERT_TRUE(db->run_isql("UPDATE GL_TRANS SET RECONDATE='2024-06-30' WHERE REF1='CS-7031' AND FROMDOCTYPE='OR' "
                           "AND TABLETYPE='M'; COMMIT;"));
  reconciled["repost"] = true;
  Json submitted = bill_body("CS-7032", Json::array({bill_line("A100", 1, 2.5)}),
                             Json::array({bill_payment("CASH", "", 2.5)}));
  expect_posted(post("/post_bill", submitted), "CS-7032", "SL_CS", 1);
  // The void below is refused on account of this status; the bill itself is otherwise an ordinary
  // one.
  ASSERT_TRUE(db->run_isql("UPDATE SL_CS SET TA_STATUS=2 WHERE DOCNO='CS-7032'; COMMIT;"));
  submitted["sl_cs"]["cancelled"] = true;
  // Same number and amount as the posted CS-7030 but dated a month later, which is enough to make
  // it a different bill. The test sends it after the loop, because it checks just the beginning of
  // the conflict text.
  Json other_customer = bill_body("CS-7030", Json::array({bill_line("A100", 2, 2.5)}),
                                  Json::array({bill_payment("CASH", "", 5)}));
  other_customer["sl_cs"]["docdate"] = "2024-07-01";
  Json cloud = bill_body("CS-7033", Json::array({bill_line("A100", 1, 2.5)}),
                         Json::array({bill_payment("CASH", "", 2.5)}));
  // Turning this on leads the bill to the handler for the cloud API, whose name then stands in the
  // refusal. The voucher is what that handler turns down.
  cloud["ardenoapi"] = {{"enabled", true}, {"accessKey", "AK"}, {"secretKey", "SK"}};
  cloud["vouchers"] = Json::array({Json{{"voucherno", "V-7033"}}});
  Json unknown_customer = bill_body("CS-7034", Json::array({bill_line("A100", 1, 2.5)}),
                                    Json::array({bill_payment("CASH", "", 2.5)}));
  // Sent without newCustomerIfMissing, so nothing allows the posting to create the customer. It
  // goes to /post_missing_bill, yet the refusal names /post_bill, since that is the prefix the
  // handler's failures carry on both routes.
  unknown_customer["sl_cs"]["code"] = "NOBODY";
  // The payments of 2.00 and 3.00 already cover the bill's 5.00; the credit term of 1.00 brings
  // the sum to 6.00.
  Json overpaid_repost = bill_body(
      "CS-7030", Json::array({bill_line("A100", 2, 2.5)}),
      {bill_payment("CASH", "", 2), bill_payment("VISA", "310-001", 3), bill_payment("CREDIT TERM", "", 1)});
  overpaid_repost["repost"] = true;
  Json voided = bill_body("CS-7037", Json::array({bill_line("A100", 1, 2.5)}),
                          Json::array({bill_payment("CASH", "", 2.5)}));
  voided["sl_cs"]["cancelled"] = true;
  expect_posted(post("/post_bill", bill_body("CS-7037", Json::array({bill_line("A100", 1, 2.5)}),
                                             Json::array({bill_payment("CASH", "", 2.5)}))),
                "CS-7037", "SL_CS", 1);
  expect_posted(post("/post_bill", voided), "CS-7037", "SL_CS", 1);
  // The bill has been posted and voided by now. Clearing the flag without asking for a re-post
  // must not quietly bring a voided bill back to life.
  voided["sl_cs"]["cancelled"] = false;
  Json points_given = bill_body("CS-7039", Json::array({bill_line("A100", 1, 2.5)}),
                                Json::array({bill_payment("CASH", "", 2.5)}));
  points_given["sl_cs"]["code"] = "M001";
  // Redeemed points are taken off the member's balance, so a negative number would add 500 points
  // instead.
  points_given["sl_pt"] = {{"points", 2.5}, {"redeemedPoints", -500}};

  // An empty message marks the case in which the body is not even an object; that one is refused
  // with 400 before a handler sees it, while the others come back as 500 with their text.
  const struct {
    const char* name;
    const char* path;
    Json body;
    std::string message;
  } cases[] = {
      {"a new bill whose number another bill's cash book uses", "/post_bill",
       bill_body("CS-7030-2", Json::array({bill_line("A100", 1, 2.5)}), Json::array({bill_payment("CASH", "", 2.5)})),
       "/post_bill direct handler failed: Document number conflict: CS-7030-2 is already used by other AR_PM rows in "
       "Ardeno Account. A new document number is required."},
      {"a re-post of a bank reconciled cash sale", "/post_bill", reconciled,
       "/post_bill direct handler failed: This Doc: CS-7031 is done Bank Reconciliation. Cannot void/repost."},
      {"a void of a submitted e-invoice", "/post_bill", submitted,
       "/post_bill direct handler failed: Can't Void/Delete Submitted E-Invoice"},
      {"a posting body that is not an object", "/post_missing_bill", Json::array(), ""},
      {"a voucher on a bill for the cloud API", "/post_bill", cloud,
       "/post_bill Ardeno API handler failed: Point and voucher redemption requires transactional Firebird posting; "
       "Ardeno API cannot safely check and debit member points. Use a direct Ardeno Account connection or Vontrel "
       "Roraru."},
      {"a customer that does not exist", "/post_missing_bill", unknown_customer,
       "/post_bill direct handler failed: Customer Code does Not Exist : NOBODY"},
      {"a bill of 45.50 paid 50.00 in cash", "/post_bill",
       bill_body("CS-7035", Json::array({bill_line("A100", 1, 45.5)}), Json::array({bill_payment("CASH", "", 50)})),
       "/post_bill direct handler failed: Payments and credit term of bill CS-7035 add up to 50.00 but the bill "
       "amount is 45.50. Correct the payments and post the bill again."},
      {"a bill of 45.50 paid one cent more", "/post_bill",
       bill_body("CS-7035", Json::array({bill_line("A100", 1, 45.5)}), Json::array({bill_payment("CASH", "", 45.51)})),
       "/post_bill direct handler failed: Payments and credit term of bill CS-7035 add up to 45.51 but the bill "
       "amount is 45.50. Correct the payments and post the bill again."},
      {"a bill whose third payment's number another bill uses", "/post_bill",
       bill_body("CS-7043", Json::array({bill_line("A100", 2, 2.5)}),
                 {bill_payment("CASH", "", 2), bill_payment("VISA", "310-001", 2), bill_payment("CASH", "", 1)}),
       "/post_bill direct handler failed: Document number conflict: CS-7043 is already used by other AR_PM rows in "
       "Ardeno Account. A new document number is required."},
      {"a bill of 50.00 paid 30.00 and nothing on credit", "/post_bill",
       bill_body("CS-7035", Json::array({bill_line("B200", 5, 10)}), Json::array({bill_payment("CASH", "", 30)})),
       "/post_bill direct handler failed: Payments and credit term of bill CS-7035 add up to 30.00 but the bill "
       "amount is 50.00. Correct the payments and post the bill again."},
      {"a re-post whose credit term comes on top of the payments", "/post_bill", overpaid_repost,
       "/post_bill direct handler failed: Payments and credit term of bill CS-7030 add up to 6.00 but the bill "
       "amount is 5.00. Correct the payments and post the bill again."},
      {"an exchange whose net is a refund", "/post_bill",
       bill_body("CS-7036", {bill_line("A100", -4, 2.5), bill_line("B200", 1, 4)},
                 Json::array({bill_payment("CASH", "", -6)})),
       "/post_bill direct handler failed: Bill lines add up to 14 but the bill amount is 6: a credit note cannot "
       "carry a sale line. Post the return and the sale as two bills."},
      {"a voided bill sent again without Re-Post", "/post_bill", voided,
       "/post_bill direct handler failed: Bill CS-7037 is voided in Ardeno-Account and was not changed. Re-Post "
       "posts it again."},
      {"a sale whose point row gives the member points", "/post_bill", points_given,
       "/post_bill direct handler failed: Invalid redemption points"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    // Taken anew for every case, so a refusal that did write something is reported under its own
    // name and does not spoil the cases after it.
    const std::string before = numbered_rows();
    const auto answer = post(refusal.path, refusal.body);
    if (refusal.message.empty()) {
      EXPECT_EQ(answer.first, 400);
      EXPECT_EQ(answer.second, (Json{{"error_message", "Invalid posting body"}}));
    } else {
      EXPECT_EQ(failure(answer), refusal.message);
      EXPECT_EQ(answer.second.value("status", ""), "error");
    }
    EXPECT_EQ(numbered_rows(), before);
  }
  const std::string conflict = failure(post("/post_bill", other_customer));
  EXPECT_TRUE(conflict.find("Document number conflict: CS-7030 already belongs to Ardeno-Account bill dated "
                            "2024-06-01") != std::string::npos)
      << conflict;

  // Re-Post brings the voided bill back.
  voided["repost"] = true;
  // With the flag set, the same body that was refused in the loop is posted.
  expect_posted(post("/post_bill", voided), "CS-7037", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT CANCELLED FROM AR_IV WHERE DOCNO='CS-7037'"), "false\n");

  // Payments equal to the amount once rounded to the cent pass.
  expect_posted(post("/post_bill", bill_body("CS-7035", Json::array({bill_line("A100", 1, 45.5)}),
                                             Json::array({bill_payment("CASH", "", 45.504)}))),
                "CS-7035", "SL_CS", 1);
  // CS-7035 was refused three times in the loop and has now been posted, so those refusals left
  // nothing behind that would block the number.
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// Each case spoils one field of a good bill and expects the refusal to name that field, with the
// line's index where it has one. The values are caught before they become part of a statement.
TEST_F(PostingRoutes, NumbersAndTextsTheDatabaseCannotTakeAreRefusedByField) {
  // Builds a new bill for every case, so one case's change cannot reach the next. Its lines come
  // to 15.00 and so does the cash, which leaves the spoiled field as the reason for the refusal.
  const auto bill = [] {
    return bill_body("CS-7038", {bill_line("A100", 2, 2.5), bill_line("B200", 1, 10)},
                     Json::array({bill_payment("CASH", "", 15)}));
  };
  struct Case {
    const char* name;
    // Alters the good bill in place.
    std::function<void(Json&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"bill amount as the text nan", [](Json& b) { b["sl_cs"]["docamt"] = "nan"; },
       "Bill field sl_cs.docamt is not a finite number"},
      {"bill amount as the text 1e400", [](Json& b) { b["sl_cs"]["docamt"] = "1e400"; },
       "Bill field sl_cs.docamt is not a finite number"},
      {"line amount as the text -Infinity", [](Json& b) { b["sl_csdtl"][1]["amount"] = " -Infinity "; },
       "Bill field sl_csdtl[1].amount is not a finite number"},
      {"quantity as the text inf", [](Json& b) { b["sl_csdtl"][0]["qty"] = "inf"; },
       "Bill field sl_csdtl[0].qty is not a finite number"},
      {"unit price as the text NaN", [](Json& b) { b["sl_csdtl"][0]["unitprice"] = "NaN"; },
       "Bill field sl_csdtl[0].unitprice is not a finite number"},
      {"payment amount as the text nan", [](Json& b) { b["payment_received"][0]["amount"] = "nan"; },
       "Bill field payment_received[0].amount is not a finite number"},
      {"a quantity of 1e300", [](Json& b) { b["sl_csdtl"][0]["qty"] = 1e300; },
       "Bill field sl_csdtl[0].qty is too large: 1e+300 (at most 9999999999.99)"},
      {"a bill amount of ten billion",
       [](Json& b) {
         // Header, line and payment are raised together so that the bill still adds up. What is
         // left to refuse is the size, as 10000000000 lies just above the limit of 9999999999.99.
         b["sl_cs"]["docamt"] = 1e10;
         b["sl_csdtl"] = Json::array({bill_line("B200", 1, 1e10)});
         b["payment_received"][0]["amount"] = 1e10;
       },
       "Bill field sl_cs.docamt is too large: 1e+10 (at most 9999999999.99)"},
      {"a rate of 1e12", [](Json& b) { b["sl_csdtl"][0]["rate"] = 1e12; },
       "Bill field sl_csdtl[0].rate is too large: 1e+12 (at most 9999999999.99)"},
      {"earned points of 1e300",
       [](Json& b) {
         // A number sent as text is converted before it is judged: this one is finite, so it fails
         // on its size and not as an invalid number.
         b["sl_pt"] = {{"points", "1e300"}};
       },
       "Bill field sl_pt.points is too large: 1e+300 (at most 9999999999.99)"},
      {"earned points as the text nan",
       [](Json& b) {
         // Points that are not finite have a message of their own, without the path of the field.
         b["sl_pt"] = {{"points", "nan"}};
       },
       "Invalid earned points"},
      {"earned points as the text -inf",
       [](Json& b) {
         b["sl_pt"] = {{"points", " -inf "}};
       },
       "Invalid earned points"},
      {"a NUL inside a line's description",
       [](Json& b) { b["sl_csdtl"][1]["description"] = std::string("Teh") + '\0' + "'); DELETE FROM SL_CS; --"; },
       "Bill field sl_csdtl[1].description holds a NUL character"},
      {"a NUL inside the customer's name",
       [](Json& b) { b["sl_cs"]["companyname"] = std::string("Kedai") + '\0' + "Baru"; },
       "Bill field sl_cs.companyname holds a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = bill();
    c.change(body);
    const std::string before = numbered_rows();
    EXPECT_EQ(failure(post("/post_bill", body)), std::string("/post_bill direct handler failed: ") + c.message);
    EXPECT_EQ(numbered_rows(), before);
  }
  // A JSON number beyond a double never reaches the posting: the server
  // refuses the body.
  const std::string before = numbered_rows();
  // The number is put into the finished text, because a Json value holds a double and could not
  // carry 1e400. The 13 characters replaced are exactly "docamt":15.0 with its quotes.
  std::string beyond = bill().dump();
  beyond.replace(beyond.find("\"docamt\":15.0"), 13, "\"docamt\":1e400");
  // Sent through the server directly, as the fixture's post takes a Json value and not raw text.
  const auto refused = server->call("POST", "/post_bill", headers(), beyond);
  EXPECT_EQ(refused.status, 400) << refused.text;
  EXPECT_EQ(numbered_rows(), before);

  // The same bill with plain numbers posts.
  expect_posted(post("/post_bill", bill()), "CS-7038", "SL_CS", 2);
}

// Cash, credit-term and member-point sales and a return refunded in cash,
// re-posted with other payments, voided and posted again, on the customer
// table as shipped: the bookkeeper's checks hold after every answer.
TEST_F(PostingRoutes, EveryKindOfBillKeepsTheBooksThroughRepostsAndVoids) {
  const double owed = outstanding(), a100 = balance("A100");
  // Counted beforehand, because the customer's table may already hold knock-offs from the fixture.
  const double knock_offs = number("SELECT COUNT(*) FROM AR_KNOCKOFF");
  // Posts and checks the invariants straight away, so a broken book is reported at the bill that
  // broke it and not at the end of the sequence.
  const auto posted = [&](const Json& body, const std::string& table, int lines) {
    expect_posted(post("/post_bill", body), body["billNo"].get<std::string>(), table, lines);
    EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  };
  // Changes a copy, so the bills defined below keep their first form. The repost field is left out
  // altogether when not wanted, as in an ordinary posting.
  const auto again = [](Json body, bool cancelled, bool repost) {
    body["sl_cs"]["cancelled"] = cancelled;
    if (repost) body["repost"] = true;
    return body;
  };
  const Json cash = bill_body("CS-7100", {bill_line("A100", 2, 2.5), bill_line("B200", 1, 10)},
                              Json::array({bill_payment("CASH", "", 15)}));
  // The credit term is written in small letters here and in capitals further down; both must count
  // as credit. 5.00 + 7.55 meets the lines' 2.50 + 10.05.
  const Json credit = bill_body("CS-7101", {bill_line("A100", 1, 2.5), bill_line("B200", 1, 10.05)},
                                {bill_payment("CASH", "", 5), bill_payment("credit term", "", 7.55)});
  Json member = bill_body("CS-7102", Json::array({bill_line("A100", 3, 2.5)}),
                          Json::array({bill_payment("VISA", "310-001", 7.5)}));
  member["sl_cs"]["code"] = "M001";
  member["sl_cs"]["redeemedPoints"] = 10;
  // The member earns 7.5 points and redeems 10 with the same bill. These become two rows, the
  // redemption under the bill's number with -Redempt behind it and a negative amount.
  member["sl_pt"] = {{"points", 7.5}, {"redeemedPoints", 10}};
  const Json refund = bill_body("CN-7103", Json::array({bill_line("A100", -2, 2.5)}),
                                Json::array({bill_payment("CASH", "", -5)}));
  // The return of one unit is paid out as +2.50, where the refund above writes its payment as a
  // negative. Both spellings are accepted and end up as credit notes.
  const Json refund_paid_as_positive = bill_body("CN-7104", Json::array({bill_line("A100", -1, 2.5)}),
                                                 Json::array({bill_payment("CASH", "", 2.5)}));

  posted(cash, "SL_CS", 2);
  posted(credit, "SL_CS", 2);
  EXPECT_EQ(outstanding(), owed + 7.55);
  posted(member, "SL_CS", 1);
  EXPECT_EQ(rows("SELECT DOCNO, POINTS FROM SL_PT WHERE FROMDOCNO='CS-7102' ORDER BY DOCNO"),
            "CS-7102|7.5\nCS-7102-Redempt|-10\n");
  posted(refund, "SL_CN", 1);
  posted(refund_paid_as_positive, "SL_CN", 1);

  Json credit_split = bill_body(
      "CS-7101", {bill_line("A100", 1, 2.5), bill_line("B200", 1, 10.05)},
      {bill_payment("CASH", "", 2), bill_payment("VISA", "310-001", 3), bill_payment("CREDIT TERM", "", 7.55)});
  // Splits the cash of 5.00 into 2.00 cash and 3.00 by card and keeps 7.55 on credit, so the
  // outstanding amount must stay the same however often the bill is re-posted.
  posted(again(credit_split, false, true), "SL_CS", 2);
  posted(again(credit_split, false, true), "SL_CS", 2);
  EXPECT_EQ(outstanding(), owed + 7.55);
  posted(again(credit_split, true, false), "SL_CS", 2);
  EXPECT_EQ(outstanding(), owed);
  // A voided bill needs the repost flag to come back; its credit is then owed again, once.
  posted(again(credit_split, false, true), "SL_CS", 2);
  EXPECT_EQ(outstanding(), owed + 7.55);

  // The member's bill is voided and posted again too, so its point rows have to survive the round
  // trip as well as its stock.
  posted(again(member, true, false), "SL_CS", 1);
  posted(again(member, false, true), "SL_CS", 1);
  posted(again(refund, true, false), "SL_CN", 1);
  posted(again(refund, false, true), "SL_CN", 1);
  posted(again(cash, false, true), "SL_CS", 2);
  // The five bills move A100 by -2, -1, -3, +2 and +1, which is 3 down in all. Any posting not
  // fully taken back along the way would show here.
  EXPECT_EQ(balance("A100"), a100 - 2 - 1 - 3 + 2 + 1);
  // One for each counted payment of each bill's last posting.
  EXPECT_EQ(number("SELECT COUNT(*) FROM AR_KNOCKOFF"), knock_offs + 6);
}

// The payments check judges only what is written anew: a header refresh, a
// void and a cancelled bill pass whatever their payments say.
TEST_F(PostingRoutes, PaymentsThatDoNotAddUpStillRefreshVoidAndCancel) {
  const Json sale = bill_body("CS-7081", Json::array({bill_line("B200", 1, 10)}),
                              Json::array({bill_payment("CASH", "", 10)}));
  expect_posted(post("/post_bill", sale), "CS-7081", "SL_CS", 1);
  const std::string ledger = rows("SELECT REF1, CODE, DR, CR FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7081'");
  // Pays 12.00 for a bill of 10.00. As a new posting or a re-post this would be refused, but
  // without the repost flag the bill's payments are not written again.
  Json wrong = bill_body("CS-7081", Json::array({bill_line("B200", 1, 10)}),
                         Json::array({bill_payment("CASH", "", 12)}));
  wrong["sl_cs"]["docref3"] = "TABLE 9";
  expect_posted(post("/post_bill", wrong), "CS-7081", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT DOCREF3 FROM SL_CS WHERE DOCNO='CS-7081'"), "TABLE 9\n");
  // The 12.00 must not reach the books: the ledger still holds the lines of the first posting.
  EXPECT_EQ(rows("SELECT REF1, CODE, DR, CR FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7081'"), ledger);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());

  // A void deletes the payments instead of writing them, so their sum does not matter. Refusing it
  // would leave the bill impossible to void from such a body.
  wrong["sl_cs"]["cancelled"] = true;
  expect_posted(post("/post_bill", wrong), "CS-7081", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT CANCELLED FROM AR_IV WHERE DOCNO='CS-7081'"), "true\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());

  // This bill was never posted before and has no payments at all. Being cancelled from the start,
  // it is written as a cancelled document and needs none.
  Json cancelled_new = bill_body("CS-7082", Json::array({bill_line("B200", 1, 10)}), Json::array());
  cancelled_new["sl_cs"]["cancelled"] = true;
  expect_posted(post("/post_bill", cancelled_new), "CS-7082", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT CANCELLED FROM AR_IV WHERE DOCNO='CS-7082'"), "true\n");
}

TEST_F(PostingRoutes, TheCustomersControlAccountTakesTheDebtorLineWhereTheTableHasOne) {
  // As shipped, AR_CUSTOMER has no CONTROLACC: the customer's own account
  // (made with the first bill) carries the debt.
  const auto sale = [](const std::string& number) {
    // The whole amount goes on credit, so the bill consists of the debt that the test wants to
    // find in the ledger.
    return bill_body(number, Json::array({bill_line("A100", 1, 2.5)}),
                     Json::array({bill_payment("CREDIT TERM", "", 2.5)}));
  };
  expect_posted(post("/post_bill", sale("CS-7070")), "CS-7070", "SL_CS", 1);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  // Firebird lets a new column be used after the change of the table is committed, which is why
  // the UPDATE follows a COMMIT of its own. The next bill has to notice the column although the
  // server has been running all along.
  ASSERT_TRUE(db->run_isql("ALTER TABLE AR_CUSTOMER ADD CONTROLACC D_ACCCODE; COMMIT;\n"
                           "UPDATE AR_CUSTOMER SET CONTROLACC='300-100' WHERE CODE='300-C0001'; COMMIT;"));
  expect_posted(post("/post_bill", sale("CS-7071")), "CS-7071", "SL_CS", 1);
  // The first bill keeps its line on the customer's own account; the control account applies to
  // bills posted once the column exists. The query does not filter by number, so these two must be
  // the only such lines.
  EXPECT_EQ(rows("SELECT REF1, CODE, DR FROM GL_TRANS WHERE TABLETYPE='M' AND FROMDOCTYPE='IV' ORDER BY DOCKEY"),
            "CS-7070|300-C0001|2.5\nCS-7071|300-100|2.5\n");
  EXPECT_EQ(rows("SELECT CODE, SPECIALACCTYPE FROM GL_ACC WHERE CODE='300-C0001'"), "300-C0001|DR\n");
}

// Both point rows refer to the bill through FROMDOCNO, but just one of them belongs to its
// posting. The re-post may replace that one and must keep the other.
TEST_F(PostingRoutes, RepostReplacesThePointRowsAndKeepsAVoucherIssuedFromTheBill) {
  Json body = bill_body("CS-7060", Json::array({bill_line("A100", 2, 2.5)}),
                        Json::array({bill_payment("CASH", "", 5)}));
  body["sl_pt"] = {{"points", 5}};
  expect_posted(post("/post_bill", body), "CS-7060", "SL_CS", 1);
  // The voucher has CS-7060 as its origin and V-7060 as its own number. A removal that went by the
  // origin alone would delete a voucher the customer may already hold.
  auto inserted = db->run_isql(
      "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, REMARK3, FROMDOCTYPE, FROMDOCNO, POINTS, VOUCHERVALUE, "
      "VALUETYPE, CANCELLED) VALUES (9901, 'V-7060', '2024-06-01', '2030-12-31', 'FREE', 'CS', 'CS-7060', 0, 10, 1, "
      "FALSE); COMMIT;");
  ASSERT_TRUE(inserted) << inserted.error().message;
  body["repost"] = true;
  body["sl_pt"] = {{"points", 7}};
  expect_posted(post("/post_bill", body), "CS-7060", "SL_CS", 1);
  // The earned points are 7 and not 5 + 7 in two rows, and the voucher still has its value of 10.
  EXPECT_EQ(rows("SELECT DOCNO, POINTS, VOUCHERVALUE FROM SL_PT WHERE DOCNO IN ('CS-7060','V-7060') ORDER BY DOCNO"),
            "CS-7060|7|0\nV-7060|0|10\n");
}

// The removal may pass over a table that the layout does not have. Any other failure has to end
// the re-post and undo whatever was deleted before it.
TEST_F(PostingRoutes, RemovalStopsOnAFailureOtherThanAMissingTable) {
  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  // The trigger makes every delete from GL_CBDTL fail. SET TERM changes the end mark of isql
  // statements for a while, as the trigger's body contains semicolons itself.
  ASSERT_TRUE(db->run_isql("CREATE EXCEPTION CASH_BOOK_LOCKED 'cash book is locked';\n"
                           "SET TERM ^;\nCREATE TRIGGER GL_CBDTL_KEEP FOR GL_CBDTL BEFORE DELETE AS BEGIN EXCEPTION "
                           "CASH_BOOK_LOCKED; END^\nSET TERM ;^\nCOMMIT;"));
  const std::string before = numbered_rows();
  Json repost = sale_7001();
  repost["repost"] = true;
  const std::string message = failure(post("/post_bill", repost));
  EXPECT_TRUE(message.find("cash book is locked") != std::string::npos) << message;
  // The refusal also carries the statement that failed, so the table at fault can be told from the
  // message.
  EXPECT_TRUE(message.find("| SQL: DELETE FROM GL_CBDTL") != std::string::npos) << message;
  EXPECT_EQ(numbered_rows(), before);
}

// A layout whose ledger has no reconciliation date and whose headers have
// neither e-invoice status column holds nothing the guard protects: the
// re-post and the void go through, and the queries of those columns are
// never sent.
TEST_F(PostingRoutes, AGuardWhoseColumnsTheLayoutLacksHasNothingToCheck) {
  // Removes all three columns the guard would read; with one left, its query would still be sent
  // and the test would show less.
  ASSERT_TRUE(db->run_isql("ALTER TABLE GL_TRANS DROP RECONDATE;\nALTER TABLE SL_CS DROP IRBM_STATUS;\n"
                           "ALTER TABLE SL_CS DROP TA_STATUS;\nCOMMIT;"));
  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  Json repost = sale_7001();
  repost["repost"] = true;
  // A query for a dropped column would fail on the server and refuse this re-post, so its success
  // shows that the layout was asked first.
  expect_posted(post("/post_bill", repost), "CS-7001", "SL_CS", 2);
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
  Json cancelled = sale_7001();
  cancelled["sl_cs"]["cancelled"] = true;
  expect_posted(post("/post_bill", cancelled), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(rows("SELECT CANCELLED FROM SL_CS WHERE DOCNO='CS-7001'"), "true\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7001'"), "0\n");
  EXPECT_ACCOUNTING_INVARIANTS(db->settings());
}

// A reconciliation date the layout has but the database cannot read: its
// read fails (the record's judgement of the receipt lines, before the
// guard's), and the failure refuses the re-post and the void with nothing
// written, since a lost read must never let reconciled lines be deleted.
TEST_F(PostingRoutes, AGuardQueryThatFailsOnALayoutWithItsColumnRefuses) {
  // Posted while the column can still be read, so that the re-post and the void have a bill to
  // work on.
  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  // A computed column is worked out when it is read. The change of the table therefore succeeds,
  // the column is listed in the layout, and the error comes with the first query that selects it.
  ASSERT_TRUE(db->run_isql("ALTER TABLE GL_TRANS DROP RECONDATE;\nALTER TABLE GL_TRANS ADD RECONDATE COMPUTED BY "
                           "(CAST('never' AS DATE));\nCOMMIT;"));
  const std::string before = numbered_rows();
  Json repost = sale_7001();
  repost["repost"] = true;
  Json cancelled = sale_7001();
  cancelled["sl_cs"]["cancelled"] = true;
  for (const Json& body : {repost, cancelled}) {
    const std::string message = failure(post("/post_bill", body));
    EXPECT_NE(message.find("conversion error"), std::string::npos) << message;
    // The statement in the message shows that the failure came from reading the reconciliation
    // date and not from some later step.
    EXPECT_NE(message.find("RECONDATE FROM GL_TRANS"), std::string::npos) << message;
    EXPECT_EQ(numbered_rows(), before);
  }
}

// An ordinary re-post replaces a header that has no receivable, as CS-7042 shows. A cancelled
// close-counter bill may not do so: it is refused and the header stays.
TEST_F(PostingRoutes, CancelledCloseCounterRepostOfAHeaderWithoutReceivableIsRefused) {
  ASSERT_TRUE(db->run_isql(
      "INSERT INTO SL_CS (DOCKEY, DOCNO, DOCDATE, CODE, COMPANYNAME, DOCAMT, CANCELLED, DOCREF4) VALUES (9901, "
      "'CS-7040', '2024-06-01', '300-C0001', 'Cash Customer', 2.5, FALSE, '10:11:12'); COMMIT;"));
  Json body = bill_body("CS-7040", Json::array({bill_line("A100", 1, 2.5)}),
                        Json::array({bill_payment("CASH", "", 2.5)}));
  body["sl_cs"]["cancelled"] = true;
  body["sl_cs"]["description"] = "Close Counter 4";
  body["repost"] = true;
  // Matches the planted header in number, date, customer and amount, so the refusal comes from the
  // missing receivable and not from a difference between the two.
  body["previousPosting"] = {{"docno", "CS-7040"}, {"docdate", "2024-06-01"}, {"code", "300-C0001"}, {"docamt", 2.5}};
  const std::string before = numbered_rows();
  EXPECT_EQ(failure(post("/post_bill", body)),
            "/post_bill direct handler failed: Document number conflict: CS-7040 already has an incomplete "
            "Ardeno-Account record. A new document number is required; Re-Post is blocked from normal posting to "
            "protect existing data.");
  EXPECT_EQ(numbered_rows(), before);
  // The invariants are checked again when the test is torn down, and a sale without its receivable
  // would be reported there, so the planted row goes first.
  ASSERT_TRUE(db->run_isql("DELETE FROM SL_CS WHERE DOCKEY=9901; COMMIT;"));
}

TEST_F(PostingRoutes, CapabilitiesAndHeaderRefusals) {
  // The body is a plain text and not an object. This route answers all the same, since the
  // capabilities do not depend on what is sent.
  const auto capabilities = post("/posting_capabilities", Json("anything"));
  EXPECT_EQ(capabilities.first, 200);
  // Compared as text, so the types count as well: version is a number and the other two are
  // booleans.
  EXPECT_EQ(capabilities.second.dump(), R"({"atomicCustomerPosting":true,"insertCustomerIfMissing":true,"version":1})");

  // Asks for connection mode 9 in the headers with a bill that would otherwise post. The mode is
  // refused with 400, unlike the 500 of a refused bill.
  const auto reply = server->call("POST", "/post_bill", headers("", "9"), sale_7001().dump());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(Json::parse(reply.text),
            (Json{{"status", "error"}, {"error_message", "Unsupported Ardeno Accounting database connection mode."}}));
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
