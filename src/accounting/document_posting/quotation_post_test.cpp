// Quotations on the real Firebird server: a new posting, the unchanged
// re-post, the edited re-post under its revision, the refusals of the
// guards, a transferred document, a posting that waits for another
// counter's lock, and the read back; the request's checks as a table.
#include <chrono>
#include <future>

#include "accounting/document_posting/quotation_post.hpp"
#include "accounting/document_posting/test_support.hpp"

namespace vontrel::accounting::document_posting::test {
namespace {

// Twenty characters, the shortest length the request table below shows accepted: it refuses the
// same token with one digit less, and also the prefix in lower case. A token made up for a new
// test has to stay inside these limits.
const std::string good_token = "POSQT-7f3a9c2e-00001";

// The request whose fingerprint the golden test pins.
Json quotation_body() {
  // The values are chosen for how they travel through parsing and number formatting: escaped
  // quotes, a control character, an escaped slash, 10.0 beside 1, 1.5e-7 and a long fraction. The
  // amounts 35.0 and 75.5 add up to docamt 110.5. DOCREF3 is compared as a literal in the first
  // test, so editing a value here can break that comparison as well as the golden test.
  Json body = Json::parse(
      R"({"docNo":"QT-0001","sl_qt":{"docno":"QT-0001","code":"300-Q0001","terms":"30 days","docdate":"2024-06-03",)"
      R"("branchname":" ","docamt":110.5,"taxamt":0,"description":"Sebut harga \"Ah Seng\"\n\u001f\/ kopi \u2615"},)"
      R"("sl_qtdtl":[{"itemcode":"K500","uom":"CAWAN","qty":10.0,"unitprice":3.5,"amount":35.0,"taxamt":0,)"
      R"("taxableamt":0.0,"rate":1,"taxinclusive":false,"disc":""},{"itemcode":"K500","uom":"KOTAK","qty":1.5,)"
      R"("unitprice":50.333333333333336,"amount":75.5,"taxamt":0,"taxableamt":1.5e-7,"rate":12,"taxinclusive":true,)"
      R"("disc":"5%"}]})");
  body["sourceToken"] = good_token;
  return body;
}

// Changes the content while keeping the request consistent: 12 at 3.5 is 42, and 42 plus 75.5 is
// the new docamt 117.5. Without the matching total the request check would refuse it before a
// repost guard ran.
Json edited(Json body, std::optional<std::int64_t> remote_key, std::optional<std::int64_t> remote_revision) {
  body["sl_qtdtl"][0]["qty"] = 12.0;
  body["sl_qtdtl"][0]["amount"] = 42.0;
  body["sl_qt"]["docamt"] = 117.5;
  // An omitted key stays absent from the body instead of being sent as null or zero, which is how
  // a counter that never got an answer posts.
  if (remote_key) body["remoteDockey"] = *remote_key;
  if (remote_revision) body["remoteUpdateCount"] = *remote_revision;
  return body;
}

using Quotations = DocumentApi;

