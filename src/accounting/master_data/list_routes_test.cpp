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
  // Needs a text CODE in each row: the const operator[] must not meet a missing key, and
  // get<std::string>() throws on null. The comparison is byte by byte, which puts SR-0 before SR-6
  // and both before SV-8. The rows come in by value, so the caller's array keeps the order the
  // server sent.
  std::sort(rows.begin(), rows.end(),
            [](const Json& a, const Json& b) { return a["CODE"].get<std::string>() < b["CODE"].get<std::string>(); });
  return rows;
}

// Seven lists are covered: six in the table of cases and the payment accounts below it, because
// their reply is an object rather than a bare array. Comparing text instead of parsed values makes
// key order, spacing and value types part of what is checked.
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
    // Only the flagged case is parsed, sorted and dumped again. That loses the row order but not
    // the key order, since Json keeps insertion order: TAXRATE still stands before ISDEFAULT in
    // the dumped text, as the expected string has it.
    const std::string answer = c.database_order ? by_code(reply_json(reply)).dump() : reply.text;
    EXPECT_EQ(answer, c.answer) << c.path;
  }

  // The one list that carries its count; its statement has no ORDER BY.
  auto reply = post("/payment_account_list");
  // Stops the test here on a failure status, so that an error body is not read as a list below.
  ASSERT_EQ(reply.status, 200) << reply.text;
  const Json payments = reply_json(reply);
  ASSERT_TRUE(payments.is_object()) << reply.text;
  // An object with sorted keys would begin with "count"; finding "rows" first shows that the reply
  // keeps the order in which it was built.
  EXPECT_EQ(payments.begin().key(), "rows");
  EXPECT_EQ(payments["count"], 2);
  EXPECT_EQ(by_code(payments["rows"]).dump(),
            R"([{"CODE":"310-100","DESCRIPTION":"Maybank Current"},{"CODE":"320-000","DESCRIPTION":"Cash In Hand"}])");
}

TEST_F(MasterDataApi, EmptyListsAndAMissingRegistryValue) {
  // The COMMIT matters because the server reads through its own connection and would not see
  // uncommitted changes. Account type XX leaves no row that the payment account statement selects,
  // while the terms themselves stay untouched and only their default is removed.
  isql("UPDATE GL_ACC SET ACCTYPE = 'XX'; DELETE FROM SY_REGISTRY WHERE RNAME = 'DefaultCustomerCreditTerm'; "
       "DELETE FROM ST_LOCATION; COMMIT;");
  // An empty result keeps the shape of its list: the payment accounts still answer an object with
  // a zero count, the locations a bare array.
  EXPECT_EQ(post("/payment_account_list").text, R"({"rows":[],"count":0})");
  EXPECT_EQ(post("/st_locations").text, "[]");
  // The registry value is repeated on each term. Without it both terms must still be listed, with
  // null as their default, so a missing setting may not filter rows out.
  EXPECT_EQ(post("/terms_list").text,
            R"([{"CODE":"30 Days","DEFAULT_CREDIT_TERM":null},{"CODE":"C.O.D.","DEFAULT_CREDIT_TERM":null}])");
}

TEST_F(MasterDataApi, HeadersThatGiveNoConnectionAreRefusedBeforeAnyDatabaseWork) {
  for (const char* path :
       {"/terms_list", "/payment_account_list", "/sltax_list", "/st_group_acclist", "/st_projects"}) {
    // The two refusals differ in status. Mode 4 is rejected as a request error with 400, while
    // mode 2 with a blank file name gives 500. The blank is a single space, so a name of white
    // space alone has to count as empty.
    auto reply = server->call("POST", path, accounting_headers("4"), "{}");
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.text,
              R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})")
        << path;
    reply = server->call("POST", path, accounting_headers("2", testing::firebird_test_server(), " "), "{}");
    EXPECT_EQ(reply.status, 500) << path;
    EXPECT_TRUE(reply_json(reply)["error_message"].get<std::string>().starts_with("Database File name is empty."))
        << path << ": " << reply.text;
  }
}

