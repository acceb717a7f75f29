/*
 * Sends requests through a loopback HTTP server to the submit, validate, cancel, consolidated and
 * taxpayer routes, with a fake MyInvois on the far side and a Firebird database behind the
 * write-back. A test scripts what the fake answers, posts a body, and then checks the reply, the
 * requests the fake recorded and, where a write-back is asked for, the columns in the database. A
 * refusal by these routes usually comes as HTTP 200 with "ok" false, so the body has to be checked
 * and not the status alone. Replies are often compared as text, which checks the order of the
 * members as well.
 */
#include "einvoice/submission_routes.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "einvoice/conso_submit.hpp"
#include "einvoice/routes.hpp"
#include "einvoice/status_test_support.hpp"
#include "einvoice/test_support.hpp"
#include "einvoice/ubl/ubl_conso_invoice.hpp"
#include "einvoice/ubl/xml_check_test_support.hpp"
#include "fake_myinvois.hpp"
#include "shared/utf8.hpp"

namespace vontrel::einvoice {
namespace {

using status_testing::RouteReply;
using vontrel::testing::FakeMyInvois;
using vontrel::testing::FakeReply;

// The fake accepts this pair; the "token refused" case sends another secret.
constexpr const char* client_id = "client-1";
constexpr const char* client_secret = "secret-1";

// The document routes on a loopback server, with the fake MyInvois, the fake
// cloud API and a fresh accounting database (TA_ columns on SL_CS, IRBM_
// only on SL_CN).
class DocumentRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    api = status_testing::status_api(status_testing::einvoice_fixtures);
    ASSERT_TRUE(api);
    // Without its TA_ columns, SL_CN can take a status in the IRBM_ columns alone, so the same
    // fixture covers both column layouts.
    api->run("ALTER TABLE SL_CN DROP TA_UUID, DROP TA_STATUS");
    fake.accept_credentials(client_id, client_secret);
    http_api::Router router;
    MyInvoisSettings settings = settings_for(fake);
    // Caps the waits at ten seconds, so a reply that never comes cannot hold up the run for long.
    settings.timeouts = myinvois_timeouts_capped(std::chrono::seconds(10));
    // The settings are captured by value: this local is gone when the first request asks for them.
    ASSERT_TRUE(add_submission_routes(
                    router, [settings] { return Result<MyInvoisSettings>(settings); }, api->cloud.api, api->login)
                    .has_value());
    // The four document routes do not include /taxpayer_lookup, which the taxpayer tests below
    // need on the same server.
    ASSERT_TRUE(add_routes(router, [settings] { return Result<MyInvoisSettings>(settings); }).has_value());
    // The router is moved into the server, so the routes have to be added before this line.
    server = std::make_unique<http_api::test::TestServer>(std::move(router));
  }

  // Sends the database headers each time, though they matter just where a write-back is asked for.
  // A reply that is not JSON becomes a discarded value instead of an exception, so it shows up as
  // a failed comparison.
  RouteReply post(std::string_view path, const Json& body) const {
    http_api::HeaderList headers = api->db_headers();
    headers.add("content-type", "application/json");
    auto reply = server->call("POST", path, std::move(headers), body.dump());
    return {static_cast<long>(reply.status), Json::parse(reply.text, nullptr, false)};
  }

  // Works on a copy, so a constant body can be used again. Both members are overwritten if
  // present, which is why the cases with a missing or wrong secret spell out their credentials
  // themselves.
  static Json with_credentials(Json body) {
    body["irbmClientId"] = client_id;
    body["irbmClientSecret"] = client_secret;
    return body;
  }

  // Reads the five e-invoice columns of one document as JSON text, in the order of the SELECT.
  // `ta_layout` has to fit the table: true for SL_CS, false for SL_CN after SetUp. front() needs a
  // row, so ask just for numbers the fixtures hold.
  std::string einvoice_columns(const std::string& table, const std::string& docno, bool ta_layout) const {
    const std::string columns = ta_layout ? "TA_STATUS, TA_UUID" : "IRBM_STATUS, IRBM_UUID";
    return accounting::JsonRows(api->rows("SELECT " + columns + ", IRBM_LONGID, IRBM_INTERNALID, SUBMISSIONTYPE FROM " +
                                          table + " WHERE DOCNO='" + docno + "'"))
        .front()
        .dump();
  }

  // Members are destroyed in reverse order: the server goes first, while the database, the cloud
  // client and the fake MyInvois that its routes use still exist.
  FakeMyInvois fake;
  std::unique_ptr<status_testing::StatusApi> api;
  std::unique_ptr<http_api::test::TestServer> server;
};

FakeReply json_reply(unsigned status, const Json& body) { return FakeReply{status, "application/json", body.dump()}; }

// The invoiceCodeNumber is CS-01040 whatever was submitted. The test below also gets this reply
// for CN-0001 and still takes the UUID from it, so the route does not match the accepted document
// by its number.
Json accepted_reply(const char* uuid) {
  return Json{{"submissionUid", "S1"},
              {"acceptedDocuments", Json::array({{{"uuid", uuid}, {"invoiceCodeNumber", "CS-01040"}}})},
              {"rejectedDocuments", Json::array()}};
}