TEST_F(Quotations, NewThenUnchangedThenEditedRepost) {
  auto reply = post("/post_qt", quotation_body());
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":"posted","dockey":641,"updatecount":0})");
  // Shows what the posting fills in itself: the blank branch name is stored as BILLING, "30 days"
  // takes the spelling "30 Days", and DOCREF3 holds the fingerprint, a colon and the revision.
  EXPECT_EQ(one("SELECT DOCNO, CODE, AGENT, AREA, SHIPPER, PROJECT, TERMS, BRANCHNAME, DOCAMT, UPDATECOUNT, DOCREF3, "
                "DOCREF4, PRINTCOUNT, TRANSFERABLE FROM SL_QT WHERE DOCKEY=641")
                .dump(),
            R"({"DOCNO":"QT-0001","CODE":"300-Q0001","AGENT":"ALI","AREA":"UTARA","SHIPPER":"----",)"
            R"("PROJECT":"----","TERMS":"30 Days","BRANCHNAME":"BILLING","DOCAMT":110.5,"UPDATECOUNT":0,)"
            R"("DOCREF3":"snFopX5AX1ezb9dg9ua_iVoyPOM:0","DOCREF4":"POSQT-7f3a9c2e-00001","PRINTCOUNT":0,)"
            R"("TRANSFERABLE":true})");
  // SQTY is the quantity times the rate, so the second line stores 1.5 * 12 = 18.
  EXPECT_EQ(one("SELECT LIST(DTLKEY || ':' || SEQ || ':' || SQTY || ':' || LOCATION, ' ') AS L FROM "
                "(SELECT DTLKEY, SEQ, SQTY, LOCATION FROM SL_QTDTL WHERE DOCKEY=641 ORDER BY SEQ)")
                .dump(),
            R"({"L":"7121:1:10.0000:---- 7122:2:18.0000:----"})");

  // The same request again, as after a lost answer: nothing is written.
  reply = post("/post_qt", quotation_body());
  EXPECT_EQ(reply.text, R"({"status":"posted","dockey":641,"updatecount":0})");
  // The old line keys prove that no rebuild took place; a rebuild would have drawn new keys and
  // still given the same answer text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM SL_QTDTL WHERE DOCKEY=641 AND DTLKEY IN (7121, 7122)"), 2);

  // Edited in the point of sale and posted with the last answer's key and
  // revision: the same document, revision 1, lines rebuilt.
  reply = post("/post_qt", edited(quotation_body(), 641, 0));
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":"posted","dockey":641,"updatecount":1})");
  const Json header = one("SELECT DOCAMT, UPDATECOUNT, DOCREF3 FROM SL_QT WHERE DOCKEY=641");
  EXPECT_EQ(header["UPDATECOUNT"], 1);
  EXPECT_EQ(header["DOCAMT"], 117.5);
  EXPECT_TRUE(header["DOCREF3"].get<std::string>().ends_with(":1")) << header.dump();
  // The suffix alone could move to 1 with a stale fingerprint in front of it, so the edited
  // content must also give a different fingerprint.
  EXPECT_NE(header["DOCREF3"], "snFopX5AX1ezb9dg9ua_iVoyPOM:1");
  // Keys 7123 and 7124 follow on from the first posting's, showing that the old lines were deleted
  // and inserted again under the same document key.
  EXPECT_EQ(
      one("SELECT LIST(DTLKEY, ' ') AS L FROM (SELECT DTLKEY FROM SL_QTDTL WHERE DOCKEY=641 ORDER BY SEQ)").dump(),
      R"({"L":"7123 7124"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM SL_QT"), 1);
}

TEST_F(Quotations, GuardsRefuseWhatTheAccountingSideChanged) {
  ASSERT_EQ(post("/post_qt", quotation_body()).status, 200);
  struct Case {
    std::string script;  // run before the posting
    Json body;
    std::string message;
  };
  // The cases build on each other and can't be reordered: each script starts from the state the
  // one before it left. Cancellation wins in the third case. In the fifth, 641 matches by token
  // and 700 by number, so two rows are found. In the last, 641 matches by neither, and only the
  // remote key in the request leads back to it.
  const std::vector<Case> cases = {
      {"", edited(quotation_body(), std::nullopt, std::nullopt),
       "This quotation was already posted with different content. Reconcile it in Ardeno-Account before retrying."},
      // A stale revision: the document moved on since the last answer.
      {"UPDATE SL_QT SET UPDATECOUNT=1 WHERE DOCKEY=641; COMMIT;", edited(quotation_body(), 641, 0),
       "The quotation was changed in Ardeno-Account. Posting was stopped."},
      {"UPDATE SL_QT SET UPDATECOUNT=0, CANCELLED=TRUE WHERE DOCKEY=641; COMMIT;", edited(quotation_body(), 641, 0),
       "This Ardeno-Account quotation is cancelled and cannot be reposted"},
      {"UPDATE SL_QT SET CANCELLED=FALSE, DOCREF4='POSQT-another-quotation' WHERE DOCKEY=641; COMMIT;",
       edited(quotation_body(), 641, 0), "This quotation number belongs to another Ardeno-Account document"},
      {"UPDATE SL_QT SET DOCREF4='POSQT-7f3a9c2e-00001', DOCNO='QT-9999' WHERE DOCKEY=641; "
       "INSERT INTO SL_QT (DOCKEY, DOCNO, DOCREF4) VALUES (700, 'QT-0001', 'POSQT-7f3a9c2e-00001'); COMMIT;",
       edited(quotation_body(), 641, 0), "Multiple Ardeno-Account quotations have this number"},
      {"DELETE FROM SL_QT WHERE DOCKEY=700; UPDATE SL_QT SET DOCREF4='POSQT-renumbered-elsewhere' WHERE DOCKEY=641; "
       "COMMIT;",
       edited(quotation_body(), 641, 0), "The linked quotation has changed in Ardeno-Account. Reposting was stopped."},
  };
  for (const Case& c : cases) {
    if (!c.script.empty()) isql(c.script);
    auto reply = post("/post_qt", c.body);
    EXPECT_EQ(reply.status, 500) << c.message;
    EXPECT_EQ(reply_json(reply).value("error_message", ""), c.message) << reply.text;
  }
  // After the whole series the first posting's lines are still in place, so no refusal came after
  // a delete that was kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM SL_QTDTL WHERE DOCKEY=641 AND DTLKEY IN (7121, 7122)"), 2);
}

