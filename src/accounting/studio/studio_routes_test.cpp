/*
 * Drives the studio routes over HTTP against real Firebird databases and compares whole JSON
 * replies. The fixture creates a registry database and a shop database, registers the shop under a
 * product ID, adds the routes to a router and starts a test server with it. Tests prepare tables
 * in the shop database with isql() and send requests with post(), which also checks the status.
 * Since each request reaches the database over its own connection, scripts must commit before a
 * request can see their work.
 */
#include "accounting/studio/studio_routes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::accounting::studio {
namespace {

using testing::FirebirdTestDatabase;

// The studio routes on a loopback server. Requests name their database
// through the studio server's registry (product "SHOP-1"), as the studio
// does for a shop's database.
class StudioApi : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto server = FirebirdTestDatabase::create({"studio_server.sql"});
    ASSERT_TRUE(server) << server.error().message;
    studio_server.emplace(std::move(*server));
    auto shop = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(shop) << shop.error().message;
    shop_db.emplace(std::move(*shop));
    // The row must be in place before a request names SHOP-1, because the product ID is looked up
    // in this table when the request is handled.
    auto registered = studio_server->run_isql(
        fmt::format("INSERT INTO CUSTOMER VALUES ('SHOP-1', '{}', '{}', 'SYSDBA', '{}'); COMMIT;", shop_db->path(),
                    testing::firebird_test_server(), testing::firebird_test_password()));
    ASSERT_TRUE(registered) << registered.error().message;
    login.password = testing::firebird_test_password();
    const std::string studio_database = testing::firebird_test_database_string(studio_server->path());
    http_api::Router router;
    // The settings list no candidate files, so the studio database string is the fallback and
    // nothing on the machine's disk can change the outcome.
    auto added = add_routes(
        router,
        [studio_database] {
          return Result<StudioServerSettings>(StudioServerSettings{{}, studio_database});
        },
        login);
    ASSERT_TRUE(added) << added.error().message;
    // The handlers connect and run SQL before they return, so each route must be marked as
    // blocking. This has to be checked here, because the router is moved into the server just
    // below.
    for (const auto& key : router.routes()) {
      EXPECT_TRUE(router.find(key.method, key.path)->options.blocking) << key.path;
    }
    server_.emplace(std::move(router));
  }

  Json post(std::string_view path, const Json& body, std::uint16_t expected_status = 200,
            const char* product = "SHOP-1") const {
    http_api::HeaderList headers;
    headers.add("Content-Type", "application/json");
    // Without the header the request is answered from the studio server's own database, which is
    // what a null product asks for.
    if (product != nullptr) headers.add("corvane_productid", product);
    auto reply = server_->call("POST", path, headers, body.dump());
    EXPECT_EQ(reply.status, expected_status) << path << " " << reply.text;
    // With exceptions switched off, text that isn't JSON gives a discarded value, so the test
    // fails in its comparison instead of by a throw.
    return Json::parse(reply.text, nullptr, false);
  }

  void isql(const std::string& script) const {
    // Always works on the shop database. The scripts end in COMMIT so that the connections opened
    // by the routes see the new tables and rows.
    auto ran = shop_db->run_isql(script);
    ASSERT_TRUE(ran) << ran.error().message;
  }

  std::optional<FirebirdTestDatabase> studio_server;
  std::optional<FirebirdTestDatabase> shop_db;
  // The handlers refer to this object, so it must stay declared before server_: members are
  // destroyed in reverse order, and the server has to go first.
  AccountingLoginDefaults login;
  std::optional<http_api::test::TestServer> server_;
};

TEST_F(StudioApi, TablesOfTheRegisteredDatabase) {
  const Json shop = post("/corvane/tables", Json::object());
  ASSERT_TRUE(shop["tables"].is_array());
  const auto& names = shop["tables"];
  // ST_ITEM exists only in the shop database and CUSTOMER only in the registry, so the two checks
  // together show which database answered.
  EXPECT_NE(std::find(names.begin(), names.end(), "ST_ITEM"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "CUSTOMER"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Without a product the studio server's own database answers.
  EXPECT_EQ(post("/corvane/tables", Json::object(), 200, nullptr), (Json{{"tables", {"CUSTOMER"}}}));
}

TEST_F(StudioApi, ColumnsOfATableNamedLoosely) {
  // The blanks are trimmed and the name is raised to upper case, so " st_item " reaches ST_ITEM.
  const Json reply = post("/corvane/columns", {{"table", " st_item "}});
  ASSERT_TRUE(reply["columns"].is_array());
  ASSERT_FALSE(reply["columns"].empty());
  const Json& first = reply["columns"][0];
  EXPECT_EQ(first["FIELD_NAME"], "DOCKEY");
  EXPECT_EQ(first["FIELD_POSITION"], 0);
  // The expected keys follow the SELECT list and are not in alphabetical order, so this also holds
  // the JSON type to keeping insertion order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"FIELD_NAME", "FIELD_POSITION", "NULL_FLAG", "DEFAULT_SOURCE", "FIELD_TYPE",
                                            "FIELD_LENGTH", "FIELD_PRECISION", "FIELD_SCALE", "FIELD_SUB_TYPE"}));
  // An unknown table is not an error: the system tables have no rows for it, and the answer is 200
  // with an empty list.
  EXPECT_EQ(post("/corvane/columns", {{"table", "NO_SUCH_TABLE"}}), (Json{{"columns", Json::array()}}));
}