TEST_F(MasterDataApi, AFailureOnEveryConnectionStringNamesThePrimaryAndEachAttempt) {
  // A drive path on another server gives an alternate on this computer; here
  // neither can be opened.
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  // The backslashes of the header value come back as forward slashes in the expected texts. The
  // primary is the server followed by the path, and the alternate is the path alone.
  auto reply = server->call("POST", "/gl_acc_list", accounting_headers("2", server_ip, "C:\\ACC\\ACC-0001.FDB"), "{}");
  ASSERT_EQ(reply.status, 500) << reply.text;
  const Json body = reply_json(reply);
  ASSERT_TRUE(body.is_object()) << reply.text;
  EXPECT_EQ(body.begin().key(), "status");
  EXPECT_EQ(body["status"], "error");
  // The short message names the primary connection only; the attempts are told apart in the
  // detail.
  EXPECT_EQ(body["error_message"], fmt::format("gl_acc_list failed. [{}:C:/ACC/ACC-0001.FDB]", server_ip));
  const std::string detail = body["detail"].get<std::string>();
  EXPECT_TRUE(detail.starts_with("gl_acc_list: ")) << detail;
  // The detail joins the attempts with " | ". The primary's bracket directly before that
  // separator, and the bare path at the very end, show that both were tried and in this order.
  EXPECT_NE(detail.find(fmt::format("[{}:C:/ACC/ACC-0001.FDB] | ", server_ip)), std::string::npos) << detail;
  EXPECT_TRUE(detail.ends_with("[C:/ACC/ACC-0001.FDB]")) << detail;
  // The detail carries text from the database client to the caller, so the login's password must
  // not appear in it.
  EXPECT_EQ(detail.find(login.password), std::string::npos) << detail;
}

TEST_F(MasterDataApi, AClosedPrimaryFallsBackToAWorkingAlternate) {
  // These two functions take settings instead of headers, which lets the test hand them a dead
  // primary beside a live alternate. The expected rows are those of the fixture, so a fallback
  // that answered an empty list would fail here.
  auto reply = master_data_answer(closed_primary_with_working_alternate(), st_locations_query);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"([{"CODE":"----","DESCRIPTION":"Kedai"},{"CODE":"GUDANG","DESCRIPTION":"Gudang Utama"}])");
  reply = st_projects_answer(closed_primary_with_working_alternate());
  EXPECT_EQ(reply.body, R"([{"CODE":"----","DESCRIPTION":"Umum"},{"CODE":"KL-2024","DESCRIPTION":"Cawangan KL"}])");
}

// Takes the tables away step by step: first a needed column of PROJECT, then PROJECT itself, then
// JM_PROJECT. The COMMIT between CREATE TABLE and INSERT is needed because Firebird makes a new
// table usable only once its definition is committed.
TEST_F(MasterDataApi, ProjectsComeFromJmProjectOnlyWhereProjectIsAbsent) {
  // PROJECT without its ISACTIVE column counts as absent, as does no table.
  isql("CREATE TABLE JM_PROJECT (CODE VARCHAR(20) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(80), ISACTIVE BOOLEAN); "
       "COMMIT; INSERT INTO JM_PROJECT VALUES ('JM-01', 'Projek Lama', TRUE); "
       "INSERT INTO JM_PROJECT VALUES ('JM-02', 'Projek Tamat', FALSE); "
       "ALTER TABLE PROJECT DROP ISACTIVE; COMMIT;");
  auto reply = post("/st_projects");
  EXPECT_EQ(reply.status, 200);
  // JM-02 has ISACTIVE false and is left out, so the second table is filtered in the same way as
  // the first.
  EXPECT_EQ(reply.text, R"([{"CODE":"JM-01","DESCRIPTION":"Projek Lama"}])");

  isql("DROP TABLE PROJECT; COMMIT;");
  EXPECT_EQ(post("/st_projects").text, R"([{"CODE":"JM-01","DESCRIPTION":"Projek Lama"}])");

  // With neither table left the answer is still a success with an empty list, because a database
  // without projects is a normal case.
  isql("DROP TABLE JM_PROJECT; COMMIT;");
  reply = post("/st_projects");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, "[]");
}