TEST_F(Quotations, TransferredDocumentIsAnsweredWithItsCode) {
  ASSERT_EQ(post("/post_qt", quotation_body()).status, 200);
  // FROMDOCKEY is 0 on purpose: the transfer can then be found only through line key 7122, which
  // exercises the line part of the transfer check.
  isql(
      "INSERT INTO ST_XTRANS (AUTOKEY, FROMDOCTYPE, FROMDOCKEY, FROMDTLKEY, TODOCTYPE) VALUES (90, 'QT', 0, 7122, 'IV'); "
      "COMMIT;");
  auto reply = post("/post_qt", edited(quotation_body(), 641, 0));
  // Unlike the other guards, which answer 500, a transfer answers 200 with an error status and a
  // code, so a caller has to read the body.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, R"({"status":"error","code":"quotation_transferred","error_message":"This quotation has )"
                        R"(transferred details in Ardeno-Account. Reposting is not allowed."})");
  EXPECT_EQ(one("SELECT UPDATECOUNT FROM SL_QT WHERE DOCKEY=641").dump(), R"({"UPDATECOUNT":0})");
}

TEST_F(Quotations, RepostWaitsForAnotherCounterAndThenSeesItsChange) {
  ASSERT_EQ(post("/post_qt", quotation_body()).status, 200);
  // Someone edits the document in the accounting product and has not saved yet.
  auto editor = other_counter("UPDATE SL_QT SET UPDATECOUNT=5, DESCRIPTION='diubah' WHERE DOCKEY=641");
  ASSERT_TRUE(editor);
  auto repost = std::async(std::launch::async, [this] { return post("/post_qt", edited(quotation_body(), 641, 0)); });
  // Still running after 1.5 seconds means the posting waits for the lock instead of failing at
  // once or reading past it.
  EXPECT_EQ(repost.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  // The commit has to come before get(), since the posting can't finish while the editor holds the
  // row.
  ASSERT_TRUE(editor->transaction->commit());
  const auto reply = repost.get();
  // The status alone is checked, not the message; what matters is that revision 5 and the edited
  // description survive.
  EXPECT_EQ(reply.status, 500) << reply.text;
  EXPECT_EQ(one("SELECT UPDATECOUNT, DESCRIPTION FROM SL_QT WHERE DOCKEY=641").dump(),
            R"({"UPDATECOUNT":5,"DESCRIPTION":"diubah"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM SL_QTDTL WHERE DOCKEY=641 AND DTLKEY IN (7121, 7122)"), 2);
}