TEST_F(StudioApi, IndexesGroupTheirFieldsInPositionOrder) {
  // The index on (C, B) reverses the order of the table's columns, so a reply that followed the
  // table instead of the index would show up as ["B", "C"].
  isql("CREATE TABLE STUDIO_T (A INTEGER NOT NULL, B VARCHAR(10), C INTEGER, CONSTRAINT PK_STUDIO_T PRIMARY KEY (A));"
       "CREATE UNIQUE INDEX IX_STUDIO_CB ON STUDIO_T (C, B); CREATE INDEX IX_STUDIO_B ON STUDIO_T (B); COMMIT;");
  const Json reply = post("/corvane/indexes", {{"table", "studio_t"}});
  // Indexes come sorted by name, which puts IX_STUDIO_B first. The primary key is listed too,
  // since Firebird backs it with a unique index that takes the constraint's name.
  const Json expected = {{"indexes",
                          {{{"name", "IX_STUDIO_B"}, {"unique", false}, {"columns", {"B"}}},
                           {{"name", "IX_STUDIO_CB"}, {"unique", true}, {"columns", {"C", "B"}}},
                           {{"name", "PK_STUDIO_T"}, {"unique", true}, {"columns", {"A"}}}}}};
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(post("/corvane/primarykeys", {{"table", "studio_t"}}), (Json{{"columns", {"A"}}}));
  isql("CREATE TABLE STUDIO_NO_KEY (A INTEGER); COMMIT;");
  EXPECT_EQ(post("/corvane/primarykeys", {{"table", "studio_no_key"}}), (Json{{"columns", Json::array()}}));
}

TEST_F(StudioApi, RequiredFieldsAndConnectionFailures) {
  struct Case {
    const char* path;
    Json body;
    const char* product;
    std::string error;
  };
  // A missing field, blanks only and a value of the wrong type all count as not given. The unknown
  // product fails later, in the registry lookup, so those two bodies must be valid ones for the
  // error to be about the product.
  const Case cases[] = {
      {"/corvane/columns", Json::object(), "SHOP-1", "table required"},
      {"/corvane/indexes", {{"table", "   "}}, "SHOP-1", "table required"},
      {"/corvane/primarykeys", {{"table", Json::array()}}, "SHOP-1", "table required"},
      {"/corvane/query", {{"sql", "   "}}, "SHOP-1", "sql required"},
      {"/corvane/query", Json::object(), "SHOP-1", "sql required"},
      {"/corvane/tables", Json::object(), "NOPE", "Customer database was not found for product ID NOPE."},
      {"/corvane/query",
       {{"sql", "SELECT 1 FROM RDB$DATABASE"}},
       "NOPE",
       "Customer database was not found for product ID NOPE."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post(c.path, c.body, 500, c.product), (Json{{"error", c.error}})) << c.path;
  }
  // The message is the database's own, so only the name of the unknown column is looked for in it.
  const Json failed = post("/corvane/query", {{"sql", "SELECT NOPE FROM RDB$DATABASE"}}, 500);
  ASSERT_TRUE(failed["error"].is_string());
  EXPECT_NE(failed["error"].get<std::string>().find("NOPE"), std::string::npos);
}

TEST_F(StudioApi, QueriesAnswerRowsAndStatementsTheirCount) {
  // The quotes in the first name check the escaping of the rows reply, whose outer JSON is put
  // together as text.
  isql("CREATE TABLE STUDIO_Q (ID INTEGER, NAME VARCHAR(20)); INSERT INTO STUDIO_Q VALUES (1, 'say \"hi\"');"
       "INSERT INTO STUDIO_Q VALUES (2, 'B'); COMMIT;");
  struct Case {
    Json body;
    Json expected;
  };
  // The cases share one table and run from top to bottom. The update for ID 99 finds no row and
  // counts 0; the one for ID 2 changes one row and counts 1. The last one turns 'B' into 'C',
  // which the check after the loop relies on.
  const Case cases[] = {
      {{{"sql", "  select ID from studio_q order by ID"}},
       {{"rows", {{{"ID", 1}}, {{"ID", 2}}}}, {"count", 2}, {"columns", Json::array()}}},
      {{{"sql", "with t as (select 1 as ONE from rdb$database) select * from t"}},
       {{"rows", {{{"ONE", 1}}}}, {"count", 1}, {"columns", Json::array()}}},
      {{{"sql", "SELECT NAME FROM STUDIO_Q WHERE ID = ?"}, {"params", {1}}},
       {{"rows", {{{"NAME", "say \"hi\""}}}}, {"count", 1}, {"columns", Json::array()}}},
      {{{"sql", "UPDATE STUDIO_Q SET NAME = 'X' WHERE ID = 99"}},
       {{"rows", Json::array()}, {"count", 0}, {"columns", Json::array()}}},
      {{{"sql", "UPDATE STUDIO_Q SET NAME = ? WHERE ID = ?"}, {"params", {"C", 2}}},
       {{"rows", Json::array()}, {"count", 1}, {"columns", Json::array()}}},
  };
  for (const auto& c : cases) EXPECT_EQ(post("/corvane/query", c.body), c.expected) << c.body.dump();
  // The update above was committed: a new connection sees it.
  EXPECT_EQ(post("/corvane/query", {{"sql", "SELECT NAME FROM STUDIO_Q WHERE ID = 2"}})["rows"],
            (Json{{{"NAME", "C"}}}));
}

TEST_F(StudioApi, StatementNotStartingWithSelectIsExecuted) {
  // A parenthesis or a comment first makes it a statement: a SELECT run that
  // way answers no rows.
  const Json reply = post("/corvane/query", {{"sql", "/* c */ SELECT 1 FROM RDB$DATABASE"}}, 200);
  EXPECT_EQ(reply["rows"], Json::array());
}

}  // namespace
}  // namespace vontrel::accounting::studio
