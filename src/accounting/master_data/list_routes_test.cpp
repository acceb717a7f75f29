// The pick-list routes over the loopback API against the real Firebird
// server: each list on the fixture, the runner's refusals and failures,
// projects from whichever table the database has, and the cloud API
// refusal of the two routes that offer it.
#include "accounting/master_data/list_routes.hpp"

#include <algorithm>

#include "accounting/master_data/test_support.hpp"

namespace vontrel::accounting::master_data {
namespace {

using test::MasterDataApi;

// Rows of a list whose statement has no ORDER BY, in code order.
Json by_code(Json rows) {
  std::sort(rows.begin(), rows.end(),
            [](const Json& a, const Json& b) { return a["CODE"].get<std::string>() < b["CODE"].get<std::string>(); });
  return rows;
}

TEST_F(MasterDataApi, EachListAnswersItsRowsOnTheFixture) {
  struct Case {
    const char* path;
    std::string answer;
    bool database_order = false;  // no ORDER BY: compared in code order
  };
  const std::vector<Case> cases = {
      {"/terms_list",
       R"([{"CODE":"30 Days","DEFAULT_CREDIT_TERM":"C.O.D."},{"CODE":"C.O.D.","DEFAULT_CREDIT_TERM":"C.O.D."}])"},
      {"/gl_acc_list",
       R"([{"CODE":"300-000"},{"CODE":"300-100"},{"CODE":"310-001"},{"CODE":"310-100"},{"CODE":"320-000"},)"
       R"({"CODE":"330-000"},{"CODE":"400-100"},{"CODE":"500-000"},{"CODE":"500-100"},{"CODE":"500-200"},)"
       R"({"CODE":"500-900"},{"CODE":"510-000"}])"},
      {"/st_locations", R"([{"CODE":"----","DESCRIPTION":"Kedai"},{"CODE":"GUDANG","DESCRIPTION":"Gudang Utama"}])"},
      {"/sltax_list",
       R"([{"CODE":"SR-0","DESCRIPTION":"Zero Rated","TAXRATE":"0%","ISDEFAULT":false,"TAXINCLUSIVE":true},)"
       R"({"CODE":"SR-6","DESCRIPTION":"Sales Tax 6%","TAXRATE":"6%","ISDEFAULT":true,"TAXINCLUSIVE":false},)"
       R"({"CODE":"SV-8","DESCRIPTION":"Service Tax 8%","TAXRATE":"8%","ISDEFAULT":false,"TAXINCLUSIVE":false}])",
       true},
      {"/st_group_acclist",
       R"([{"CODE":"500-100","DESCRIPTION":"Sales - Food"},{"CODE":"500-200","DESCRIPTION":"Sales - Drinks"}])"},
      {"/st_projects", R"([{"CODE":"----","DESCRIPTION":"Umum"},{"CODE":"KL-2024","DESCRIPTION":"Cawangan KL"}])"},
  };
  for (const Case& c : cases) {
    auto reply = post(c.path);
    EXPECT_EQ(reply.status, 200) << c.path << ": " << reply.text;
    EXPECT_EQ(http_api::test::header_of(reply, "content-type"), "application/json") << c.path;
    const std::string answer = c.database_order ? by_code(reply_json(reply)).dump() : reply.text;
    EXPECT_EQ(answer, c.answer) << c.path;
  }

  // The one list that carries its count; its statement has no ORDER BY.
  auto reply = post("/payment_account_list");
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json payments = reply_json(reply);
  ASSERT_TRUE(payments.is_object()) << reply.text;
  EXPECT_EQ(payments.begin().key(), "rows");
  EXPECT_EQ(payments["count"], 2);
  EXPECT_EQ(by_code(payments["rows"]).dump(),
            R"([{"CODE":"310-100","DESCRIPTION":"Maybank Current"},{"CODE":"320-000","DESCRIPTION":"Cash In Hand"}])");
}

TEST_F(MasterDataApi, EmptyListsAndAMissingRegistryValue) {
  isql("UPDATE GL_ACC SET ACCTYPE = 'XX'; DELETE FROM SY_REGISTRY WHERE RNAME = 'DefaultCustomerCreditTerm'; "
       "DELETE FROM ST_LOCATION; COMMIT;");
  EXPECT_EQ(post("/payment_account_list").text, R"({"rows":[],"count":0})");
  EXPECT_EQ(post("/st_locations").text, "[]");
  EXPECT_EQ(post("/terms_list").text,
            R"([{"CODE":"30 Days","DEFAULT_CREDIT_TERM":null},{"CODE":"C.O.D.","DEFAULT_CREDIT_TERM":null}])");
}

TEST_F(MasterDataApi, HeadersThatGiveNoConnectionAreRefusedBeforeAnyDatabaseWork) {
  for (const char* path : {"/terms_list", "/payment_account_list", "/sltax_list", "/st_group_acclist", "/st_projects"}) {
    auto reply = server->call("POST", path, accounting_headers("4"), "{}");
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.text, R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})")
        << path;
    reply = server->call("POST", path, accounting_headers("2", "127.0.0.1/3050", " "), "{}");
    EXPECT_EQ(reply.status, 500) << path;
    EXPECT_TRUE(reply_json(reply)["error_message"].get<std::string>().starts_with("Database File name is empty."))
        << path << ": " << reply.text;
  }
}