TEST_F(MasterDataApi, AProjectReadThatFailsIsAFailureNotAnEmptyList) {
  // PROJECT is there but cannot be read; JM_PROJECT beside it must not
  // stand in for it, and an unreachable server is no empty list either.
  isql("CREATE TABLE JM_PROJECT (CODE VARCHAR(20) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(80), ISACTIVE BOOLEAN); "
       "COMMIT; INSERT INTO JM_PROJECT VALUES ('JM-01', 'Projek Lama', TRUE); "
       "ALTER TABLE PROJECT DROP DESCRIPTION; COMMIT; "
       "ALTER TABLE PROJECT ADD DESCRIPTION COMPUTED BY (CAST(CAST(1 AS INTEGER) / 0 AS VARCHAR(20))); COMMIT;");
  // The computed DESCRIPTION is listed in the catalogue like any other column, so nothing counts
  // as absent. The statement fails only when the division is evaluated, and that failure has to
  // reach the caller although JM_PROJECT holds a readable row.
  auto reply = post("/st_projects");
  ASSERT_EQ(reply.status, 500) << reply.text;
  Json body = reply_json(reply);
  EXPECT_EQ(body["error_message"],
            fmt::format("st_projects failed. [{}]", testing::firebird_test_database_string(db->path())));
  EXPECT_NE(body["detail"].get<std::string>().find("divide by zero"), std::string::npos) << reply.text;

  // Here the connection itself fails, before any catalogue can be asked. Only the label at the
  // start of the detail is compared, since the rest is the client library's wording.
  reply = server->call("POST", "/st_projects", accounting_headers("2", fmt::format("127.0.0.1/{}", closed_port())),
                       "{}");
  EXPECT_EQ(reply.status, 500) << reply.text;
  EXPECT_TRUE(reply_json(reply)["detail"].get<std::string>().starts_with("st_projects: ")) << reply.text;
}

TEST_F(MasterDataApi, CloudCredentialsChooseTheCloudApi) {
  // The fake holds no list: an empty one from the cloud tells it from the database's rows.
  for (const char* path : {"/tax/", "/account/"})
    cloud.fake.on("GET", path, [](const auto&) { return vontrel::testing::ardeno_json_reply("[]"); });
  // A fragment without braces, spliced into the bodies below after the "enabled" member.
  const std::string keys = std::string(R"("accessKey":")") + cloud_api::testing::test_access_key +
                           R"(","secretKey":")" + cloud_api::testing::test_secret_key + R"(")";
  struct Case {
    const char* path;
    std::string body;
    // Decides both the headers that are sent and whether the reply must be empty.
    bool cloud;
  };
  // True, 1, "yes" and " 1 " all choose the cloud, so numbers and padded text count. False, 0,
  // "no", a missing flag and the key ENABLED in upper case choose the database. An access key
  // beside a false flag changes nothing.
  const std::vector<Case> cases = {
      {"/sltax_list", R"({"ardenoapi":{"enabled":true,)" + keys + "}}", true},
      {"/sltax_list", R"({"ardenoapi":{"enabled":"yes",)" + keys + "}}", true},
      {"/sltax_list", R"({"ardenoapi":{"enabled":" 1 ",)" + keys + "}}", true},
      {"/sltax_list", R"({"ardenoapi":{"enabled":false,"accessKey":"a"}})", false},
      {"/sltax_list", R"({"ardenoapi":{"enabled":0}})", false},
      {"/sltax_list", R"({"ardenoapi":{"ENABLED":true}})", false},
      {"/sltax_list", R"({"ardenoapi":{}})", false},
      {"/sltax_list", "{}", false},
      {"/st_group_acclist", R"({"ardenoapi":{"enabled":1,)" + keys + "}}", true},
      {"/st_group_acclist", R"({"ardenoapi":{"enabled":"no"}})", false},
      {"/st_group_acclist", "", false},
      {"/st_group_acclist", "not json", false},
  };
  for (const Case& c : cases) {
    // A cloud request needs no connection headers: a bad mode must not show.
    auto reply = server->call("POST", c.path, accounting_headers(c.cloud ? "4" : "2"), c.body);
    EXPECT_EQ(reply.status, 200) << c.path << " " << c.body << ": " << reply.text;
    const Json rows = reply_json(reply);
    ASSERT_TRUE(rows.is_array()) << c.path << " " << c.body << ": " << reply.text;
    // Works as a two-way check: the cloud gives no rows and the fixture gives some, so a request
    // sent to the wrong back end fails in either direction.
    EXPECT_EQ(rows.empty(), c.cloud) << c.path << " " << c.body << ": " << reply.text;
  }
  // The tax list requires a JSON body; the server refuses one that is not.
  auto reply = server->call("POST", "/sltax_list", accounting_headers(), "not json");
  EXPECT_EQ(reply.status, 400) << reply.text;
}

TEST_F(MasterDataApi, CloudListsAreReshaped) {
  // Key names match in any letter case and have alternatives: ST takes its code from taxcode, its
  // description from name and its rate from rate. The rate keeps its type, number 10 or text "8".
  // PT, with taxtype 1, and the row without a code do not reach the answer.
  cloud.fake.on("GET", "/tax/", [](const auto&) {
    return vontrel::testing::ardeno_json_reply(R"({"data":[
      {"Code":"SR","Description":"Sales tax","TaxRate":10,"TaxType":"1074921473","default":"yes"},
      {"code":"PT","taxtype":1,"taxrate":6},
      {"taxcode":"ST","name":"Service","rate":"8","inclusive":1},
      {"description":"no code"}]})");
  });
  // This reply is a bare array while the tax reply wraps its rows in "data"; both forms must be
  // read. Parent 7 counts as number or text. X1 with parent -1, X2 with no parent and X3 with a
  // specialacctype are left out.
  cloud.fake.on("GET", "/account/", [](const auto&) {
    return vontrel::testing::ardeno_json_reply(R"([
      {"code":"B100","description":"b","parent":"7"},
      {"code":"a200","description":"a","parent":7},
      {"code":"X1","parent":-1},
      {"code":"X2"},
      {"code":"X3","parent":7,"specialacctype":"DR"},
      {"code":"A300","description":"c","parent":7}])");
  });
  const std::string ardenoapi = std::string(R"({"ardenoapi":{"enabled":true,"accessKey":")") +
                                cloud_api::testing::test_access_key + R"(","secretKey":")" +
                                cloud_api::testing::test_secret_key + R"("}})";
  // Cloud rows carry lower-case keys, unlike the upper-case ones of the database lists.
  auto taxes = post("/sltax_list", ardenoapi);
  EXPECT_EQ(taxes.status, 200);
  EXPECT_EQ(taxes.text,
            R"([{"code":"SR","description":"Sales tax","taxrate":10,"isdefault":true,"taxinclusive":false},)"
            R"({"code":"ST","description":"Service","taxrate":"8","isdefault":false,"taxinclusive":true}])");
  auto accounts = post("/st_group_acclist", ardenoapi);
  EXPECT_EQ(accounts.status, 200);
  // The order is by bytes, with upper case first: A300, B100, a200. An order that ignored letter
  // case would put a200 in front.
  EXPECT_EQ(
      accounts.text,
      R"([{"code":"A300","description":"c"},{"code":"B100","description":"b"},{"code":"a200","description":"a"}])");

  // Refused keys: each list answers its own failure shape.
  const std::string wrong = R"({"ardenoapi":{"enabled":true,"accessKey":"nobody","secretKey":"x"}})";
  // The same 403 from the cloud becomes 500 with "ok" and "error" for taxes, but 502 with "status"
  // and "error_message" for accounts. The comparison ends at the scheme, so the host may vary.
  auto tax_failure = post("/sltax_list", wrong);
  EXPECT_EQ(tax_failure.status, 500);
  EXPECT_TRUE(tax_failure.text.starts_with(
      R"({"ok":false,"error":"Fail to load Ardeno API tax list. /tax/: Ardeno API HTTP 403 from https://)"))
      << tax_failure.text;
  auto account_failure = post("/st_group_acclist", wrong);
  EXPECT_EQ(account_failure.status, 502);
  EXPECT_TRUE(account_failure.text.starts_with(
      R"({"status":"error","error_message":"/account/: Ardeno API HTTP 403 from https://)"))
      << account_failure.text;
}

}  // namespace
}  // namespace vontrel::accounting::master_data