TEST_F(DocumentRoutes, SubmissionIsDecodedAcceptedAndWrittenBack) {
  const Json bill = {{"docno", "CS-01040"}, {"docamt", 10.6}};
  // Both 202 and 200 count as accepted. The first round writes a cash sale and the second a credit
  // note, so each status is tried with one of the column layouts.
  for (const unsigned status : {202u, 200u}) {
    fake.submission_reply(json_reply(status, accepted_reply(status == 202 ? "UUID-CS" : "UUID-CN")));
    const std::string docno = status == 202 ? "CS-01040" : "CN-0001";
    // The number is sent with blanks around it and must reach MyInvois and the database without
    // them. The bill says CS-01040 in both rounds, yet the second round writes CN-0001: the body's
    // own docno decides.
    Json body = with_credentials({{"docno", " " + docno + " "}, {"bill", bill}, {"updateArdenoAcc", true}});
    auto reply = post("/submit_einvoice", body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["ok"], true) << reply.body.dump();
    EXPECT_EQ(reply.body["uuid"], status == 202 ? "UUID-CS" : "UUID-CN");
    EXPECT_EQ(reply.body["ardenoaccUpdate"], true) << reply.body.dump();
    EXPECT_EQ(reply.body["ardenoaccUpdateTable"], status == 202 ? "SL_CS" : "SL_CN");
  }
  // A submission sets status 1, the UUID and type 17. It yields no long id and no internal id, so
  // those columns stay null.
  EXPECT_EQ(einvoice_columns("SL_CS", "CS-01040", true), (Json{{"TA_STATUS", 1},
                                                               {"TA_UUID", "UUID-CS"},
                                                               {"IRBM_LONGID", nullptr},
                                                               {"IRBM_INTERNALID", nullptr},
                                                               {"SUBMISSIONTYPE", 17}})
                                                             .dump());
  EXPECT_EQ(einvoice_columns("SL_CN", "CN-0001", false), (Json{{"IRBM_STATUS", 1},
                                                               {"IRBM_UUID", "UUID-CN"},
                                                               {"IRBM_LONGID", nullptr},
                                                               {"IRBM_INTERNALID", nullptr},
                                                               {"SUBMISSIONTYPE", 17}})
                                                             .dump());
  const auto submitted = fake.submitted();
  ASSERT_EQ(submitted.size(), 2u);
  // The fake records the document after decoding it, so the number can be compared both as the
  // code number sent beside the document and as the cbc:ID inside it.
  EXPECT_EQ(submitted[0].code_number, "CS-01040");
  EXPECT_NE(submitted[0].document.find("<cbc:ID>CS-01040</cbc:ID>"), std::string::npos);
  EXPECT_TRUE(testing::xmllint_accepts(submitted[0].document));
  EXPECT_EQ(fake.submissions_for("CN-0001"), 1u);
  // The message after << is evaluated when the check fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

// A document number typed with a control character: the document's cbc:ID
// cannot hold it, and the code number and the consolidated number give the
// number the document shows, not a second one.
TEST_F(DocumentRoutes, CodeNumbersAreTheNumbersTheDocumentsShow) {
  const Json bill = {{"docno", "CS\u0001000422"}, {"docamt", 10.6}};
  auto single = post("/submit_einvoice", with_credentials({{"docno", " CS\u0001000422 "}, {"bill", bill}}));
  EXPECT_EQ(single.body["ok"], true) << single.body.dump();

  const Json bills = Json::array({{{"docno", "CS-01043"}, {"docamt", 12}}});
  // Both ways to a consolidated number are covered. The given number loses U+0002 and U+001B and
  // becomes CS-MAR. The period's dates lose U+0001 and U+FFFF as well as their hyphens, so
  // 2025-03-01 to 2025-03-31 gives CONSO-20250301-20250331.
  struct Case {
    const char* name;
    Json body;
    std::string number;
  } cases[] = {
      {"the request's number", {{"bills", bills}, {"docno", "CS\u0002-MAR\u001B"}}, "CS-MAR"},
      {"a number made of the period",
       {{"bills", bills}, {"dateFrom", "2025-03\u0001-01"}, {"dateTo", "2025-03-31\uFFFF"}},
       "CONSO-20250301-20250331"},
  };
  for (const Case& c : cases) {
    auto reply = post("/submit_conso_einvoice", with_credentials(c.body));
    EXPECT_EQ(reply.body["irbm_internalid"], c.number) << c.name << reply.body.dump();
  }

  const auto submitted = fake.submitted();
  // One single submission and two consolidated ones, recorded in the order they were sent, which
  // the index into `numbers` relies on.
  ASSERT_EQ(submitted.size(), 3u);
  const char* numbers[] = {"CS000422", "CS-MAR", "CONSO-20250301-20250331"};
  for (std::size_t i = 0; i < submitted.size(); ++i) {
    EXPECT_EQ(submitted[i].code_number, numbers[i]);
    EXPECT_NE(submitted[i].document.find(std::string("<cbc:ID>") + numbers[i] + "</cbc:ID>"), std::string::npos)
        << numbers[i];
    EXPECT_TRUE(testing::xmllint_accepts(submitted[i].document)) << numbers[i];
  }
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST_F(DocumentRoutes, SubmissionFailuresByCase) {
  // The second of the three details has a code but no message and is left out, so the error reads
  // "Validation Error: Bad TIN, Bad date". The HTTP status is 202, so the route has to look into
  // the reply to see the rejection.
  const Json rejected = {
      {"acceptedDocuments", Json::array()},
      {"rejectedDocuments",
       Json::array(
           {{{"invoiceCodeNumber", "CS-01040"},
             {"error",
              {{"code", "BadArgument"},
               {"message", "Validation Error"},
               {"details", Json::array({{{"message", "Bad TIN"}}, {{"code", "x"}}, {{"message", "Bad date"}}})}}}}})}};
  // Written as JSON this is 611 characters long: 600 letters and 11 characters around them. The
  // error shows the first 500, followed by three dots.
  const Json long_body = {{"text", std::string(600, 'x')}};
  // Without a scripted submission the fake gives its own reply, but the three cases that use this
  // stop earlier. A 201 is a failure even with an accepted document in it. A page that is not JSON
  // is shown as {}, while a JSON reply loses the white space between its tokens and keeps 1.50 and
  // its escapes as they came.
  struct Case {
    const char* name;
    Json body;
    std::optional<FakeReply> submission;
    std::string error;
  } cases[] = {
      {"no docno", with_credentials({{"bill", Json::object()}}), std::nullopt, "docno required"},
      {"no secret",
       {{"docno", "CS-01040"}, {"irbmClientId", client_id}},
       std::nullopt,
       "IRBM Client ID and Secret required. Configure in E-Invoice settings."},
      {"token refused",
       {{"docno", "CS-01040"}, {"irbmClientId", client_id}, {"irbmClientSecret", "wrong"}},
       std::nullopt,
       "LHDN token error: invalid_client"},
      {"201 with an accepted document", with_credentials({{"docno", "CS-01040"}}),
       json_reply(201, accepted_reply("U201")), "Submission failed: 201 " + accepted_reply("U201").dump()},
      {"rejection with details at 202", with_credentials({{"docno", "CS-01040"}}), json_reply(202, rejected),
       "Validation Error: Bad TIN, Bad date"},
      {"HTML page", with_credentials({{"docno", "CS-01040"}}), FakeReply{400, "text/html", "<html>bad</html>"},
       "Submission failed: 400 {}"},
      {"long reply cut to 500", with_credentials({{"docno", "CS-01040"}}), json_reply(500, long_body),
       "Submission failed: 500 " + long_body.dump().substr(0, 500) + "..."},
      {"reply shown as it came", with_credentials({{"docno", "CS-01040"}}),
       FakeReply{400, "application/json", " {\n \"code\" : 1.50 ,\t\"note\" : \"caf\\u00e9 \\/\" } "},
       R"(Submission failed: 400 {"code":1.50,"note":"caf\u00e9 \/"})"},
  };
  for (const Case& c : cases) {
    fake.submission_reply(c.submission);
    auto reply = post("/submit_einvoice", c.body);
    EXPECT_EQ(reply.status, 200) << c.name;
    // The whole reply is compared, so a refusal may not carry a UUID or any write-back member.
    EXPECT_EQ(reply.body.dump(), (Json{{"ok", false}, {"error", c.error}}).dump()) << c.name;
  }
  // Eight cases, of which three are refused before a document is sent: no number, no secret and no
  // token.
  EXPECT_EQ(fake.submitted().size(), 5u) << "the refusals before the token make no submission";

  // Back to the fake's own accepting reply, so the submission succeeds and just the write-back is
  // in question. The flag is the text "true" and not the JSON value, so nothing is written and the
  // reply has no write-back member.
  fake.submission_reply(std::nullopt);
  auto text_flag = post("/submit_einvoice", with_credentials({{"docno", "CS-01043"}, {"updateArdenoAcc", "true"}}));
  EXPECT_EQ(text_flag.body.dump(), (Json{{"ok", true}, {"uuid", fake.submitted().back().uuid}}).dump());
  EXPECT_EQ(einvoice_columns("SL_CS", "CS-01043", true).find("\"TA_UUID\":null") != std::string::npos, true)
      << einvoice_columns("SL_CS", "CS-01043", true);
}

TEST_F(DocumentRoutes, SubmissionWithoutAnAnswerIsSentOnce) {
  // The fake takes the submission but gives no answer to it.
  fake.submission_reply(FakeReply{200, "application/json", "", false, true});
  auto reply = post("/submit_einvoice", with_credentials({{"docno", "CS-DROP"}}));
  // A call without an answer is a 500, unlike a refusal by MyInvois, which the route reports with
  // 200.
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body["ok"], false);
  EXPECT_TRUE(reply.body["error"].get<std::string>().starts_with("LHDN submission request failed: "))
      << reply.body.dump();
  // MyInvois may have taken the document even though its answer was lost, so a repeated request
  // could submit the same invoice twice.
  EXPECT_EQ(fake.submissions_for("CS-DROP"), 1u);
}

// The status number follows from MyInvois's word and the long id: Valid with a long id is 2, Valid
// without one is 1, Invalid is 3 and Cancelled is 4. A reply that is not JSON also gives 1, with
// the other fields empty, so the document counts as still waiting and not as failed.
TEST_F(DocumentRoutes, ValidationByCase) {
  const std::string portal = "https://preprod-portal.myinvois.test";
  fake.raw_document("U-VALID", json_reply(200, {{"uuid", "U-VALID"}, {"status", "Valid"}, {"longID", "LONG1"}}));
  // The first spelling present decides: longID is null, so the "hidden" value under longId is not
  // used, and the document stays at status 1 without a link.
  fake.raw_document("U-NOLONG", json_reply(200, {{"status", "Valid"}, {"longID", nullptr}, {"longId", "hidden"}}));
  // The valid step adds nothing to validationErrors. The invalid one gives its message on one line
  // and each detail below it as "  - ...".
  const Json invalid = {
      {"status", "Invalid"},
      {"longId", "LONG2"},
      {"validationResults",
       {{"status", "Invalid"},
        {"validationSteps",
         Json::array(
             {{{"status", "Valid"}, {"name", "Step01"}},
              {{"status", "Invalid"},
               {"error",
                {{"message", "Taxpayer TIN is wrong"},
                 {"details", Json::array({{{"message", "TIN not found"}}, {{"message", "BRN mismatch"}}})}}}}})}}}};
  fake.raw_document("U-INVALID", json_reply(200, invalid));
  // The slash and the question mark would break the path if they were sent raw, so the uuid has to
  // be encoded as one segment to find this document. A 201 is read like a 200 here, unlike in a
  // submission.
  fake.raw_document("U/CANCELLED?", json_reply(201, {{"status", "Cancelled"}, {"longid", "LONG3"}}));
  fake.raw_document("U-BUSY", json_reply(429, {{"error", "TooManyRequests"}}));
  fake.raw_document("U-HTML", FakeReply{200, "text/html", "<html/>"});

  // U-NONE is not scripted, so the fake answers 404. Of the failures just the rate limit is marked
  // "retryable". The uuid of spaces comes without credentials and is still refused for the uuid,
  // which shows that the uuid is checked first.
  struct Case {
    const char* name;
    Json body;
    Json reply;  // without lhdnRaw
  } cases[] = {
      {"valid with a long id",
       with_credentials({{"uuid", " U-VALID "}}),
       {{"ok", true},
        {"irbm_status", 2},
        {"irbm_longid", "LONG1"},
        {"irbm_uuid", "U-VALID"},
        {"viewUrl", portal + "/U-VALID/share/LONG1"},
        {"validationErrors", ""}}},
      {"valid without a long id",
       with_credentials({{"uuid", "U-NOLONG"}}),
       {{"ok", true},
        {"irbm_status", 1},
        {"irbm_longid", ""},
        {"irbm_uuid", "U-NOLONG"},
        {"viewUrl", ""},
        {"validationErrors", ""}}},
      {"invalid with steps",
       with_credentials({{"uuid", "U-INVALID"}}),
       {{"ok", true},
        {"irbm_status", 3},
        {"irbm_longid", "LONG2"},
        {"irbm_uuid", "U-INVALID"},
        {"viewUrl", ""},
        {"validationErrors", "Taxpayer TIN is wrong\n  - TIN not found\n  - BRN mismatch"}}},
      {"cancelled keeps its link; the uuid is one path segment",
       with_credentials({{"uuid", "U/CANCELLED?"}}),
       {{"ok", true},
        {"irbm_status", 4},
        {"irbm_longid", "LONG3"},
        {"irbm_uuid", "U/CANCELLED?"},
        {"viewUrl", portal + "/U/CANCELLED?/share/LONG3"},
        {"validationErrors", ""}}},
      {"not JSON",
       with_credentials({{"uuid", "U-HTML"}}),
       {{"ok", true},
        {"irbm_status", 1},
        {"irbm_longid", ""},
        {"irbm_uuid", "U-HTML"},
        {"viewUrl", ""},
        {"validationErrors", ""}}},
      {"unknown: 404", with_credentials({{"uuid", "U-NONE"}}), {{"ok", false}, {"error", "LHDN check failed: 404"}}},
      {"rate limited",
       with_credentials({{"uuid", "U-BUSY"}}),
       {{"ok", false}, {"error", "LHDN rate limited. Please wait a moment and try again."}, {"retryable", true}}},
      {"uuid of spaces", {{"uuid", "  "}}, {{"ok", false}, {"error", "uuid required"}}},
      {"no credentials", {{"uuid", "U-VALID"}}, {{"ok", false}, {"error", "IRBM credentials required"}}},
  };
  for (const Case& c : cases) {
    auto reply = post("/validate_einvoice", c.body);
    EXPECT_EQ(reply.status, 200) << c.name;
    // The raw document has a test of its own below. Erasing a member that is not there does
    // nothing, so the refusals pass through here too.
    reply.body.erase("lhdnRaw");
    EXPECT_EQ(reply.body.dump(), c.reply.dump()) << c.name;
  }
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST_F(DocumentRoutes, TaxpayerLookupPassesTheQrTaxpayerOnAsItCame) {
  // White space, escapes and number forms that a value built whole would
  // change.
  fake.taxpayer_reply(FakeReply{200, "application/json",
                                " {\n \"tin\" : \"IG\\u0031\\u0032\\u0033\" ,\t\"name\" : \"Kedai \\u00c1li \\/ Sdn\","
                                " \"score\" : [ 1.50 , 1e3 ] } "});
  struct Case {
    const char* name;
    Json body;
    std::string reply;
  } cases[] = {
      {"a QR taxpayer as it came",
       with_credentials({{"action", "qr"}, {"qrCodeText", "0A1B2C3D-4E5F-6789-ABCD-EF0123456789"}}),
       R"({"ok":true,"taxpayer":{"tin":"IG\u0031\u0032\u0033","name":"Kedai \u00c1li \/ Sdn","score":[1.50,1e3]}})"},
      {"a search keeps the TIN alone", with_credentials({{"action", "search"}, {"idType", "BRN"}, {"idValue", "1"}}),
       R"({"ok":true,"tin":"IG123"})"},
  };
  for (const Case& c : cases) {
    http_api::HeaderList headers = api->db_headers();
    headers.add("content-type", "application/json");
    // The server is called directly because post() parses the reply, and parsing would hide
    // whether 1.50, 1e3 and the escapes survived.
    auto reply = server->call("POST", "/taxpayer_lookup", std::move(headers), c.body.dump());
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.text, c.reply) << c.name;
  }
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST_F(DocumentRoutes, ValidationPassesTheRawDocumentOnAsItCameInItsPlace) {
  // White space, escapes and number forms that a value built whole would
  // change; validation results without error lines, long enough to be cut
  // within multi-byte characters.
  const std::string pad(1200, 'x');
  // The 400 spaces lie inside a string, so they must stay when the white space between tokens is
  // removed. The two bytes \xc3\xa9 are one character, which makes a count of bytes differ from a
  // count of characters.
  const std::string results = R"({ "status" : "Invalid", "score" : 1.50, "note" : "caf\u00e9 \/", "pad" : ")" +
                              std::string(400, ' ') + "\xc3\xa9" + pad + R"(" })";
  // Read into a value and written again, 1.50 would become 1.5 and 1e3 would become 1000.0.
  const std::string raw =
      " {\n \"status\" : \"Invalid\" ,\t\"longId\" : \"L-1\", \"n\" : [ 1.50 , 12345678901234567890, 1e3 ],"
      " \"validationResults\" : " +
      results + " } ";
  fake.raw_document("U-RAW", FakeReply{200, "application/json", raw});
  http_api::HeaderList headers = api->db_headers();
  headers.add("content-type", "application/json");
  const Json body = with_credentials({{"uuid", "U-RAW"}, {"docno", "CS-01040"}, {"updateArdenoAcc", true}});
  auto reply = server->call("POST", "/validate_einvoice", std::move(headers), body.dump());
  ASSERT_EQ(reply.status, 200) << reply.text;

  // What the reply should hold: the same tokens in the same order, without the white space between
  // them.
  const std::string compact_raw =
      R"({"status":"Invalid","longId":"L-1","n":[1.50,12345678901234567890,1e3],"validationResults":)"
      R"({"status":"Invalid","score":1.50,"note":"caf\u00e9 \/","pad":")" +
      std::string(400, ' ') + "\xc3\xa9" + pad + R"("}})";
  // The commas on both sides show that the raw text stands between other members and not at the
  // end of the object.
  EXPECT_NE(reply.text.find(R"(,"lhdnRaw":)" + compact_raw + ","), std::string::npos) << reply.text;

  const Json parsed = Json::parse(reply.text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  const std::vector<std::string> document_keys = {"ok",      "irbm_status",      "irbm_longid", "irbm_uuid",
                                                  "viewUrl", "validationErrors", "lhdnRaw"};
  // Stops the test when there are too few keys, so that keys.begin() + 7 below stays within the
  // list.
  ASSERT_GT(keys.size(), document_keys.size()) << "the write-back's members follow";
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7), document_keys);
  EXPECT_EQ(parsed["irbm_status"], 3);
  EXPECT_EQ(parsed["ardenoaccUpdate"], true) << reply.text;
  // The first 1000 characters of the results written compactly as a value
  // built whole writes them.
  EXPECT_EQ(parsed["validationErrors"].get<std::string>(),
            shared::utf8_prefix(Json::parse(raw)["validationResults"].dump(), 1000));
}