TEST_F(MasterDataApi, AFailureOnEveryConnectionStringNamesThePrimaryAndEachAttempt) {
  // A drive path on another server gives an alternate on this computer; here
  // neither can be opened.
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  auto reply = server->call("POST", "/gl_acc_list", accounting_headers("2", server_ip, "C:\\ACC\\ACC-0001.FDB"), "{}");
  ASSERT_EQ(reply.status, 500) << reply.text;
  const Json body = reply_json(reply);
  ASSERT_TRUE(body.is_object()) << reply.text;
  EXPECT_EQ(body.begin().key(), "status");
  EXPECT_EQ(body["status"], "error");
  EXPECT_EQ(body["error_message"], fmt::format("gl_acc_list failed. [{}:C:/ACC/ACC-0001.FDB]", server_ip));
  const std::string detail = body["detail"].get<std::string>();
  EXPECT_TRUE(detail.starts_with("gl_acc_list: ")) << detail;
  EXPECT_NE(detail.find(fmt::format("[{}:C:/ACC/ACC-0001.FDB] | ", server_ip)), std::string::npos) << detail;
  EXPECT_TRUE(detail.ends_with("[C:/ACC/ACC-0001.FDB]")) << detail;
  EXPECT_EQ(detail.find(login.password), std::string::npos) << detail;
}

TEST_F(MasterDataApi, AClosedPrimaryFallsBackToAWorkingAlternate) {
  auto reply = master_data_answer(closed_primary_with_working_alternate(), st_locations_query);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"([{"CODE":"----","DESCRIPTION":"Kedai"},{"CODE":"GUDANG","DESCRIPTION":"Gudang Utama"}])");
  reply = st_projects_answer(closed_primary_with_working_alternate());
  EXPECT_EQ(reply.body, R"([{"CODE":"----","DESCRIPTION":"Umum"},{"CODE":"KL-2024","DESCRIPTION":"Cawangan KL"}])");
}

TEST_F(MasterDataApi, ProjectsComeFromJmProjectOnlyWhereProjectIsAbsent) {
  // PROJECT without its ISACTIVE column counts as absent, as does no table.
  isql(
      "CREATE TABLE JM_PROJECT (CODE VARCHAR(20) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(80), ISACTIVE BOOLEAN); "
      "COMMIT; INSERT INTO JM_PROJECT VALUES ('JM-01', 'Projek Lama', TRUE); "
      "INSERT INTO JM_PROJECT VALUES ('JM-02', 'Projek Tamat', FALSE); "
      "ALTER TABLE PROJECT DROP ISACTIVE; COMMIT;");
  auto reply = post("/st_projects");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, R"([{"CODE":"JM-01","DESCRIPTION":"Projek Lama"}])");

  isql("DROP TABLE PROJECT; COMMIT;");
  EXPECT_EQ(post("/st_projects").text, R"([{"CODE":"JM-01","DESCRIPTION":"Projek Lama"}])");

  isql("DROP TABLE JM_PROJECT; COMMIT;");
  reply = post("/st_projects");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, "[]");
}