TEST_F(Quotations, RevisionChangedWhileWritingRollsBack) {
  ASSERT_EQ(post("/post_qt", quotation_body()).status, 200);
  // The trigger turns the written revision 1 into 11. The guarded update still counts one changed
  // row, so the mismatch shows only when the stored revision is compared afterwards. SET TERM lets
  // the trigger body contain semicolons.
  isql("SET TERM ^; CREATE TRIGGER QT_BUMP FOR SL_QT ACTIVE BEFORE UPDATE AS BEGIN "
       "NEW.UPDATECOUNT = NEW.UPDATECOUNT + 10; END^ SET TERM ;^ COMMIT;");
  auto reply = post("/post_qt", edited(quotation_body(), 641, 0));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply_json(reply).value("error_message", ""),
            "Ardeno-Account changed the quotation revision unexpectedly. Posting was rolled back.");
  // By then the header was updated and the old lines deleted, so the old amount and line keys show
  // that both were rolled back together.
  EXPECT_EQ(one("SELECT UPDATECOUNT, DOCAMT FROM SL_QT WHERE DOCKEY=641").dump(),
            R"({"UPDATECOUNT":0,"DOCAMT":110.5})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM SL_QTDTL WHERE DOCKEY=641 AND DTLKEY IN (7121, 7122)"), 2);
}

TEST_F(Quotations, CodesAreResolvedOrRefused) {
  struct Case {
    Json header_change;
    std::string script;
    std::string expected;  // answer's error_message, or the stored "AGENT|TERMS|PROJECT"
  };
  // An unknown agent gives way to ALI, while an unknown project or customer is refused. Terms and
  // project match without regard to case and are stored in the accounting side's spelling. The
  // deleted default agent stays deleted for the case after it.
  const std::vector<Case> cases = {
      {{{"agent", "tiada"}, {"terms", "c.o.d."}, {"project", "kl-2024"}}, "", "ALI|C.O.D.|KL-2024"},
      {{{"project", "NOPE"}}, "", "Ardeno-Account PROJECT code does not exist: NOPE"},
      {{{"code", "300-C0001"}},
       "DELETE FROM AGENT WHERE CODE='----'; COMMIT;",
       "Ardeno-Account default AGENT code ---- does not exist"},
      {{{"code", "300-X9999"}},
       "",
       "Customer Code does Not Exist in Ardeno-Account: 300-X9999. Select an existing Ardeno-Account customer before "
       "posting."},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (!c.script.empty()) isql(c.script);
    Json body = quotation_body();
    // A fresh number and token per case keep one posting from being taken for a repost of another.
    // Both number fields are set together because the request check refuses a docNo that differs
    // from the header's docno.
    body["docNo"] = body["sl_qt"]["docno"] = fmt::format("QT-C{}", ++n);
    body["sourceToken"] = fmt::format("POSQT-codes-case-{:04}", n);
    for (const auto& [key, value] : c.header_change.items()) body["sl_qt"][key] = value;
    auto reply = post("/post_qt", body);
    // One table serves both outcomes: a success is compared with the stored codes, a refusal with
    // its message.
    if (reply.status == 200) {
      const Json row = one(fmt::format("SELECT AGENT, TERMS, PROJECT FROM SL_QT WHERE DOCNO='QT-C{}'", n));
      EXPECT_EQ(fmt::format("{}|{}|{}", row.value("AGENT", ""), row.value("TERMS", ""), row.value("PROJECT", "")),
                c.expected);
    } else {
      EXPECT_EQ(reply_json(reply).value("error_message", ""), c.expected) << reply.text;
    }
  }
}