TEST_F(DocumentRoutes, ValidationWritesBackOneBillOrAList) {
  fake.raw_document("U-VALID", json_reply(200, {{"status", "Valid"}, {"longID", "LONG1"}}));
  // `list` tells which form of answer is expected: the list form carries ardenoaccUpdateCount, the
  // form for one bill does not. With "bills" present the top-level docno is not used, as "X" would
  // be reported as an error. Submission type 18 leads to the list form even for a single bill.
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> written;  // docnos that hold status 2 afterwards
    bool list;
  } cases[] = {
      {"one bill",
       with_credentials({{"uuid", "U-VALID"}, {"docno", "CS-01040"}, {"updateArdenoAcc", true}}),
       {"CS-01040"},
       false},
      {"two bills",
       with_credentials({{"uuid", "U-VALID"},
                         {"docno", "X"},
                         {"updateArdenoAcc", true},
                         {"bills", Json::array({{{"docno", "CS-01043"}}, {{"docno", "CN-0001"}}})}}),
       {"CS-01043", "CN-0001"},
       true},
      {"one consolidated bill",
       with_credentials({{"uuid", "U-VALID"}, {"docno", "CS-V2"}, {"submissiontype", 18}, {"updateArdenoAcc", true}}),
       {"CS-V2"},
       true},
  };
  for (const Case& c : cases) {
    auto reply = post("/validate_einvoice", c.body);
    EXPECT_EQ(reply.body["ardenoaccUpdate"], true) << c.name << reply.body.dump();
    EXPECT_EQ(reply.body.contains("ardenoaccUpdateCount"), c.list) << c.name;
    for (const std::string& docno : c.written) {
      // The first letters of the number tell the table, and with it the column layout that SetUp
      // left there.
      const bool on_cs = docno.starts_with("CS");
      const auto fields = Json::parse(einvoice_columns(on_cs ? "SL_CS" : "SL_CN", docno, on_cs));
      EXPECT_EQ(fields[on_cs ? "TA_STATUS" : "IRBM_STATUS"], 2) << c.name << docno;
      EXPECT_EQ(fields["IRBM_LONGID"], "LONG1") << c.name << docno;
    }
  }
  // The type from the request is stored too, so the bill stays marked as part of a consolidated
  // invoice.
  EXPECT_EQ(Json::parse(einvoice_columns("SL_CS", "CS-V2", true))["SUBMISSIONTYPE"], 18);
}

