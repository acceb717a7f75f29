/*
 * Checks the cloud road of the status write-back by posting bills to /sync_einvoice_ardenoacc
 * while a fake cloud service answers the lookups and the PUT. A test scripts the lookup replies,
 * sends a row, and then compares the route's answer with the expected one and looks at the
 * requests the fake recorded. Many answers are compared as dumped text, so the order of the
 * members is checked along with their values. The alias rules for reading a cloud document are
 * tested on the function itself, without any request.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "einvoice/status_test_support.hpp"
#include "einvoice/status_writeback_api.hpp"

namespace vontrel::einvoice {
namespace {

using status_testing::RouteReply;
using status_testing::StatusApi;
using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;

// The lookup paths as the service routes them (after decoding).
constexpr const char* cash_sales_lookup = "/cashsales/*";
constexpr const char* credit_notes_lookup = "/salescreditnote/*";

// `fields` go in last and replace whole top-level members, so a test can give its own docno.
// Passing an "ardenoapi" member here would drop the switch and both keys.
Json cloud_row(Json fields) {
  Json row = {{"docno", "CS-9"},
              {"ardenoapi",
               {{"enabled", true},
                {"accessKey", accounting::cloud_api::testing::test_access_key},
                {"secretKey", accounting::cloud_api::testing::test_secret_key}}}};
  row.update(fields);
  return row;
}

// Status 2 lies between the documents used below: a document at 1 is behind and gets a PUT, one at
// 3 is ahead and is handed back, and one holding these same values is left alone.
const Json valid_fields = {{"irbm_status", 2},
                           {"irbm_uuid", "U-2"},
                           {"irbm_longid", "L-2"},
                           {"irbm_internalid", "I-2"},
                           {"submissiontype", 17}};

// The fixture object is built anew for each test, so scripted routes and recorded requests do not
// carry over from one test to the next.
struct CloudRoad : public ::testing::Test {
  StatusApi api;
  // What each lookup path answers (absent: the fake's 404).
  void lookups(std::optional<std::string> cash_sales, std::optional<std::string> credit_notes) {
    // The old routes go first, so a path left out of this case answers 404 instead of the previous
    // case's document. A scripted PUT goes with them, which is why put_answer has to come after
    // lookups.
    api.cloud.fake.clear_routes();
    if (cash_sales) {
      // The handler keeps its own copy of the body, because the argument is gone by the time the
      // request arrives.
      api.cloud.fake.on("GET", cash_sales_lookup,
                        [body = *cash_sales](const ArdenoApiCall&) { return ardeno_json_reply(body); });
    }
    if (credit_notes) {
      api.cloud.fake.on("GET", credit_notes_lookup,
                        [body = *credit_notes](const ArdenoApiCall&) { return ardeno_json_reply(body); });
    }
  }
  // The path ends in the document's dockey, not its number: a document with dockey 11 found under
  // /cashsales is written at /cashsales/11.
  void put_answer(const std::string& path, std::string body, unsigned status = 200) {
    api.cloud.fake.on("PUT", path, [body, status](const ArdenoApiCall&) { return ardeno_json_reply(body, status); });
  }
  // No database headers are sent: the row's own "ardenoapi" member chooses the cloud road and
  // brings the keys.
  RouteReply sync(const Json& row) { return api.post("/sync_einvoice_ardenoacc", row, http_api::HeaderList{}); }
  std::size_t calls() const { return api.cloud.fake.calls().size(); }
};

TEST_F(CloudRoad, LookupDecidesTheAnswer) {
  // The number in lower case still counts as the row's CS-9, and a bare object is as good a lookup
  // reply as an array.
  const std::string equal_doc =
      R"({"dockey": 11, "docno": "cs-9", "ta_status": 2, "ta_uuid": "U-2", "irbm_longid": "L-2",
          "irbm_internalid": "I-2", "submissiontype": 17})";
  // The dockey and the status are digit text, the keys are spelled in other ways, and the list
  // sits under "data". Status 3 against the row's 2 puts the document ahead, so its five fields
  // come back as localUpdate.
  const std::string ahead_doc =
      R"({"data": [{"DocKey": "12", "DOCNO": "CS-9", "TaStatus": "3", "irbmuuid": "U-3", "irbm_long_id": "L-3",
          "IRBM_INTERNALID": "I-3", "submission_type": 18}]})";
  // An absent reply makes the lookup fail with 404, while "[]" succeeds and finds nothing. A cash
  // sale lookup that returns CS-10 for CS-9 does not end the search: the credit note is still
  // tried, and the mismatch is reported when that finds nothing either. A dockey of "0" is read
  // and refused as invalid, but 1.5 is not a whole number and counts as missing.
  struct Case {
    const char* name;
    std::optional<std::string> cash_sales;
    std::optional<std::string> credit_notes;
    long status;
    Json answer;
  } cases[] = {
      {"equal under /cashsales", equal_doc, std::nullopt, 200,
       Json{{"ok", true}, {"table", "SL_CS"}, {"method", "ardenoapi"}}},
      {"equal under /salescreditnote after a failed cash sale lookup", std::nullopt, equal_doc, 200,
       Json{{"ok", true}, {"table", "SL_CN"}, {"method", "ardenoapi"}}},
      {"ahead", ahead_doc, "[]", 200,
       Json{{"ok", true},
            {"source", "ardenoacc"},
            {"table", "SL_CS"},
            {"method", "ardenoapi"},
            {"localUpdate",
             {{"irbm_status", 3},
              {"irbm_uuid", "U-3"},
              {"irbm_longid", "L-3"},
              {"irbm_internalid", "I-3"},
              {"submissiontype", 18}}}}},
      {"missing", "[]", R"({"data": []})", 200, Json{{"ok", true}, {"missing", true}, {"method", "ardenoapi"}}},
      {"lookup mismatch, then missing", R"([{"dockey": 5, "docno": "CS-10"}])", "[]", 500,
       Json{{"ok", false},
            {"error", "/sync_einvoice_ardenoacc Ardeno API handler failed: Cannot update Ardeno API E-Invoice status "
                      "for CS-9: /cashsales: lookup returned CS-10 instead of CS-9"}}},
      {"lookup mismatch, then found", R"([{"dockey": 5, "docno": "CS-10"}])", equal_doc, 200,
       Json{{"ok", true}, {"table", "SL_CN"}, {"method", "ardenoapi"}}},
      {"invalid dockey", R"([{"dockey": "0", "docno": "CS-9"}])", std::nullopt, 500,
       Json{{"ok", false},
            {"error", "/sync_einvoice_ardenoacc Ardeno API handler failed: Cannot update Ardeno API E-Invoice "
                      "status: invalid dockey 0 for CS-9"}}},
      {"missing dockey", R"([{"dockey": 1.5, "docno": "CS-9"}])", std::nullopt, 500,
       Json{{"ok", false},
            {"error", "/sync_einvoice_ardenoacc Ardeno API handler failed: Cannot update Ardeno API E-Invoice "
                      "status: missing dockey for CS-9"}}},
  };
  for (const Case& c : cases) {
    lookups(c.cash_sales, c.credit_notes);
    const std::size_t before = calls();
    auto reply = sync(cloud_row(valid_fields));
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body.dump(), c.answer.dump()) << c.name;
    // None of these cases may write, so a PUT among the requests of this round is a failure even
    // when the answer is right.
    for (std::size_t n = before; n < calls(); ++n) {
      EXPECT_EQ(api.cloud.fake.calls()[n].method, "GET") << c.name;
      EXPECT_TRUE(api.cloud.fake.calls()[n].signature_valid) << c.name;
    }
  }
}

TEST_F(CloudRoad, NoEInvoiceDataIsSkippedUnlessQueryOnly) {
  lookups(R"([{"dockey": 11, "docno": "CS-9"}])", "[]");
  // The text "true" does not switch queryOnly on, while the JSON true below does. Status 0 with no
  // other e-invoice member counts as no data, so the row is skipped before any lookup although the
  // document exists.
  auto skipped = sync(cloud_row({{"irbm_status", 0}, {"queryOnly", "true"}}));
  EXPECT_EQ(skipped.body.dump(), (Json{{"ok", true}, {"skipped", true}, {"method", "ardenoapi"}}).dump());
  EXPECT_EQ(calls(), 0u);
  auto queried = sync(cloud_row({{"queryOnly", true}}));
  EXPECT_EQ(
      queried.body["localUpdate"],
      (Json{
          {"irbm_status", 0}, {"irbm_uuid", ""}, {"irbm_longid", ""}, {"irbm_internalid", ""}, {"submissiontype", 0}}));
  // The cash sale lookup found the document, so the credit note path was not asked.
  EXPECT_EQ(calls(), 1u);
}

// The document's status 1 is behind the row's 2, so each round ends in a PUT. HTTP 200 alone does
// not make it accepted: the reply has to say so through "Success", "success" or a dockey. That
// dockey need not be the document's own, as 15 is accepted for 11.
TEST_F(CloudRoad, PutBodyAndItsAcceptance) {
  const std::string document =
      R"([{"dockey": 11, "docno": "CS-9", "TA_STATUS": 1, "Ta_Uuid": "U-1", "updatecount": 7}])";
  struct Case {
    const char* name;
    std::string reply;
    long status;
    std::string error;  // empty: accepted
  } cases[] = {
      {"Success true", R"({"Success": true})", 200, ""},
      {"success true without Success", R"({"success": true})", 200, ""},
      {"dockey as digit text", R"({"dockey": "15"})", 200, ""},
      {"Success false beats success true", R"({"Success": false, "success": true})", 500,
       R"(Ardeno API unexpected response from /cashsales/11: {"Success":false,"success":true})"},
      {"the reply's own message", R"({"Success": false, "Message": " Locked by another user "})", 500,
       "Locked by another user"},
  };
  for (const Case& c : cases) {
    lookups(document, std::nullopt);
    put_answer("/cashsales/11", c.reply);
    auto reply = sync(cloud_row(valid_fields));
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.error.empty()) {
      Json expected = {{"ok", true},
                       {"table", "SL_CS"},
                       {"method", "ardenoapi"},
                       {"ardenoaccUpdate", true},
                       {"apiResponse", Json::parse(c.reply)}};
      EXPECT_EQ(reply.body.dump(), expected.dump()) << c.name;
    } else {
      // The reply's own message is used with its outer blanks removed; without one, the error
      // quotes the path and the reply.
      EXPECT_EQ(reply.body["error"], "/sync_einvoice_ardenoacc Ardeno API handler failed: " + c.error) << c.name;
    }
    auto puts = api.cloud.fake.calls_of("PUT", "/cashsales/11");
    ASSERT_FALSE(puts.empty());
    // The update count is the document's plus one, 7 + 1 = 8. Status and UUID go out as ta_status
    // and ta_uuid because the document has TA_ keys, whatever their letter case.
    EXPECT_EQ(puts.back().body,
              R"({"docno":"CS-9","irbm_longid":"L-2","irbm_internalid":"I-2","submissiontype":17,"updatecount":8,)"
              R"("ta_status":2,"ta_uuid":"U-2"})")
        << c.name;
    EXPECT_EQ(api.cloud.fake.calls().back().method, "PUT") << "the PUT is the last request";
  }

  // A document without TA_ keys or an update count.
  lookups(R"([{"dockey": 11, "docno": "CS-9", "irbm_status": 1}])", std::nullopt);
  put_answer("/cashsales/11", R"({"Success": true})");
  sync(cloud_row(valid_fields));
  // A missing update count is taken as 0 and sent as 1. The document has no UUID key of any
  // spelling, and the UUID then goes out as irbm_uuid.
  EXPECT_EQ(api.cloud.fake.calls_of("PUT", "/cashsales/11").back().body,
            R"({"docno":"CS-9","irbm_longid":"L-2","irbm_internalid":"I-2","submissiontype":17,"updatecount":1,)"
            R"("irbm_status":2,"irbm_uuid":"U-2"})");

  // A refused PUT passes the client's own text on.
  lookups(document, std::nullopt);
  put_answer("/cashsales/11", R"({"message": "no"})", 409);
  auto refused = sync(cloud_row(valid_fields));
  EXPECT_EQ(refused.status, 500);
  EXPECT_TRUE(refused.body["error"].get<std::string>().starts_with(
      "/sync_einvoice_ardenoacc Ardeno API handler failed: Ardeno API HTTP 409 from "))
      << refused.body.dump();
}

// The number is trimmed and then encoded as a single value. Sent raw, the "&" would end docno at
// "CS" and start a second parameter x.
TEST_F(CloudRoad, DocumentNumberIsOneQueryValue) {
  lookups("[]", "[]");
  auto reply = sync(cloud_row({{"docno", " CS&x=1 "}, {"irbm_status", 1}}));
  EXPECT_EQ(reply.body.dump(), (Json{{"ok", true}, {"missing", true}, {"method", "ardenoapi"}}).dump());
  auto gets = api.cloud.fake.calls();
  ASSERT_EQ(gets.size(), 2u);
  for (const ArdenoApiCall& call : gets) {
    EXPECT_TRUE(call.signature_valid) << call.query;
    EXPECT_EQ(call.query_value("docno"), "CS&x=1") << call.query;
    EXPECT_EQ(call.query_value("x"), std::nullopt) << call.query;
  }
}

TEST_F(CloudRoad, BlankKeysAreRefusedBeforeAnyRequest) {
  Json row = cloud_row(valid_fields);
  row["ardenoapi"]["secretKey"] = "   ";
  // With the number gone as well, the error is still the one about the keys, so the keys are
  // judged before the number.
  row.erase("docno");
  auto reply = einvoice_status_writeback_api(api.cloud.api, row, {"AK", "   "});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Ardeno API access key and secret key are required");
  row["docno"] = "CS-9";
  auto route = sync(row);
  EXPECT_EQ(route.status, 500);
  EXPECT_EQ(route.body["error"],
            "/sync_einvoice_ardenoacc Ardeno API handler failed: Ardeno API access key and secret key are required");
  EXPECT_EQ(calls(), 0u);
}

// The first document has TA_STATUS "2" beside irbm_status 4, and the TA_ alias wins. Digit text
// becomes a number, and in the text fields 7 becomes "7" and true becomes "true". In the second,
// null gives 0 rather than the 4 beside it, {} gives "" rather than "X", and 1.5 is no whole
// number and gives 0.
TEST(EinvoiceFieldsFromDocument, FirstPresentAliasDecides) {
  struct Case {
    const char* document;
    Json fields;
  } cases[] = {
      {R"({"TA_STATUS": "2", "irbm_status": 4, "TAUUID": " U ", "IRBMLONGID": 7, "irbm_internal_id": true,
          "Submission_Type": "18"})",
       Json{{"irbm_status", 2},
            {"irbm_uuid", "U"},
            {"irbm_longid", "7"},
            {"irbm_internalid", "true"},
            {"submissiontype", 18}}},
      // A present alias decides even when it holds nothing usable.
      {R"({"ta_status": null, "irbm_status": 4, "ta_uuid": {}, "irbm_uuid": "X", "submissiontype": 1.5})",
       Json{
           {"irbm_status", 0}, {"irbm_uuid", ""}, {"irbm_longid", ""}, {"irbm_internalid", ""}, {"submissiontype", 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(einvoice_fields_from_document(Json::parse(c.document)).dump(), c.fields.dump()) << c.document;
  }
}

}  // namespace
}  // namespace vontrel::einvoice