TEST_F(Quotations, ReadBackByNumberInAnyCase) {
  ASSERT_EQ(post("/post_qt", quotation_body()).status, 200);
  auto reply = post("/get_quotation", R"({"docNo":"  qt-0001 "})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json rows = reply_json(reply);
  // One object per line, with the header columns repeated in each.
  ASSERT_EQ(rows.size(), 2u) << reply.text;
  EXPECT_EQ(rows[0]["QUOTATIONKEY"], 641);
  EXPECT_EQ(rows[0]["CODE"], "300-Q0001");
  EXPECT_EQ(rows[0]["UOM"], "CAWAN");
  EXPECT_EQ(rows[1]["UOM"], "KOTAK");
  EXPECT_EQ(rows[1]["TAXINCLUSIVE"], true);
  EXPECT_EQ(rows[1]["AMOUNT"], 75.5);

  EXPECT_EQ(post("/get_quotation", R"({"docNo":"QT-404"})").text, "[]");
  // A number instead of text, a blank text and 161 characters are refused as bad requests. The
  // last check of this test takes 160 characters, the width of the query's parameter, and gets an
  // empty array, as an unknown number does.
  for (const std::string& bad : {std::string(R"({"docNo":12})"), std::string(R"({"docNo":"  "})"),
                                 Json{{"docNo", std::string(161, 'Q')}}.dump()}) {
    auto refused = post("/get_quotation", bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.text, R"({"error_message":"Enter a valid quotation document number."})");
  }
  EXPECT_EQ(post("/get_quotation", Json{{"docNo", std::string(160, 'Q')}}).text, "[]");
}

TEST(QuotationRequest, ChecksInOrder) {
  struct Case {
    std::string change;  // JSON merge patch on the good request
    std::string message;
  };
  // In a merge patch, null removes a member, objects are merged and arrays are replaced whole. So
  // the docdate case keeps the other header fields, while a sl_qtdtl case has just the lines it
  // lists against the unchanged docamt 110.5. The zero quantity line also lacks its prices, yet
  // the quantity is what gets reported.
  const std::vector<Case> cases = {
      {R"({"sl_qt":null})", "Missing sl_qt payload"},
      {R"({"sl_qtdtl":[]})", "No quotation items to post"},
      {R"({"sourceToken":"POSQT-7f3a9c2e-0001"})", "Invalid quotation source token"},
      {R"({"sourceToken":"posqt-7f3a9c2e-00001"})", "Invalid quotation source token"},
      {R"({"sourceToken":"POSQT-12345678901234567890123456789012345"})", "Invalid quotation source token"},
      {R"({"docNo":"qt-0001"})", "Quotation number, date and Customer are required"},
      {R"({"sl_qt":{"docdate":"2024-02-30"}})", "Quotation number, date and Customer are required"},
      {R"({"sl_qt":{"code":" "}})", "Quotation number, date and Customer are required"},
      {R"({"sl_qtdtl":[{"itemcode":"K500","uom":"CAWAN","qty":0}]})", "Complete quotation Item Code, UOM and quantity"},
      {R"({"sl_qtdtl":[{"itemcode":"K500","uom":"CAWAN","qty":"2"}]})", "Invalid quotation qty"},
      {R"({"sl_qtdtl":[{"itemcode":"K500","uom":"CAWAN","qty":2,"unitprice":1,"amount":110.5,"taxamt":0,)"
       R"("taxableamt":0}]})",
       "Invalid quotation rate"},
      {R"({"sl_qtdtl":[{"itemcode":"K","uom":"U","qty":1,"unitprice":1,"amount":110.506,"taxamt":0,)"
       R"("taxableamt":0,"rate":1}]})",
       "Quotation total does not match its items"},
  };
  Json good = quotation_body();
  EXPECT_TRUE(quotation_request_check(good));
  good["docNo"] = " QT-0001 ";
  // The total may differ a little: 110.504 against 110.5 passes, while 110.506 in the table is
  // refused. The number with blanks around it passes too.
  good["sl_qtdtl"] = Json::parse(R"([{"itemcode":"K","uom":"U","qty":1,"unitprice":1,"amount":110.504,"taxamt":0,)"
                                 R"("taxableamt":0,"rate":1}])");
  EXPECT_TRUE(quotation_request_check(good));
  for (const Case& c : cases) {
    Json body = quotation_body();
    body.merge_patch(Json::parse(c.change));
    auto checked = quotation_request_check(body);
    ASSERT_FALSE(checked) << c.change;
    EXPECT_EQ(checked.error().message, c.message) << c.change;
  }
}

}  // namespace
}  // namespace vontrel::accounting::document_posting::test
