// The posting routes over loopback on the real server: a bill posted and
// verified, skipped, refreshed and voided; a re-post that leaves stock
// balances, the customer's outstanding amount and another bill's rows right;
// the kind change of a close-counter bill; a missing customer inserted; the
// batch's connection reused and reopened; the SL_PT generator repaired; and
// the refusals, each leaving the database as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes {
namespace {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::PostingApi;

class PostingRoutes : public PostingApi {
 protected:
  double number(const std::string& sql) {
    const std::string text = rows(sql);
    return text.empty() ? 0 : std::stod(text);
  }
  double balance(const std::string& item) {
    return number(fmt::format("SELECT BALSQTY FROM ST_ITEM WHERE CODE='{}'", item));
  }
  double outstanding() { return number("SELECT OUTSTANDING FROM AR_CUSTOMER WHERE CODE='300-C0001'"); }
  // Every row that carries a document number, for "nothing changed".
  std::string numbered_rows() {
    std::string text;
    for (const char* sql : {"SELECT DOCNO, DOCAMT, CANCELLED FROM SL_CS ORDER BY DOCKEY",
                            "SELECT DOCNO, DOCAMT, CANCELLED FROM AR_IV ORDER BY DOCKEY",
                            "SELECT DOCNO FROM SL_CN ORDER BY DOCKEY", "SELECT DOCNO FROM AR_PM ORDER BY DOCKEY",
                            "SELECT DOCNO FROM GL_CB ORDER BY DOCKEY",
                            "SELECT REF1, DR, CR FROM GL_TRANS ORDER BY DOCKEY",
                            "SELECT DOCNO, ITEMCODE, QTY FROM ST_TR ORDER BY TRANSNO",
                            "SELECT CODE, BALSQTY FROM ST_ITEM ORDER BY CODE",
                            "SELECT CODE, OUTSTANDING FROM AR_CUSTOMER ORDER BY CODE"}) {
      text += rows(sql);
    }
    return text;
  }
  void expect_posted(const std::pair<int, Json>& answer, const std::string& number, const std::string& table,
                     int lines) {
    ASSERT_EQ(answer.first, 200) << answer.second.dump();
    EXPECT_EQ(answer.second, (Json{{"status", "Posted"},
                                   {"docNo", number},
                                   {"table", table},
                                   {"dockey", answer.second.value("dockey", 0)},
                                   {"verified", true},
                                   {"slDetailCount", lines},
                                   {"arDetailCount", lines},
                                   {"database", fmt::format("127.0.0.1/3050:{}", db->path())}}));
    EXPECT_GT(answer.second.value("dockey", 0), 0);
  }
  std::string failure(const std::pair<int, Json>& answer) {
    EXPECT_EQ(answer.first, 500) << answer.second.dump();
    return answer.second.value("error_message", std::string());
  }
};

Json sale_7001() {
  return bill_body("CS-7001", {bill_line("A100", 2, 2.5), bill_line("B200", 1, 10)},
                   {bill_payment("CASH", "", 5), bill_payment("VISA", "310-001", 6), bill_payment("CREDIT TERM", "", 4)});
}

TEST_F(PostingRoutes, PostedSkippedRefreshedAndVoided) {
  const double a100 = balance("A100"), b200 = balance("B200"), owed = outstanding();
  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(balance("A100"), a100 - 2);
  EXPECT_EQ(balance("B200"), b200 - 1);
  EXPECT_EQ(outstanding(), owed + 4);

  const auto skipped = post("/post_missing_bill", sale_7001());
  EXPECT_EQ(skipped.first, 200);
  EXPECT_EQ(skipped.second, (Json{{"status", "Skipped"},
                                  {"reason", "already_exists"},
                                  {"docNo", "CS-7001"},
                                  {"message", "Already exists in Ardeno Account; no changes made."}}));

  const std::string ledger = rows("SELECT REF1, CODE, DR, CR FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7001'");
  Json refreshed = sale_7001();
  refreshed["sl_cs"]["docref3"] = "TABLE 4";
  refreshed["sl_cs"]["companyname"] = "Kedai Baru";
  expect_posted(post("/post_bill", refreshed), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(rows("SELECT DOCREF3, COMPANYNAME, CANCELLED FROM SL_CS WHERE DOCNO='CS-7001'"),
            "TABLE 4|Kedai Baru|false\n");
  EXPECT_EQ(rows("SELECT REF1, CODE, DR, CR FROM GL_TRANS WHERE REF1 STARTING WITH 'CS-7001'"), ledger);
  EXPECT_EQ(balance("A100"), a100 - 2);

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
  expect_posted(post("/post_bill", cancelled), "CS-7001", "SL_CS", 2);
  EXPECT_EQ(numbered_rows(), after_void);
}

TEST_F(PostingRoutes, RepostTakesBackStockAndCreditAndLeavesAnotherBillsRows) {
  const double a100 = balance("A100"), owed = outstanding();
  const Json other = bill_body("CS-7001-5", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  expect_posted(post("/post_bill", other), "CS-7001-5", "SL_CS", 1);
  const char* other_rows_sql =
      "SELECT 'PM', DOCNO, DOCAMT FROM AR_PM WHERE DOCNO='CS-7001-5' UNION ALL SELECT 'CB', DOCNO, DOCAMT FROM GL_CB "
      "WHERE DOCNO='CS-7001-5' UNION ALL SELECT 'GL', REF1, DR-CR FROM GL_TRANS WHERE REF1='CS-7001-5' UNION ALL "
      "SELECT 'ST', DOCNO, QTY FROM ST_TR WHERE DOCNO='CS-7001-5'";
  const std::string other_rows = rows(other_rows_sql);
  ASSERT_NE(other_rows, "");

  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  // The same total, other lines and another split of the payments.
  Json changed = bill_body("CS-7001", {bill_line("A100", 4, 2.5), bill_line("B200", 1, 5)},
                           {bill_payment("CASH", "", 3), bill_payment("VISA", "310-001", 6),
                            bill_payment("CREDIT TERM", "", 6)});
  changed["repost"] = true;
  expect_posted(post("/post_bill", changed), "CS-7001", "SL_CS", 2);
  expect_posted(post("/post_bill", changed), "CS-7001", "SL_CS", 2);

  EXPECT_EQ(balance("A100"), a100 - 1 - 4);
  EXPECT_EQ(outstanding(), owed + 6);
  EXPECT_EQ(rows(other_rows_sql), other_rows);
  EXPECT_EQ(rows("SELECT DOCNO, DOCAMT FROM GL_CB WHERE DOCNO STARTING WITH 'CS-7001' ORDER BY DOCNO"),
            "CS-7001|3\nCS-7001-2|6\nCS-7001-5|2.5\n");
}

TEST_F(PostingRoutes, CloseCounterKindChangeReplacesTheSale) {
  const double b200 = balance("B200");
  Json sale = bill_body("CS-7002", {bill_line("B200", 1, 10)}, {bill_payment("CASH", "", 10)});
  expect_posted(post("/post_bill", sale), "CS-7002", "SL_CS", 1);

  Json refund = bill_body("CS-7002", {bill_line("B200", -1, 10)}, {bill_payment("CASH", "", -10)});
  refund["sl_cs"]["description"] = "Close Counter 3";
  refund["repost"] = true;
  refund["previousPosting"] = {{"docno", "CS-7002"}, {"docdate", "2024-06-01"}, {"code", "300-C0001"},
                               {"docref4", "10:11:12"}, {"docamt", 10}};
  expect_posted(post("/post_bill", refund), "CS-7002", "SL_CN", 1);
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM SL_CS WHERE DOCNO='CS-7002'), (SELECT COUNT(*) FROM AR_IV WHERE "
                 "DOCNO='CS-7002'), (SELECT COUNT(*) FROM SL_CN WHERE DOCNO='CS-7002') FROM RDB$DATABASE"),
            "0|0|1\n");
  EXPECT_EQ(balance("B200"), b200 + 1);
}

TEST_F(PostingRoutes, MissingCustomerIsInsertedWithTheBill) {
  Json body = bill_body("CS-7003", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  body["sl_cs"]["code"] = "WALKIN9";
  body["newCustomerIfMissing"] = {{"code", "WALKIN9"}, {"companyName", "Walk In Sdn Bhd"}};
  expect_posted(post("/post_bill", body), "CS-7003", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT CODE, COMPANYNAME FROM AR_CUSTOMER WHERE CODE='WALKIN9'"), "WALKIN9|Walk In Sdn Bhd\n");
  EXPECT_EQ(rows("SELECT CODE FROM SL_CS WHERE DOCNO='CS-7003'"), "WALKIN9\n");
}

TEST_F(PostingRoutes, BatchConnectionIsReusedAndReopenedWhenStale) {
  batches.open("shift-1");
  const auto attachment = [&]() -> std::string {
    auto batch = batches.find("shift-1");
    if (!batch || !batch->connection) return "none";
    return test::rows_text(batch->connection->connection, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  };
  expect_posted(post("/post_bill", bill_body("CS-7010", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)}),
                     "shift-1"),
                "CS-7010", "SL_CS", 1);
  const std::string first = attachment();
  ASSERT_NE(first, "none");
  expect_posted(post("/post_bill", bill_body("CS-7011", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)}),
                     "shift-1"),
                "CS-7011", "SL_CS", 1);
  EXPECT_EQ(attachment(), first);

