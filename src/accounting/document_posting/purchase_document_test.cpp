// The purchase document route on the real Firebird server: keys from the
// generators found by name, field readings, the refused second posting of
// a number (also while the first is still uncommitted), rollback and the
// attempts over alternate connection strings.
#include <chrono>
#include <future>

#include "accounting/document_posting/purchase_document.hpp"
#include "accounting/document_posting/test_support.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::document_posting::test {
namespace {

Json purchase_body(std::string doc_no = "PQ-24001") {
  Json body = Json::parse(R"({"ph_pq":{"docdate":"2024-06-03T10:00:00","code":"o'neil","currencyrate":"abc",
      "docamt":160.5,"location":"STOR","cancelled":"Yes"},
    "ph_pqdtl":[{"seq":"7","itemcode":"K500","description":"Biji kopi","qty":"12","uom":"CAWAN","unitprice":1.25,
                 "amount":15,"rate":0},
                {"seq":2.5,"itemcode":"A100","qty":58,"uom":"UNIT","unitprice":2.5,"amount":145.5,"rate":1}]})");
  body["docNo"] = std::move(doc_no);
  return body;
}

using PurchaseDocuments = DocumentApi;

TEST_F(PurchaseDocuments, KeysComeFromTheGeneratorsFoundByName) {
  auto reply = post("/post_pq", purchase_body());
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":"posted","dockey":94})");
  EXPECT_EQ(one("SELECT DOCNO, DOCDATE, POSTDATE, CODE, COMPANYNAME, CURRENCYCODE, CURRENCYRATE, DOCAMT, "
                "LOCALDOCAMT, LOCATION, BRANCHNAME, CANCELLED, TRANSFERABLE FROM PH_PQ WHERE DOCKEY=94")
                .dump(),
            R"({"DOCNO":"PQ-24001","DOCDATE":"2024-06-03 00:00:00","POSTDATE":"2024-06-03 00:00:00",)"
            R"("CODE":"o'neil","COMPANYNAME":"O'Neil Supplies","CURRENCYCODE":"----","CURRENCYRATE":1.0,)"
            R"("DOCAMT":160.5,"LOCALDOCAMT":160.5,"LOCATION":"STOR","BRANCHNAME":"BILLING","CANCELLED":true,)"
            R"("TRANSFERABLE":true})");
  const JsonRows lines =
      rows("SELECT DTLKEY, SEQ, ITEMCODE, QTY, SQTY, RATE FROM PH_PQDTL WHERE DOCKEY=94 ORDER BY DTLKEY");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].dump(), R"({"DTLKEY":3311,"SEQ":7,"ITEMCODE":"K500","QTY":12.0,"SQTY":12.0,"RATE":1.0})");
  EXPECT_EQ(lines[1].dump(), R"({"DTLKEY":3312,"SEQ":2,"ITEMCODE":"A100","QTY":58.0,"SQTY":58.0,"RATE":1.0})");
}

TEST_F(PurchaseDocuments, GeneratorNamesDecideHeaderAndLines) {
  struct Case {
    std::string script;
    std::string header;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"", "PH_PQ", "GEN_PH_PQDTL"},
      {"DROP SEQUENCE GEN_PH_PQDTL; COMMIT;", "PH_PQ", ""},
      {"DROP SEQUENCE PH_PQ; COMMIT;", "", ""},
  };
  for (const Case& c : cases) {
    if (!c.script.empty()) isql(c.script);
    auto connection = ardenoacc_connect(db->settings());
    ASSERT_TRUE(connection) << connection.error().message;
    auto header = purchase_pq_generators_find(*connection, false);
    auto lines = purchase_pq_generators_find(*connection, true);
    EXPECT_EQ(header ? *header : header.error().message, c.header.empty() ? "PH_PQ generator not found" : c.header);
    EXPECT_EQ(lines ? *lines : lines.error().message, c.lines.empty() ? "PH_PQ generator not found" : c.lines);
  }
  // Without any: the default name PH_PQ, which the database lacks; nothing stays.
  // (With the header's generator alone, the lines take it too: see below.)
  auto reply = post("/post_pq", purchase_body());
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.text.find("/post_pq direct handler failed: "), std::string::npos) << reply.text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM PH_PQ WHERE DOCNO='PQ-24001'"), 0);
}