TEST_F(MasterDataApi, AProjectReadThatFailsIsAFailureNotAnEmptyList) {
  // PROJECT is there but cannot be read; JM_PROJECT beside it must not
  // stand in for it, and an unreachable server is no empty list either.
  isql(
      "CREATE TABLE JM_PROJECT (CODE VARCHAR(20) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(80), ISACTIVE BOOLEAN); "
      "COMMIT; INSERT INTO JM_PROJECT VALUES ('JM-01', 'Projek Lama', TRUE); "
      "ALTER TABLE PROJECT DROP DESCRIPTION; COMMIT; "
      "ALTER TABLE PROJECT ADD DESCRIPTION COMPUTED BY (CAST(CAST(1 AS INTEGER) / 0 AS VARCHAR(20))); COMMIT;");
  auto reply = post("/st_projects");
  ASSERT_EQ(reply.status, 500) << reply.text;
  Json body = reply_json(reply);
  EXPECT_EQ(body["error_message"], fmt::format("st_projects failed. [127.0.0.1/3050:{}]", db->path()));
  EXPECT_NE(body["detail"].get<std::string>().find("divide by zero"), std::string::npos) << reply.text;

  reply = server->call("POST", "/st_projects", accounting_headers("2", fmt::format("127.0.0.1/{}", closed_port())),
                       "{}");
  EXPECT_EQ(reply.status, 500) << reply.text;
  EXPECT_TRUE(reply_json(reply)["detail"].get<std::string>().starts_with("st_projects: ")) << reply.text;
}

TEST_F(MasterDataApi, ACloudRequestIsRefusedWithoutTouchingTheDatabase) {
  const std::string tax_refusal =
      R"({"ok":false,"error":"Fail to load Ardeno API tax list. Ardeno API is not available in this version of )"
      R"(Vontrel. Use a direct Ardeno Account connection."})";
  const std::string account_refusal =
      R"({"status":"error","error_message":"Ardeno API is not available in this version of Vontrel. Use a direct )"
      R"(Ardeno Account connection."})";
  struct Case {
    const char* path;
    std::string body;
    std::uint16_t status;
    std::string answer;  // empty: the database's rows
  };
  const std::vector<Case> cases = {
      {"/sltax_list", R"({"ardenoapi":{"enabled":true,"accessKey":"a","secretKey":"s"}})", 500, tax_refusal},
      {"/sltax_list", R"({"ardenoapi":{"enabled":"yes"}})", 500, tax_refusal},
      {"/sltax_list", R"({"ardenoapi":{"enabled":" 1 "}})", 500, tax_refusal},
      {"/sltax_list", R"({"ardenoapi":{"enabled":false,"accessKey":"a"}})", 200, ""},
      {"/sltax_list", R"({"ardenoapi":{"enabled":0}})", 200, ""},
      {"/sltax_list", R"({"ardenoapi":{"ENABLED":true}})", 200, ""},
      {"/sltax_list", R"({"ardenoapi":{}})", 200, ""},
      {"/sltax_list", "{}", 200, ""},
      {"/st_group_acclist", R"({"ardenoapi":{"enabled":1}})", 502, account_refusal},
      {"/st_group_acclist", R"({"ardenoapi":{"enabled":"no"}})", 200, ""},
      {"/st_group_acclist", "", 200, ""},
      {"/st_group_acclist", "not json", 200, ""},
  };
  for (const Case& c : cases) {
    // A cloud request needs no connection headers: a bad mode must not show.
    const std::string mode = c.answer.empty() ? "2" : "4";
    auto reply = server->call("POST", c.path, accounting_headers(mode), c.body);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body << ": " << reply.text;
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.text, c.answer) << c.path << " " << c.body;
    } else {
      EXPECT_TRUE(reply_json(reply).is_array()) << c.path << " " << c.body << ": " << reply.text;
    }
  }
  // The tax list requires a JSON body; the server refuses one that is not.
  auto reply = server->call("POST", "/sltax_list", accounting_headers(), "not json");
  EXPECT_EQ(reply.status, 400) << reply.text;
}

}  // namespace
}  // namespace vontrel::accounting::master_data
