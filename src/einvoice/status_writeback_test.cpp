/*
 * Runs the status write-back against a Firebird database and a fake cloud service, and checks the
 * members it adds to a reply that already exists. einvoice_status_writeback handles one row, while
 * einvoice_status_check works through a list and sums it up in a flag, a count and an error text.
 * The row picks the road: an enabled "ardenoapi" member leads to the cloud, otherwise the request
 * headers name the database. The two functions judge some outcomes differently, which the cases
 * below set side by side.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "einvoice/status_test_support.hpp"
#include "einvoice/status_writeback.hpp"

namespace vontrel::einvoice {
namespace {

using status_testing::StatusApi;
using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;

// A row for the database road, as it has no "ardenoapi" member. The "kept" cases below build their
// rows by hand because they must go without forceUpdate.
Json db_row(std::string docno, std::int64_t status, std::string uuid) {
  return Json{{"docno", std::move(docno)},
              {"irbm_status", status},
              {"irbm_uuid", std::move(uuid)},
              {"submissiontype", 17},
              {"forceUpdate", true}};
}

class StatusWriteback : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    api = status_testing::status_api(status_testing::einvoice_fixtures);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `api`
    // without a null check.
    ASSERT_TRUE(api);
  }
  StatusWritebackServices services() const { return {api->cloud.api, api->login}; }
  std::unique_ptr<StatusApi> api;
};

// The UUID of the second row has 51 characters where the column takes 50, so that row fails
// between two good ones. The count still reaches 2, but one failure is enough to make the flag
// false, and the error names the row it belongs to.
TEST_F(StatusWriteback, CheckJudgesEveryRowAndKeepsGoingAfterAFailure) {
  Json reply = {{"ok", true}, {"uuid", "kept as it is"}};
  einvoice_status_check(
      services(), api->db_headers(),
      {db_row("CS-01040", 1, "U-1"), db_row("CS-01043", 1, std::string(51, 'u')), db_row("CN-0001", 2, "U-3")}, reply);
  EXPECT_EQ(
      reply.dump(),
      (Json{{"ok", true},
            {"uuid", "kept as it is"},
            {"ardenoaccUpdate", false},
            {"ardenoaccUpdateCount", 2},
            {"ardenoaccUpdateError", "CS-01043: Ardeno Account SL_CS.TA_UUID: maximum 50 characters, received 51"}})
          .dump());
  // The row after the failure really reached the database.
  EXPECT_EQ(api->rows("SELECT TA_UUID FROM SL_CN WHERE DOCNO='CN-0001'"),
            (accounting::JsonRows{Json{{"TA_UUID", "U-3"}}}));
}

// An empty list is reported as not updated, with no error. A missing document is an error here,
// although the single-row function answers ardenoaccUpdate true for it. A row without a number
// leaves the part before the colon empty.
TEST_F(StatusWriteback, CheckMessagesByCase) {
  struct Case {
    const char* name;
    std::vector<Json> rows;
    Json summary;
  } cases[] = {
      {"empty list", {}, Json{{"ardenoaccUpdate", false}, {"ardenoaccUpdateCount", 0}}},
      {"written", {db_row("CS-01040", 1, "U-1")}, Json{{"ardenoaccUpdate", true}, {"ardenoaccUpdateCount", 1}}},
      {"missing",
       {db_row("NOPE", 1, "U")},
       Json{{"ardenoaccUpdate", false},
            {"ardenoaccUpdateCount", 0},
            {"ardenoaccUpdateError", "NOPE: document not found in Ardeno-ACC"}}},
      {"kept on the database road reads as written",
       {Json{{"docno", "CS-V2"}, {"irbm_status", 1}, {"irbm_uuid", "U-V2"}}},
       Json{{"ardenoaccUpdate", true}, {"ardenoaccUpdateCount", 1}}},
      {"no number",
       {Json{{"irbm_status", 1}}},
       Json{{"ardenoaccUpdate", false}, {"ardenoaccUpdateCount", 0}, {"ardenoaccUpdateError", ": Missing docno"}}},
  };
  for (const Case& c : cases) {
    Json reply = Json::object();
    einvoice_status_check(services(), api->db_headers(), c.rows, reply);
    EXPECT_EQ(reply.dump(), c.summary.dump()) << c.name;
  }
}

TEST_F(StatusWriteback, RoadsAndTheirMembers) {
  // Status 4 here is ahead of the rows' status 1, so the cloud road keeps the document as it is.
  api->cloud.fake.on("GET", "/cashsales/*", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"([{"dockey": 3, "docno": "CS-01040", "ta_status": 4, "ta_uuid": "U-C"}])");
  });
  // The text "yes" turns the cloud switch on just as true does.
  const Json cloud = {{"enabled", "yes"},
                      {"accessKey", accounting::cloud_api::testing::test_access_key},
                      {"secretKey", accounting::cloud_api::testing::test_secret_key}};
  // Connection mode 4 is not supported. The reply then gains the error alone, with no
  // ardenoaccUpdate member, and its "ok" stays true.
  http_api::HeaderList bad_mode;
  bad_mode.add("x-ardenoacc-db-in", "4");
  struct Case {
    const char* name;
    Json row;
    http_api::HeaderList headers;
    Json added;
  } cases[] = {
      {"database road, written", db_row("CS-01040", 1, "U-1"), api->db_headers(),
       Json{{"ardenoaccUpdate", true}, {"ardenoaccUpdateTable", "SL_CS"}}},
      {"database road, missing", db_row("NOPE", 1, "U"), api->db_headers(),
       Json{{"ardenoaccUpdate", true}, {"ardenoaccUpdateMissing", true}}},
      {"database road, kept: no localUpdate", Json{{"docno", "CS-V2"}, {"irbm_status", 1}, {"irbm_uuid", "U-V2"}},
       api->db_headers(), Json{{"ardenoaccUpdate", true}, {"ardenoaccUpdateTable", "SL_CS"}}},
      {"unsupported connection mode", db_row("CS-01040", 1, "U-1"), bad_mode,
       Json{{"ardenoaccUpdateError", "Unsupported Ardeno Accounting database connection mode."}}},
      {"disabled cloud switch takes the database road",
       [&] {
         Json row = db_row("CS-01043", 1, "U-2");
         row["ardenoapi"] = cloud;
         row["ardenoapi"]["enabled"] = false;
         return row;
       }(),
       api->db_headers(), Json{{"ardenoaccUpdate", true}, {"ardenoaccUpdateTable", "SL_CS"}}},
      {"cloud road, kept: localUpdate",
       [&] {
         Json row = Json{{"docno", "CS-01040"}, {"irbm_status", 1}, {"irbm_uuid", "U-C"}};
         row["ardenoapi"] = cloud;
         return row;
       }(),
       api->db_headers(),
       Json{{"ardenoaccUpdate", true},
            {"ardenoaccUpdateMethod", "ardenoapi"},
            {"ardenoaccUpdateTable", "SL_CS"},
            {"localUpdate",
             {{"irbm_status", 4},
              {"irbm_uuid", "U-C"},
              {"irbm_longid", ""},
              {"irbm_internalid", ""},
              {"submissiontype", 0}}}}},
  };
  for (const Case& c : cases) {
    Json reply = {{"ok", true}};
    // The reply starts with a member of its own, and the expected value is that same start plus
    // the added members, so a lost or changed "ok" would show.
    einvoice_status_writeback(services(), c.headers, c.row, reply);
    Json expected = {{"ok", true}};
    expected.update(c.added);
    EXPECT_EQ(reply.dump(), expected.dump()) << c.name;
  }
  Json reply = Json::object();
  Json kept = Json{{"docno", "CS-01040"}, {"irbm_status", 1}, {"irbm_uuid", "U-C"}, {"ardenoapi", cloud}};
  // In a list, a document the cloud keeps with another status counts as an error, while a row kept
  // on the database road reads as written.
  einvoice_status_check(services(), api->db_headers(), {kept}, reply);
  EXPECT_EQ(reply["ardenoaccUpdateError"], "CS-01040: Ardeno-ACC retained a different e-invoice status");
}

}  // namespace
}  // namespace vontrel::einvoice