TEST_F(PurchaseDocuments, ANumberThatExistsIsRefused) {
  ASSERT_EQ(post("/post_pq", purchase_body()).status, 200);
  for (const char* again : {"PQ-24001", " pq-24001 ", "PQ-00090"}) {
    auto reply = post("/post_pq", purchase_body(again));
    EXPECT_EQ(reply.status, 500) << again;
    EXPECT_EQ(reply_json(reply).value("error_message", ""),
              fmt::format("/post_pq direct handler failed: Purchase document {} already exists",
                          std::string(shared::trim(again))));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM PH_PQ WHERE UPPER(DOCNO)='PQ-24001'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PH_PQDTL WHERE DOCKEY NOT IN (SELECT DOCKEY FROM PH_PQ)"), 0);
}

TEST_F(PurchaseDocuments, RetryWhileTheFirstPostingIsOpenWaitsAndIsRefused) {
  // The first posting of the number has written its header but not yet
  // committed (its answer may never arrive).
  auto first = other_counter("INSERT INTO PH_PQ (DOCKEY, DOCNO) VALUES (5000, 'PQ-24001')");
  ASSERT_TRUE(first);
  auto retry = std::async(std::launch::async, [this] { return post("/post_pq", purchase_body()); });
  EXPECT_EQ(retry.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  ASSERT_TRUE(first->transaction->commit());
  const auto reply = retry.get();
  EXPECT_EQ(reply.status, 500) << reply.text;
  EXPECT_NE(reply.text.find("Purchase document PQ-24001 already exists"), std::string::npos) << reply.text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM PH_PQ WHERE DOCNO='PQ-24001'"), 1);
}

TEST_F(PurchaseDocuments, RefusalAfterConnectingIsNotRepeatedOnTheAlternate) {
  auto alternate = FirebirdTestDatabase::create(document_posting_fixture);
  ASSERT_TRUE(alternate) << alternate.error().message;
  AccountingDbSettings settings = db->settings();
  settings.alternates = {fmt::format("PWD={};DRIVER={{Firebird ODBC Driver}};Charset=NONE;user=SYSDBA;database={}",
                                     settings.password, testing::firebird_test_database_string(alternate->path()))};
  auto answer = purchase_pq_post_request(settings, purchase_body("PQ-00090"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Purchase document PQ-00090 already exists");
  auto on_alternate = ardenoacc_select_json(alternate->settings(), "SELECT COUNT(*) AS N FROM PH_PQ");
  ASSERT_TRUE(on_alternate) << on_alternate.error().message;
  EXPECT_EQ(on_alternate->dump(), R"([{"N":1}])");
}

TEST_F(PurchaseDocuments, FailingLineRollsBackTheDocument) {
  Json body = purchase_body();
  body["ph_pqdtl"].push_back(Json{{"itemcode", std::string(31, 'X')}, {"qty", 1}});
  auto reply = post("/post_pq", body);
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.text.find("PH_PQDTL.ITEMCODE: maximum 30 characters"), std::string::npos) << reply.text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM PH_PQ WHERE DOCNO='PQ-24001'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PH_PQDTL WHERE DTLKEY > 3310"), 0);
}

TEST_F(PurchaseDocuments, PayloadRefusalsRepeatPerAttempt) {
  AccountingDbSettings settings = closed_primary_with_working_alternate();
  settings.alternates.push_back(settings.alternates.front());
  auto answer = purchase_pq_post_request(settings, Json{{"docNo", "PQ-1"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Missing ph_pq payload | Missing ph_pq payload | Missing ph_pq payload");
  answer = purchase_pq_post_request(db->settings(), Json{{"docNo", "  "}, {"ph_pq", {{"docno", ""}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Missing docNo");
  // Blanks fall back to the header's number; no lines is a header alone.
  answer = purchase_pq_post_request(db->settings(),
                                    Json{{"docNo", "  "}, {"ph_pq", {{"docno", "PQ-2"}}}, {"ph_pqdtl", 5}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(one("SELECT DOCNO, CURRENCYRATE, DOCDATE FROM PH_PQ WHERE DOCKEY=94").dump(),
            R"({"DOCNO":"PQ-2","CURRENCYRATE":1.0,"DOCDATE":null})");
}

}  // namespace
}  // namespace vontrel::accounting::document_posting::test