  // The server drops the batch's attachment between two bills.
  ASSERT_TRUE(db->run_isql(fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID={};", first)));
  expect_posted(post("/post_bill", bill_body("CS-7012", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)}),
                     "shift-1"),
                "CS-7012", "SL_CS", 1);
  const std::string reopened = attachment();
  EXPECT_NE(reopened, "none");
  EXPECT_NE(reopened, first);

  // A bill outside the batch leaves the batch's connection alone.
  expect_posted(post("/post_bill", bill_body("CS-7013", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)})),
                "CS-7013", "SL_CS", 1);
  EXPECT_EQ(attachment(), reopened);
}

TEST_F(PostingRoutes, MissingSlPtGeneratorIsRepaired) {
  ASSERT_TRUE(db->run_isql("DROP SEQUENCE SL_PT;"));
  const std::string highest = rows("SELECT MAX(DOCKEY) FROM SL_PT");
  Json body = bill_body("CS-7020", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  body["sl_pt"] = {{"points", 2.5}};
  expect_posted(post("/post_bill", body), "CS-7020", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)='SL_PT'"), "1\n");
  EXPECT_EQ(rows("SELECT DOCKEY, POINTS FROM SL_PT WHERE DOCNO='CS-7020'"),
            fmt::format("{}|2.5\n", std::stoll(highest) + 1));
}

TEST_F(PostingRoutes, RefusalsLeaveTheDatabaseAsItWas) {
  // Another bill's second cash book already carries CS-7030-2.
  expect_posted(post("/post_bill", bill_body("CS-7030", {bill_line("A100", 2, 2.5)},
                                             {bill_payment("CASH", "", 2), bill_payment("VISA", "310-001", 3)})),
                "CS-7030", "SL_CS", 1);
  Json reconciled = bill_body("CS-7031", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  expect_posted(post("/post_bill", reconciled), "CS-7031", "SL_CS", 1);
  ASSERT_TRUE(db->run_isql("UPDATE GL_TRANS SET RECONDATE='2024-06-30' WHERE REF1='CS-7031' AND FROMDOCTYPE='OR' "
                           "AND TABLETYPE='M'; COMMIT;"));
  reconciled["repost"] = true;
  Json submitted = bill_body("CS-7032", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  expect_posted(post("/post_bill", submitted), "CS-7032", "SL_CS", 1);
  ASSERT_TRUE(db->run_isql("UPDATE SL_CS SET TA_STATUS=2 WHERE DOCNO='CS-7032'; COMMIT;"));
  submitted["sl_cs"]["cancelled"] = true;
  Json other_customer = bill_body("CS-7030", {bill_line("A100", 2, 2.5)}, {bill_payment("CASH", "", 5)});
  other_customer["sl_cs"]["docdate"] = "2024-07-01";
  Json cloud = bill_body("CS-7033", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  cloud["ardenoapi"] = {{"enabled", true}, {"accessKey", "AK"}, {"secretKey", "SK"}};
  cloud["vouchers"] = Json::array({Json{{"voucherno", "V-7033"}}});
  Json unknown_customer = bill_body("CS-7034", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  unknown_customer["sl_cs"]["code"] = "NOBODY";

  const struct {
    const char* name;
    const char* path;
    Json body;
    std::string message;
  } cases[] = {
      {"a new bill whose number another bill's cash book uses", "/post_bill",
       bill_body("CS-7030-2", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)}),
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
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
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
}

TEST_F(PostingRoutes, RepostReplacesThePointRowsAndKeepsAVoucherIssuedFromTheBill) {
  Json body = bill_body("CS-7060", {bill_line("A100", 2, 2.5)}, {bill_payment("CASH", "", 5)});
  body["sl_pt"] = {{"points", 5}};
  expect_posted(post("/post_bill", body), "CS-7060", "SL_CS", 1);
  auto inserted = db->run_isql(
      "INSERT INTO SL_PT (DOCKEY, DOCNO, DOCDATE, EXPIREDATE, REMARK3, FROMDOCTYPE, FROMDOCNO, POINTS, VOUCHERVALUE, "
      "VALUETYPE, CANCELLED) VALUES (9901, 'V-7060', '2024-06-01', '2030-12-31', 'FREE', 'CS', 'CS-7060', 0, 10, 1, "
      "FALSE); COMMIT;");
  ASSERT_TRUE(inserted) << inserted.error().message;
  body["repost"] = true;
  body["sl_pt"] = {{"points", 7}};
  expect_posted(post("/post_bill", body), "CS-7060", "SL_CS", 1);
  EXPECT_EQ(rows("SELECT DOCNO, POINTS, VOUCHERVALUE FROM SL_PT WHERE DOCNO IN ('CS-7060','V-7060') ORDER BY DOCNO"),
            "CS-7060|7|0\nV-7060|0|10\n");
}

TEST_F(PostingRoutes, RemovalStopsOnAFailureOtherThanAMissingTable) {
  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  ASSERT_TRUE(db->run_isql("CREATE EXCEPTION CASH_BOOK_LOCKED 'cash book is locked';\n"
                           "SET TERM ^;\nCREATE TRIGGER GL_CBDTL_KEEP FOR GL_CBDTL BEFORE DELETE AS BEGIN EXCEPTION "
                           "CASH_BOOK_LOCKED; END^\nSET TERM ;^\nCOMMIT;"));
  const std::string before = numbered_rows();
  Json repost = sale_7001();
  repost["repost"] = true;
  const std::string message = failure(post("/post_bill", repost));
  EXPECT_TRUE(message.find("cash book is locked") != std::string::npos) << message;
  EXPECT_TRUE(message.find("| SQL: DELETE FROM GL_CBDTL") != std::string::npos) << message;
  EXPECT_EQ(numbered_rows(), before);
}

TEST_F(PostingRoutes, GuardRefusesWhenItsQueryFails) {
  expect_posted(post("/post_bill", sale_7001()), "CS-7001", "SL_CS", 2);
  ASSERT_TRUE(db->run_isql("ALTER TABLE GL_TRANS DROP RECONDATE; COMMIT;"));
  const std::string before = numbered_rows();
  Json cancelled = sale_7001();
  cancelled["sl_cs"]["cancelled"] = true;
  const std::string message = failure(post("/post_bill", cancelled));
  EXPECT_TRUE(message.find("RECONDATE") != std::string::npos) << message;
  EXPECT_EQ(numbered_rows(), before);
}

TEST_F(PostingRoutes, CancelledCloseCounterRepostOfAHeaderWithoutReceivableIsRefused) {
  ASSERT_TRUE(db->run_isql(
      "INSERT INTO SL_CS (DOCKEY, DOCNO, DOCDATE, CODE, COMPANYNAME, DOCAMT, CANCELLED, DOCREF4) VALUES (9901, "
      "'CS-7040', '2024-06-01', '300-C0001', 'Cash Customer', 2.5, FALSE, '10:11:12'); COMMIT;"));
  Json body = bill_body("CS-7040", {bill_line("A100", 1, 2.5)}, {bill_payment("CASH", "", 2.5)});
  body["sl_cs"]["cancelled"] = true;
  body["sl_cs"]["description"] = "Close Counter 4";
  body["repost"] = true;
  body["previousPosting"] = {{"docno", "CS-7040"}, {"docdate", "2024-06-01"}, {"code", "300-C0001"},
                             {"docamt", 2.5}};
  const std::string before = numbered_rows();
  EXPECT_EQ(failure(post("/post_bill", body)),
            "/post_bill direct handler failed: Document number conflict: CS-7040 already has an incomplete "
            "Ardeno-Account record. A new document number is required; Re-Post is blocked from normal posting to "
            "protect existing data.");
  EXPECT_EQ(numbered_rows(), before);
  ASSERT_TRUE(db->run_isql("DELETE FROM SL_CS WHERE DOCKEY=9901; COMMIT;"));
}

TEST_F(PostingRoutes, CapabilitiesAndHeaderRefusals) {
  const auto capabilities = post("/posting_capabilities", Json("anything"));
  EXPECT_EQ(capabilities.first, 200);
  EXPECT_EQ(capabilities.second.dump(), R"({"atomicCustomerPosting":true,"insertCustomerIfMissing":true,"version":1})");

  const auto reply = server->call("POST", "/post_bill", headers("", "9"), sale_7001().dump());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(Json::parse(reply.text), (Json{{"status", "error"},
                                          {"error_message", "Unsupported Ardeno Accounting database connection mode."}}));
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes
