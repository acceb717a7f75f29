// Stock groups against the real Firebird server: the edit request checks,
// account tests and read-back of a save, and the listing on full and older
// table layouts through POST /st_group.
#include "accounting/master_data/stock_groups.hpp"

#include "accounting/master_data/stock_group_clone.hpp"

#include "accounting/master_data/test_support.hpp"
#include "fake_master_records.hpp"

namespace vontrel::accounting::master_data {
namespace {

// The table also fixes the order of the checks. The code is judged first, so an empty code with
// empty changes reports the code, and a key is judged before its value. A code given as a number
// is refused, not turned into text, and one bad key spoils the whole edit even when the key before
// it is fine.
TEST(StockGroupEdits, RequestsAreCheckedBeforeAnyDatabase) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"code":12,"changes":{"sales":"500-200"}})", "A valid Stock Group Code is required"},
      {R"({"code":" ---- ","changes":{"sales":"500-200"}})", "A valid Stock Group Code is required"},
      {R"({"code":"","changes":{}})", "A valid Stock Group Code is required"},
      {R"({"code":"FOOD","changes":{}})", "No stock group changes supplied"},
      {R"({"code":"FOOD","changes":[]})", "No stock group changes supplied"},
      {R"({"code":"FOOD"})", "No stock group changes supplied"},
      {R"({"code":"FOOD","changes":{"Sales":"500-200"}})", "Stock group field Sales cannot be edited"},
      {R"({"code":"FOOD","changes":{"sales":"500-200","isactive":"1"}})",
       "Stock group field isactive cannot be edited"},
      {R"({"code":"FOOD","changes":{"costingmethod":1}})", "Invalid stock group field costingmethod"},
      {R"({"code":"FOOD","changes":{"sales":null}})", "Invalid stock group field sales"},
      {R"({"code":"FOOD","changes":{"costingmethod":"3"}})", "Invalid costing method"},
      {R"({"code":"FOOD","changes":{"costingmethod":"-1"}})", "Invalid costing method"},
      {R"({"code":"FOOD","changes":{"costingmethod":""}})", "Invalid costing method"},
      {R"({"code":"FOOD","changes":{"costingmethod":"+"}})", "Invalid costing method"},
      {R"({"code":"FOOD","changes":{"costingmethod":"1.5"}})", "Invalid costing method"},
      {R"({"code":"FOOD","changes":{"costingmethod":"99999999999999999999"}})", "Invalid costing method"},
  };
  for (const auto& [request, failure] : refused) {
    // Only the JSON goes in, with no settings or connection, so these cases need no database
    // server.
    auto edit = stock_group_field_edit(Json::parse(request));
    ASSERT_FALSE(edit) << request;
    EXPECT_EQ(edit.error().message, failure) << request;
  }
  // Accepted edits come back normalised. The text " +02 " is trimmed, read as 2 and stored as a
  // number, and "-0" becomes 0. A blank account is kept as an empty string, which is how an edit
  // clears it.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {R"({"code":" FOOD ","changes":{"sales":"  ","costingmethod":" +02 "}})", R"({"sales":"","costingmethod":2})"},
      {R"({"code":"FOOD","changes":{"costingmethod":"-0","description":" Makanan "}})",
       R"({"costingmethod":0,"description":"Makanan"})"},
  };
  for (const auto& [request, changes] : accepted) {
    auto edit = stock_group_field_edit(Json::parse(request));
    ASSERT_TRUE(edit) << request << ": " << edit.error().message;
    EXPECT_EQ(edit->code, "FOOD");
    // Comparing the dumped text checks the key order and the value types too: costingmethod stays
    // ahead of description as in the request, and a method left as the text "2" would fail.
    EXPECT_EQ(edit->changes.dump(), changes);
  }
}

// Gives each test its own ST_GROUP with three rows: FOOD with a costing method, DRINK without one,
// and the inactive OLD. The descriptions sort as Lama, Makanan, Minuman, which differs from the
// order of the codes, so a listing sorted by the wrong column shows up. The clone and route suites
// further down are aliases of this fixture and start from the same rows.
class StockGroups : public test::MasterDataApi {
 protected:
  void SetUp() override {
    MasterDataApi::SetUp();
    // A fatal failure or a skip in the base SetUp ends only that function, so it has to be tested
    // here before the database is used.
    if (HasFatalFailure() || IsSkipped()) return;
    // Firebird lets rows into a new table only after its creation is committed, hence the COMMIT
    // between the CREATE and the INSERTs. LASTMODIFIED is left out of the rows and starts as null,
    // which lets a test tell whether a save has touched a row.
    isql(
        "CREATE TABLE ST_GROUP (CODE VARCHAR(20) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(100), "
        "ISACTIVE BOOLEAN DEFAULT TRUE NOT NULL, COSTINGMETHOD SMALLINT, SALES VARCHAR(10), SALESRETURNED VARCHAR(10), "
        "CASHSALES VARCHAR(10), PURCHASE VARCHAR(10), CASHPURCHASE VARCHAR(10), PURCHASERETURNED VARCHAR(10), "
        "BALANCESTOCK VARCHAR(10), LASTMODIFIED TIMESTAMP); COMMIT; "
        "INSERT INTO ST_GROUP (CODE, DESCRIPTION, COSTINGMETHOD, SALES) VALUES ('FOOD', 'Makanan', 1, '500-100'); "
        "INSERT INTO ST_GROUP (CODE, DESCRIPTION, SALES) VALUES ('DRINK', 'Minuman', '500-200'); "
        "INSERT INTO ST_GROUP (CODE, DESCRIPTION, ISACTIVE) VALUES ('OLD', 'Lama', FALSE); COMMIT;");
  }

  // Reads columns of the FOOD row over a connection of its own, so it sees only what a save has
  // committed. The column list is pasted into the SQL as it stands, which suits the fixed texts
  // the tests pass.
  Row group_row(const std::string& columns) const {
    auto connection = ardenoacc_connect(db->settings());
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a Row.
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return {};
    auto row = connection->query_one(fmt::format("SELECT {} FROM ST_GROUP WHERE CODE='FOOD'", columns));
    EXPECT_TRUE(row && *row) << (row ? "no row" : row.error().message);
    return row && *row ? **row : Row{};
  }
};

TEST_F(StockGroups, AnEditIsWrittenOnlyWhenEveryAccountIsValid) {
  // Each edit holds one account that must be refused. The first pairs it with the valid 500-200
  // and the last with a new description, so a save that wrote the good part before testing the
  // rest would be caught below.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"sales":"500-200","purchase":"310-100"})", "Invalid GL account code 310-100"},
      {R"({"cashsales":"500-900"})", "Invalid GL account code 500-900"},
      {R"({"description":"Baru","balancestock":"NOSUCH"})", "Invalid GL account code NOSUCH"},
  };
  for (const auto& [changes, failure] : refused) {
    auto saved = stock_group_save_apply(db->settings(), Json{{"code", "FOOD"}, {"changes", Json::parse(changes)}});
    ASSERT_FALSE(saved) << changes;
    EXPECT_EQ(saved.error().message, failure);
  }
  // LASTMODIFIED is still null, so no refused edit even stamped the row; comparing the description
  // and sales alone would not show that.
  Row untouched = group_row("DESCRIPTION, SALES, LASTMODIFIED");
  EXPECT_EQ(*untouched[0].value.text(), "Makanan");
  EXPECT_EQ(*untouched[1].value.text(), "500-100");
  EXPECT_TRUE(untouched[2].value.is_null());

  // One save covers the conversions together: the code is trimmed, the method arrives as text, and
  // the purchase account is blank. The blank passes the account test although it names no account.
  auto saved = stock_group_save_apply(
      db->settings(),
      Json::parse(
          R"({"code":" FOOD ","changes":{"sales":"500-200","costingmethod":"2","purchase":" ","description":"Makanan Baru"}})"));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->dump(), R"({"status":"OK"})");
  Row written = group_row("DESCRIPTION, SALES, COSTINGMETHOD, PURCHASE, LASTMODIFIED");
  EXPECT_EQ(*written[0].value.text(), "Makanan Baru");
  EXPECT_EQ(*written[1].value.text(), "500-200");
  // The text "2" from the request is read back as an integer.
  EXPECT_EQ(written[2].value, ColumnValue(std::int64_t{2}));
  // A cleared account is stored as an empty string; a null would give no text to compare.
  EXPECT_EQ(*written[3].value.text(), "");
  EXPECT_NE(written[4].value.timestamp(), nullptr);
}

TEST_F(StockGroups, EditsOfMissingGroupsOrColumnsWriteNothing) {
  // An edit that finds no row is an error and never creates the group.
  auto gone = stock_group_save_apply(db->settings(), Json{{"code", "NONE"}, {"changes", {{"description", "X"}}}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Stock group no longer exists in Ardeno Account");
  // The code matches exactly: another letter case is another group.
  auto cased = stock_group_save_apply(db->settings(), Json{{"code", "food"}, {"changes", {{"description", "X"}}}});
  ASSERT_FALSE(cased);
  EXPECT_EQ(cased.error().message, "Stock group no longer exists in Ardeno Account");

  // With the column gone, an edit that names it must fail as a whole. The description comes first
  // in the same request and would have been valid alone, so the check on the stored row proves
  // that it was not written.
  isql("ALTER TABLE ST_GROUP DROP BALANCESTOCK; COMMIT;");
  auto no_column = stock_group_save_apply(
      db->settings(), Json{{"code", "FOOD"}, {"changes", {{"description", "X"}, {"balancestock", "500-200"}}}});
  ASSERT_FALSE(no_column);
  EXPECT_EQ(no_column.error().message, "Ardeno Account ST_GROUP has no editable BALANCESTOCK column");
  EXPECT_EQ(*group_row("DESCRIPTION")[0].value.text(), "Makanan");

  // An integer LASTMODIFIED takes the seconds since 1970.
  isql("ALTER TABLE ST_GROUP DROP LASTMODIFIED; COMMIT; ALTER TABLE ST_GROUP ADD LASTMODIFIED BIGINT; COMMIT;");
  auto saved = stock_group_save_apply(db->settings(), Json{{"code", "FOOD"}, {"changes", {{"description", "Y"}}}});
  ASSERT_TRUE(saved) << saved.error().message;
  const std::int64_t* seconds = group_row("LASTMODIFIED")[0].value.integer();
  ASSERT_NE(seconds, nullptr);
  // The bound is a moment in November 2023, so a current clock gives more, while a zero or a small
  // placeholder value fails.
  EXPECT_GT(*seconds, 1'700'000'000);
}

TEST_F(StockGroups, TheRouteListsActiveGroupsWithTheColumnsTheTableHas) {
  auto listed = post("/st_group");
  ASSERT_EQ(listed.status, 200) << listed.text;
  Json rows = reply_json(listed);
  // Three groups are stored, but OLD is inactive and stays out.
  ASSERT_EQ(rows.size(), 2u) << listed.text;
  // FOOD comes first because Makanan sorts before Minuman; sorting by code would put DRINK first.
  EXPECT_EQ(rows[0]["CODE"], "FOOD");
  EXPECT_EQ(rows[1]["CODE"], "DRINK");
  // The table has twelve columns, so two of them are not listed. Most of FOOD's accounts are null,
  // and the count of ten shows that null columns keep their keys in the reply.
  EXPECT_EQ(rows[0].size(), 10u) << listed.text;

  // Without ISACTIVE there is nothing to filter on, so OLD returns and leads the list with its
  // description Lama. The same change takes away one listed column and adds another, to show that
  // the reply follows the table as it is now.
  isql("ALTER TABLE ST_GROUP DROP ISACTIVE, DROP BALANCESTOCK, ADD USC_NEXTAUTONO INTEGER; COMMIT;");
  listed = post("/st_group");
  ASSERT_EQ(listed.status, 200) << listed.text;
  rows = reply_json(listed);
  ASSERT_EQ(rows.size(), 3u) << listed.text;
  EXPECT_EQ(rows[0]["CODE"], "OLD");
  EXPECT_FALSE(rows[0].contains("BALANCESTOCK")) << listed.text;
  EXPECT_TRUE(rows[0].contains("USC_NEXTAUTONO")) << listed.text;
}

TEST_F(StockGroups, TheRouteAnswersItsFailures) {
  // An unusable connection mode is the caller's error and gives 400, while the failures to connect
  // or to query below give 500.
  auto bad_mode = server->call("POST", "/st_group", accounting_headers("0"), "{}");
  EXPECT_EQ(bad_mode.status, 400);
  EXPECT_EQ(bad_mode.text, R"({"ok":false,"error":"Unsupported Ardeno Accounting database connection mode."})");

  // Nothing listens on the port, so the connection attempt itself fails. The reply has to name the
  // server and the database path that were tried, with the cause kept apart in "detail".
  const std::string server_ip = fmt::format("127.0.0.1/{}", closed_port());
  auto unreachable = server->call("POST", "/st_group", accounting_headers("2", server_ip), "{}");
  ASSERT_EQ(unreachable.status, 500);
  const Json failure = reply_json(unreachable);
  EXPECT_EQ(failure["error"],
            fmt::format("Fail to load Ardeno Accounting stock groups. [{}:{}]", server_ip, db->path()));
  EXPECT_FALSE(failure["detail"].get<std::string>().empty());

  // Here the connection works and the query fails, which must also end as a 500.
  isql("DROP TABLE ST_GROUP; COMMIT;");
  auto missing = post("/st_group");
  EXPECT_EQ(missing.status, 500) << missing.text;
}

}  // namespace
}  // namespace vontrel::accounting::master_data

namespace vontrel::accounting::master_data {
namespace {

using StockGroupClones = StockGroups;

TEST_F(StockGroupClones, ACloneCopiesTheSourceUnderItsNewCode) {
  // The stored code gets blanks on both sides and the group is made inactive. The clone must still
  // find it by "food", and must not inherit either trait.
  isql("UPDATE ST_GROUP SET CODE=' FOOD ', ISACTIVE=FALSE WHERE CODE='FOOD'; COMMIT;");
  // The new code is trimmed and upper-cased to SNACK. The empty description is taken as given and
  // does not fall back to the source's Makanan.
  auto cloned = stock_group_clone(db->settings(),
                                  Json{{"sourceCode", "food"}, {"code", " snack "}, {"description", ""}});
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_EQ(cloned->dump(), R"({"status":"OK","code":"SNACK","description":""})");
  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection);
  auto row =
      connection->query_one("SELECT DESCRIPTION, COSTINGMETHOD, SALES, ISACTIVE FROM ST_GROUP WHERE CODE='SNACK'");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(*(**row)[0].value.text(), "");
  // The method and the sales account come from the source row, while ISACTIVE below is true
  // although the source is inactive.
  EXPECT_EQ((**row)[1].value, ColumnValue(std::int64_t{1}));
  EXPECT_EQ(*(**row)[2].value.text(), "500-100");
  EXPECT_EQ((**row)[3].value, ColumnValue(true));
}

TEST_F(StockGroupClones, RefusedClonesWriteNothing) {
  // The two codes differ in letter case, so the primary key accepts both, yet trimmed and
  // upper-cased they are the same DUP.
  isql("INSERT INTO ST_GROUP (CODE, DESCRIPTION) VALUES ('dup', 'Dua'); INSERT INTO ST_GROUP (CODE, DESCRIPTION) "
       "VALUES ('DUP ', 'Dua Lagi'); COMMIT;");
  // Codes are compared without regard to letter case, so cloning FOOD from "food" clashes with the
  // source itself and "drink" clashes with DRINK. The last code has 21 characters for a column of
  // 20 and is refused by the size check before the insert.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"code", "NEW"}}, "Source Stock Group is required"},
      {{{"sourceCode", "FOOD"}, {"code", " ---- "}}, "Stock Group Code is required and cannot be ----"},
      {{{"sourceCode", "food"}, {"code", "FOOD"}}, "Stock Group Code already exists"},
      {{{"sourceCode", "FOOD"}, {"code", "drink"}}, "Stock Group Code already exists"},
      {{{"sourceCode", "GONE"}, {"code", "NEW"}}, "Source Stock Group no longer exists; refresh before cloning"},
      {{{"sourceCode", "FOOD"}, {"code", std::string(21, 'N')}},
       "Ardeno Account ST_GROUP.CODE: maximum 20 characters, received 21"},
  };
  for (const auto& [request, failure] : cases) {
    auto cloned = stock_group_clone(db->settings(), request);
    ASSERT_FALSE(cloned) << request.dump();
    EXPECT_EQ(cloned.error().message, failure) << request.dump();
  }
  // Two stored codes match the source: the second copy breaks the key and
  // the first is undone with it.
  auto doubled = stock_group_clone(db->settings(), Json{{"sourceCode", "DUP"}, {"code", "NEW"}});
  ASSERT_FALSE(doubled);
  EXPECT_TRUE(doubled.error().message.starts_with("Could not clone Stock Group: ")) << doubled.error().message;
  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection);
  auto count = connection->query_one("SELECT COUNT(*) FROM ST_GROUP");
  ASSERT_TRUE(count && *count);
  // Three rows from the fixture and the two added above make five, so no refused clone left a row
  // behind.
  EXPECT_EQ((**count)[0].value, ColumnValue(std::int64_t{5}));
}

// Checks the statement text and the verdict on its result as plain functions, without a server.
TEST(StockGroupCloneStatements, TheCopyTakesTheColumnsTheTableHas) {
  TableColumns full{{"CODE", "DESCRIPTION", "COSTINGMETHOD", "SALES", "BALANCESTOCK", "ISACTIVE"}, {}};
  // The numbers are the lengths of the new code and description. Firebird has no VARCHAR(0), so an
  // empty description is cast to VARCHAR(1). The casts are there because a bare parameter in a
  // select list has no type of its own. The placeholders take the code, the description and the
  // source code, in that order.
  auto sql = stock_group_clone_sql(full, 5, 0);
  ASSERT_TRUE(sql);
  EXPECT_EQ(*sql, "INSERT INTO ST_GROUP (CODE,DESCRIPTION,COSTINGMETHOD,SALES,BALANCESTOCK,ISACTIVE) SELECT CAST(? AS "
                  "VARCHAR(5)),CAST(? AS VARCHAR(1)),COSTINGMETHOD,SALES,BALANCESTOCK,TRUE FROM ST_GROUP WHERE "
                  "UPPER(TRIM(CODE))=UPPER(?)");
  // Accounts and ISACTIVE may be absent, as the missing ones in the statement above show, but a
  // table without COSTINGMETHOD is refused.
  TableColumns no_method{{"CODE", "DESCRIPTION"}, {}};
  auto refused = stock_group_clone_sql(no_method, 5, 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Ardeno Account ST_GROUP has no COSTINGMETHOD column");
  // Each entry holds the rows inserted, the rows counted under the new code, and the failure. The
  // inserted number is judged first: 0 or 2 reports the source whatever the count is. Only one
  // inserted and one counted passes.
  const std::vector<std::tuple<std::uint64_t, std::int64_t, std::string>> verifications = {
      {1, 1, ""},
      {1, 2, "Could not verify the new Stock Group in Ardeno Account"},
      {0, 1, "Source Stock Group no longer exists; refresh before cloning"},
      {2, 2, "Source Stock Group no longer exists; refresh before cloning"},
  };
  for (const auto& [inserted, counted, failure] : verifications) {
    auto verified = stock_group_clone_verify(inserted, counted);
    EXPECT_EQ(verified ? "" : verified.error().message, failure) << inserted << " " << counted;
  }
}

}  // namespace
}  // namespace vontrel::accounting::master_data

namespace vontrel::accounting::master_data {
namespace {

using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;
using vontrel::testing::FakeMasterRecords;

// Adds the cloud settings to a request body, which is taken by value so that one change can be
// posted with and without them. The flag is Json, not bool, so that a test can send the text
// "true" and see it treated differently from the boolean.
Json with_cloud(Json body, Json enabled = true) {
  body["ardenoapi"] = {{"enabled", std::move(enabled)},
                       {"accessKey", cloud_api::testing::test_access_key},
                       {"secretKey", cloud_api::testing::test_secret_key}};
  return body;
}

using StockGroupRoutes = StockGroups;

TEST_F(StockGroupRoutes, TheListFromTheCloudApi) {
  // The entries use other key names for the code, description and sales account, one is marked
  // inactive with "N", one has the placeholder code, and one has an active flag that is neither
  // yes nor no.
  cloud.fake.on("GET", "/stgroup", [](const ArdenoApiCall&) {
    return ardeno_json_reply(R"({"data":[{"GROUPCODE":"FOOD","desc":"Makanan","salesaccount":"500-100"},)"
                             R"({"code":"OLD","active":"N"},{"code":"----"},{"code":"DRK","isactive":"maybe"}]})");
  });
  auto listed = post("/st_group", with_cloud(Json::object()));
  ASSERT_EQ(listed.status, 200) << listed.text;
  const Json rows = reply_json(listed);
  // Of four entries, OLD and "----" are dropped. DRK stays, since an unreadable flag counts as
  // active.
  ASSERT_EQ(rows.size(), 2u) << listed.text;
  EXPECT_EQ(rows[0]["code"], "FOOD");
  EXPECT_EQ(rows[0]["sales"], "500-100");
  // The entry carries no costing method, so this is the default, given as text.
  EXPECT_EQ(rows[0]["costingmethod"], "1");
  EXPECT_EQ(rows[1]["code"], "DRK");
  // The endpoints before "/stgroup" were tried first, in order.
  EXPECT_EQ(cloud.fake.calls().size(), 6u);

  // With no route left every endpoint fails, and the error shown starts with the one at
  // /stockgroup/.
  cloud.fake.clear_routes();
  auto failed = post("/st_group", with_cloud(Json::object()));
  EXPECT_EQ(failed.status, 500);
  const Json failure = reply_json(failed);
  EXPECT_EQ(failure["ok"], false);
  EXPECT_TRUE(failure["error"].get<std::string>().starts_with("Fail to load Ardeno API stock groups. /stockgroup/: "))
      << failed.text;
}

TEST_F(StockGroupRoutes, SavesGoToTheCloudOnlyWhenEnabledIsTrue) {
  FakeMasterRecords groups{cloud.fake, "stockgroup"};
  groups.add({{"code", "FOOD"}, {"description", "Makanan"}, {"sales", "500-100"}});
  const Json change = {{"code", "FOOD"}, {"changes", {{"description", " Makanan Awan "}}}};

  auto cloud_saved = post("/save_stock_group", with_cloud(change));
  ASSERT_EQ(cloud_saved.status, 200) << cloud_saved.text;
  EXPECT_EQ(cloud_saved.text, R"({"status":"OK"})");
  EXPECT_EQ(groups.find("FOOD").value()["description"], "Makanan Awan");
  // The database row keeps its old description, so a cloud save does not write to both places.
  EXPECT_EQ(*group_row("DESCRIPTION")[0].value.text(), "Makanan");

  // On the cloud path a refused field gives 400 and the bare message. The direct path below
  // answers 500 with the route's name in front, even for a request that fails validation.
  auto cloud_refused = post("/save_stock_group", with_cloud({{"code", "FOOD"}, {"changes", {{"Sales", "x"}}}}));
  EXPECT_EQ(cloud_refused.status, 400);
  EXPECT_EQ(cloud_refused.text, R"({"status":"error","error_message":"Stock group field Sales cannot be edited"})");

  // The flag is the text "true", not the boolean, so the same change goes to the database although
  // the cloud keys are present.
  auto direct = post("/save_stock_group", with_cloud(change, "true"));
  ASSERT_EQ(direct.status, 200) << direct.text;
  EXPECT_EQ(*group_row("DESCRIPTION")[0].value.text(), "Makanan Awan");

  auto bad_account = post("/save_stock_group", Json{{"code", "FOOD"}, {"changes", {{"sales", "310-100"}}}});
  EXPECT_EQ(bad_account.status, 500);
  EXPECT_EQ(reply_json(bad_account)["error_message"],
            "/save_stock_group direct handler failed: Invalid GL account code 310-100");

  auto no_code = post("/save_stock_group", Json{{"changes", {{"description", "x"}}}});
  EXPECT_EQ(no_code.status, 500);
  EXPECT_EQ(reply_json(no_code)["error_message"],
            "/save_stock_group direct handler failed: A valid Stock Group Code is required");

  // The headers name no connection mode, and the request is refused with 400 before any save is
  // tried.
  http_api::HeaderList no_mode;
  no_mode.add("Content-Type", "application/json");
  auto refused = server->call("POST", "/save_stock_group", no_mode, change.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(reply_json(refused)["error_message"], "Unsupported Ardeno Accounting database connection mode.");
}

TEST_F(StockGroupRoutes, ClonesRunOnTheDatabaseOnly) {
  // The numeric code is deliberate: a clone turns 12 into the text "12", whereas a field edit
  // refuses a numeric code.
  const Json clone = {{"sourceCode", "FOOD"}, {"code", 12}, {"description", " Dua Belas "}};
  auto cloud_refused = post("/clone_stock_group", with_cloud(clone));
  EXPECT_EQ(cloud_refused.status, 501);
  EXPECT_EQ(reply_json(cloud_refused)["error_message"],
            "Clone Stock Group requires a direct Ardeno Account connection; Ardeno API creation is not supported.");
  // The refusal comes before any call goes out to the cloud service.
  EXPECT_TRUE(cloud.fake.calls().empty());

  auto cloned = post("/clone_stock_group", with_cloud(clone, "true"));
  ASSERT_EQ(cloned.status, 200) << cloned.text;
  EXPECT_EQ(cloned.text, R"({"status":"OK","code":"12","description":"Dua Belas"})");

  // Trimmed, the code equals the "12" just created, so the second clone is refused as a duplicate.
  auto again = post("/clone_stock_group", Json{{"sourceCode", "FOOD"}, {"code", " 12 "}});
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(reply_json(again)["error_message"],
            "/clone_stock_group direct handler failed: Stock Group Code already exists");

  auto no_source = post("/clone_stock_group", Json{{"code", "NEW"}});
  EXPECT_EQ(reply_json(no_source)["error_message"],
            "/clone_stock_group direct handler failed: Source Stock Group is required");
}

}  // namespace
}  // namespace vontrel::accounting::master_data