TEST_F(DocumentRoutes, CancellationKeepsWhatTheDocumentHolds) {
  // Starts from a validated document of a consolidated invoice. The request below names neither
  // the long id, nor the internal id, nor the type, so any of them that gets lost was overwritten
  // by the write-back.
  api->run("UPDATE SL_CS SET TA_STATUS=2, TA_UUID='U-C', IRBM_LONGID='LONG-C', IRBM_INTERNALID='CONSO-1', "
           "SUBMISSIONTYPE=18 WHERE DOCNO='CS-01040'");
  auto reply = post(
      "/cancel_einvoice",
      with_credentials({{"uuid", "U-C"}, {"docno", "CS-01040"}, {"reason", "wrong buyer"}, {"updateArdenoAcc", true}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      reply.body.dump(),
      (Json{{"ok", true}, {"irbm_status", 4}, {"ardenoaccUpdate", true}, {"ardenoaccUpdateTable", "SL_CS"}}).dump());
  // Just the status has moved, from 2 to 4.
  EXPECT_EQ(einvoice_columns("SL_CS", "CS-01040", true), (Json{{"TA_STATUS", 4},
                                                               {"TA_UUID", "U-C"},
                                                               {"IRBM_LONGID", "LONG-C"},
                                                               {"IRBM_INTERNALID", "CONSO-1"},
                                                               {"SUBMISSIONTYPE", 18}})
                                                             .dump());
  const auto calls = fake.calls();
  // The cancellation is the last call to MyInvois; the write-back that follows goes to the
  // database. The reason is sent on as the user gave it.
  EXPECT_EQ(calls.back().method, "PUT");
  EXPECT_EQ(calls.back().path, "/api/v1.0/documents/state/U-C/state");
  EXPECT_EQ(calls.back().body, R"({"status":"cancelled","reason":"wrong buyer"})");
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

// The checks run in the order uuid, reason, credentials, and the names are accepted in capitals as
// well ("UUID", "REASON"). For the error, error.message or a top-level message is used if it is
// text, even when empty. The number 7 is not text, so the general "Cancel failed" takes its place,
// as it does for a page that is not JSON.
TEST_F(DocumentRoutes, CancellationRefusalsByCase) {
  const Json ready = with_credentials({{"uuid", "U-C"}, {"reason", "r"}});
  struct Case {
    const char* name;
    Json body;
    std::optional<FakeReply> myinvois;
    std::string error;
  } cases[] = {
      {"nothing", Json::object(), std::nullopt, "uuid required"},
      {"reason of spaces", {{"UUID", "U-C"}, {"reason", "  "}}, std::nullopt, "Cancellation reason is required"},
      {"no credentials", {{"uuid", "U-C"}, {"REASON", "r"}}, std::nullopt, "IRBM credentials required"},
      {"error message", ready, json_reply(400, {{"error", {{"message", "Period over"}}}}), "Period over"},
      {"top-level message", ready, json_reply(403, {{"message", ""}}), ""},
      {"message as a number", ready, json_reply(400, {{"message", 7}}), "Cancel failed"},
      {"HTML page", ready, FakeReply{500, "text/html", "<html/>"}, "Cancel failed"},
  };
  for (const Case& c : cases) {
    // Set in each round, so a reply scripted for one case does not answer the next; without one
    // the fake uses its own.
    fake.cancel_reply(c.myinvois);
    auto reply = post("/cancel_einvoice", c.body);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body.dump(), (Json{{"ok", false}, {"error", c.error}}).dump()) << c.name;
  }
}

// MyInvois sends its status and then loses the body: each call goes on as
// its rules say for a body that cannot be read, never as a request not sent.
TEST_F(DocumentRoutes, RepliesWhoseBodyBreaksOffAfterTheStatus) {
  // Gives the cash sale a validated status and the UUID to be cancelled, so that the 4 checked at
  // the end can come from the write-back alone.
  api->run("UPDATE SL_CS SET TA_STATUS=2, TA_UUID='U-C' WHERE DOCNO='CS-01040'");
  // The fake sends this status and then breaks off the body, so the caller knows the outcome by
  // number but cannot read the text.
  const auto cut = [](unsigned status, const Json& body) {
    return FakeReply{.status = status, .content_type = "application/json", .body = body.dump(), .cut = true};
  };
  // Names the MyInvois call that gets the broken reply. The other calls of the same request answer
  // as usual, so a cancellation can get its token before its own reply breaks off.
  enum class Peer { token, cancellation, raw_document, submission, taxpayer };
  const Json cancel =
      with_credentials({{"uuid", "U-C"}, {"docno", "CS-01040"}, {"reason", "wrong buyer"}, {"updateArdenoAcc", true}});
  const Json validate = with_credentials({{"uuid", "U-CUT"}});
  const Json conso = with_credentials({{"bills", Json::array({{{"docno", "CS-01043"}, {"docamt", 12}}})},
                                       {"dateFrom", "2025-03-01"},
                                       {"dateTo", "2025-03-31"}});
  const auto lookup = [&](Json body) { return with_credentials(std::move(body)); };
  const Json tin = {{"tin", "IG123"}, {"name", "Kedai Ali"}};
  // Where the status says enough, the call succeeds: a cancellation with 200 is carried out and
  // written back, and a taxpayer check with 200 is valid. Where something has to be read from the
  // body, it fails: a token, a UUID or a TIN cannot be made up. Validation lies between the two:
  // the document stays at status 1 and lhdnRaw is null. The statuses 429 and 404 keep their own
  // messages, as these need no body.
  struct Case {
    const char* name;
    const char* path;
    Json body;
    Peer peer;
    FakeReply myinvois;
    Json reply;
  } cases[] = {
      {"cancellation carried out",
       "/cancel_einvoice",
       cancel,
       Peer::cancellation,
       cut(200, {{"status", "ok"}}),
       {{"ok", true}, {"irbm_status", 4}, {"ardenoaccUpdate", true}, {"ardenoaccUpdateTable", "SL_CS"}}},
      {"cancellation refused",
       "/cancel_einvoice",
       cancel,
       Peer::cancellation,
       cut(400, {{"error", {{"message", "Period over"}}}}),
       {{"ok", false}, {"error", "Cancel failed"}}},
      {"validation",
       "/validate_einvoice",
       validate,
       Peer::raw_document,
       cut(200, {{"status", "Valid"}, {"longID", "LONG1"}}),
       {{"ok", true},
        {"irbm_status", 1},
        {"irbm_longid", ""},
        {"irbm_uuid", "U-CUT"},
        {"viewUrl", ""},
        {"validationErrors", ""},
        {"lhdnRaw", nullptr}}},
      {"validation rate limited",
       "/validate_einvoice",
       validate,
       Peer::raw_document,
       cut(429, {{"error", "busy"}}),
       {{"ok", false}, {"error", "LHDN rate limited. Please wait a moment and try again."}, {"retryable", true}}},
      {"token 2xx",
       "/cancel_einvoice",
       cancel,
       Peer::token,
       cut(200, {{"access_token", "T"}, {"token_type", "Bearer"}}),
       {{"ok", false}, {"error", "LHDN token invalid JSON: EOF while parsing a value at line 1 column 0"}}},
      {"token refused",
       "/cancel_einvoice",
       cancel,
       Peer::token,
       cut(401, {{"error", "invalid_client"}}),
       {{"ok", false}, {"error", "LHDN token error: HTTP 401"}}},
      {"submission",
       "/submit_einvoice",
       with_credentials({{"docno", "CS-CUT"}}),
       Peer::submission,
       cut(202, accepted_reply("U-LOST")),
       {{"ok", false}, {"error", "Submission failed: 202 {}"}}},
      {"consolidated submission",
       "/submit_conso_einvoice",
       conso,
       Peer::submission,
       cut(202, accepted_reply("U-LOST")),
       {{"ok", false}, {"error", "Submission failed: HTTP 202"}}},
      {"taxpayer validate",
       "/taxpayer_lookup",
       lookup({{"action", "validate"}, {"idType", "BRN"}, {"idValue", "1"}, {"tin", "IG123"}}),
       Peer::taxpayer,
       cut(200, tin),
       {{"ok", true}, {"valid", true}}},
      {"taxpayer search",
       "/taxpayer_lookup",
       lookup({{"action", "search"}, {"idType", "BRN"}, {"idValue", "1"}}),
       Peer::taxpayer,
       cut(200, tin),
       {{"ok", false}, {"error", "MyInvois returned an invalid taxpayer response."}}},
      {"taxpayer QR",
       "/taxpayer_lookup",
       lookup({{"action", "qr"}, {"qrCodeText", "0A1B2C3D-4E5F-6789-ABCD-EF0123456789"}}),
       Peer::taxpayer,
       cut(200, tin),
       {{"ok", false}, {"error", "MyInvois returned an invalid taxpayer response."}}},
      {"taxpayer search not found",
       "/taxpayer_lookup",
       lookup({{"action", "search"}, {"idType", "BRN"}, {"idValue", "1"}}),
       Peer::taxpayer,
       cut(404, {{"error", "none"}}),
       {{"ok", false}, {"error", "No TIN was found for this ID number."}}},
  };
  for (const Case& c : cases) {
    // Each peer but the chosen one is set back to the fake's own reply, which removes the script
    // of the case before.
    fake.token_reply(c.peer == Peer::token ? std::optional(c.myinvois) : std::nullopt);
    fake.cancel_reply(c.peer == Peer::cancellation ? std::optional(c.myinvois) : std::nullopt);
    fake.submission_reply(c.peer == Peer::submission ? std::optional(c.myinvois) : std::nullopt);
    fake.taxpayer_reply(c.peer == Peer::taxpayer ? std::optional(c.myinvois) : std::nullopt);
    // This one is not set back, but U-CUT is asked for just by the validation cases, and each of
    // them scripts it anew.
    if (c.peer == Peer::raw_document) fake.raw_document("U-CUT", c.myinvois);
    auto reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body.dump(), c.reply.dump()) << c.name;
  }
  // The carried-out cancellation was written back; the refused one and the
  // token failures changed nothing after it.
  EXPECT_EQ(Json::parse(einvoice_columns("SL_CS", "CS-01040", true))["TA_STATUS"], 4);
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST_F(DocumentRoutes, ConsolidatedSubmissionWritesEveryBill) {
  // 9999.99 is just under the limit for a consolidated bill, and an amount given as text is
  // accepted. The third bill has the JSON number 2 as its docno. It is left out of the write-back
  // without an error, so the count is 2 and the flag stays true.
  const Json body = with_credentials({{"bills", Json::array({{{"docno", "CS-01040"}, {"docamt", 9999.99}},
                                                             {{"docno", "CS-01043"}, {"docamt", "12"}},
                                                             {{"docno", 2}, {"docamt", -25000}}})},
                                      {"dateFrom", "2025-03-01"},
                                      {"dateTo", "2025-03-31"},
                                      {"updateArdenoAcc", true}});
  auto reply = post("/submit_conso_einvoice", body);
  // The fake makes up the UUID, so it has to be read from its record before the reply can be
  // compared.
  const std::string uuid = fake.submitted().back().uuid;
  EXPECT_EQ(reply.body.dump(), (Json{{"ok", true},
                                     {"uuid", uuid},
                                     {"irbm_internalid", "CONSO-20250301-20250331"},
                                     {"ardenoaccUpdate", true},
                                     {"ardenoaccUpdateCount", 2}})
                                   .dump());
  // Both bills get the same UUID and the consolidated number as internal id, with type 18 instead
  // of the 17 of a single submission.
  for (const char* docno : {"CS-01040", "CS-01043"}) {
    EXPECT_EQ(einvoice_columns("SL_CS", docno, true), (Json{{"TA_STATUS", 1},
                                                            {"TA_UUID", uuid},
                                                            {"IRBM_LONGID", nullptr},
                                                            {"IRBM_INTERNALID", "CONSO-20250301-20250331"},
                                                            {"SUBMISSIONTYPE", 18}})
                                                          .dump())
        << docno;
  }
  // Three bills went out as one document.
  EXPECT_EQ(fake.submissions_for("CONSO-20250301-20250331"), 1u);
  EXPECT_TRUE(testing::xmllint_accepts(fake.submitted().back().document));

  Json too_much = body;
  // Exactly 10000 is already too much, where 9999.99 passed above. The error names the bill, so
  // the user knows which one to take out.
  too_much["bills"][1]["docamt"] = 10000;
  EXPECT_EQ(post("/submit_conso_einvoice", too_much).body["error"],
            "Bill CS-01043 is RM10,000 or more and requires an individual e-Invoice.");
}

TEST_F(DocumentRoutes, ConsolidatedDocumentSizeIsJudgedBeforeTheToken) {
  const Json bills = Json::array({{{"docno", "CS-01040"}, {"docamt", 5}}});
  // The company name is the one part that changes, which makes its length the handle on the size
  // of the document.
  auto body_with_name = [&](std::size_t name_length, bool credentials) {
    Json body = {
        {"bills", bills}, {"docno", "CS-MAR"}, {"companyInfo", {{"companyName", std::string(name_length, 'n')}}}};
    return credentials ? with_credentials(body) : body;
  };
  // The document grows by one byte with each letter of the company name.
  const std::vector<Json> bill_list(bills.begin(), bills.end());
  // Measures the document with a name of 1000 letters by building it from the same bills, company
  // and number that the route will get. If the two differed, the sizes below would be off.
  const std::size_t base =
      ubl_conso_invoice_xml_build(bill_list, {}, body_with_name(1000, false)["companyInfo"], "", "", "CS-MAR").size();
  // The letters still free are added to the 1000 already there. With a base of 5000 bytes and the
  // limit of 307200, for example, this gives 1000 + 302200 = 303200 letters.
  const std::size_t exact = 1000 + (conso_document_limit - base);

  // One letter more makes 307201 bytes, the number in the message.
  auto over = post("/submit_conso_einvoice", body_with_name(exact + 1, true));
  EXPECT_EQ(over.body["error"], "Consolidated e-invoice exceeds the 300 KB document limit (307201 bytes). Select fewer "
                                "bills or a shorter period and submit again.");
  // The same error without credentials shows that the size is judged before the credentials are
  // looked at.
  auto over_without_credentials = post("/submit_conso_einvoice", body_with_name(exact + 1, false));
  EXPECT_EQ(over_without_credentials.body["error"], over.body["error"]);
  // Neither refusal has asked for a token. This has to be checked before the next request, which
  // does ask for one.
  EXPECT_EQ(fake.token_requests(), 0u);

  auto at_limit = post("/submit_conso_einvoice", body_with_name(exact, true));
  EXPECT_EQ(at_limit.body["ok"], true) << at_limit.body.dump();
  ASSERT_EQ(fake.submitted().size(), 1u);
  // A document of exactly the limit is accepted and sent whole.
  EXPECT_EQ(fake.submitted().front().document.size(), conso_document_limit);
}

TEST_F(DocumentRoutes, ConsolidatedRouteTakesBodiesUpTo16MiB) {
  const std::string frame = R"({"bills":[],"pad":""})";
  // Tries the largest body allowed and one a single byte longer, to catch a limit that is off by
  // one.
  for (const std::size_t size : {http_api::large_body_limit, http_api::large_body_limit + 1}) {
    // The frame is the body with an empty pad, 21 bytes long, so size - 21 letters fill the text
    // up to exactly `size` bytes.
    std::string text = R"({"bills":[],"pad":")" + std::string(size - frame.size(), 'p') + R"("})";
    ASSERT_EQ(text.size(), size);
    http_api::HeaderList headers;
    headers.add("content-type", "application/json");
    auto reply = server->call("POST", "/submit_conso_einvoice", std::move(headers), std::move(text));
    // At the limit the body reaches the document function, which refuses the empty bill list in
    // its own words. One byte more is stopped with 413 before that function runs.
    if (size == http_api::large_body_limit) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.text, R"({"ok":false,"error":"No bills selected"})");
    } else {
      EXPECT_EQ(reply.status, 413);
    }
  }
}

}  // namespace
}  // namespace vontrel::einvoice
