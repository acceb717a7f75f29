// Price tags against the real Firebird server and the fake cloud API: the
// read-back comparison, the create and rename in one transaction, and the
// three routes on both back ends.
#include "accounting/master_data/price_tags.hpp"

#include "accounting/master_data/test_support.hpp"
#include "fake_master_records.hpp"

namespace vontrel::accounting::master_data {
namespace {

using vontrel::testing::FakeMasterRecords;

// Pins the comparison used for the read-back: trailing blanks and tabs are ignored in both
// columns, while a leading blank or a change of case counts as a difference. A null description
// and a missing row are mismatches too, not errors.
TEST(PriceTagReadBack, CodePairMatches) {
  auto row = [](ColumnValue code, ColumnValue description) {
    return std::optional<Row>(Row{Column{"CODE", std::move(code)}, Column{"DESCRIPTION", std::move(description)}});
  };
  const struct {
    std::optional<Row> row;
    bool matches;
  } cases[] = {
      {row("A1", "Ahli"), true},  {row("A1   ", "Ahli \t"), true},   {row(" A1", "Ahli"), false},
      {row("A1", "AHLI"), false}, {row("A1", ColumnValue()), false}, {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(code_pair_matches(c.row, "A1", "Ahli"), c.matches);
}

// Price tag tests that look at the table as well as at the reply. They lean on a RETAIL row
// described "Harga Runcit" which no test here inserts, so the base fixture has to provide it.
class PriceTags : public test::MasterDataApi {
 protected:
  // Reads over a connection of its own, so it sees what the route committed and not what the reply
  // claims. No row gives nullopt; a failed connection or query also marks the test as failed.
  std::optional<std::string> stored_description(const std::string& code) const {
    auto connection = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return std::nullopt;
    const std::vector<SqlParam> params = {code};
    // The CAST gives the parameter room for codes longer than the column, such as the twenty-byte
    // one below. Typed after the ten-byte CODE column, such a value would fail the query instead
    // of finding no row.
    auto row = connection->query_one("SELECT DESCRIPTION FROM ST_PRICETAG WHERE CODE=CAST(? AS VARCHAR(40))", params);
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) return std::nullopt;
    return *(**row)[0].value.text();
  }

  // `enabled` is a Json value and not a bool so that a test can send the string "true" or the
  // number 1 with otherwise good keys.
  Json cloud_body(Json body, Json enabled = true) const {
    body["ardenoapi"] = {{"enabled", std::move(enabled)},
                         {"accessKey", cloud_api::testing::test_access_key},
                         {"secretKey", cloud_api::testing::test_secret_key}};
    return body;
  }
};

TEST_F(PriceTags, ACreateIsStoredInUpperCaseAndClashesInAnyCase) {
  // Both fields arrive padded: the code is trimmed and folded to upper case, the description is
  // trimmed but keeps its case.
  auto created = post("/create_pricetag", Json{{"code", " vip "}, {"description", " Ahli VIP "}});
  ASSERT_EQ(created.status, 200) << created.text;
  EXPECT_EQ(created.text, R"({"status":"OK","code":"VIP","description":"Ahli VIP"})");
  EXPECT_EQ(stored_description("VIP"), "Ahli VIP");

  // Written past the route, in lower case with a trailing blank, so the clash is found only if the
  // stored code is trimmed and folded as well as the requested one.
  isql("INSERT INTO ST_PRICETAG (CODE, DESCRIPTION) VALUES ('ahli ', 'Ahli'); COMMIT;");
  for (const char* code : {"retail", "AHLI"}) {
    auto clash = post("/create_pricetag", Json{{"code", code}, {"description", "x"}});
    EXPECT_EQ(clash.status, 500) << code;
    EXPECT_EQ(clash.text, R"({"status":"error","error_message":"Price Tag Code already exists"})") << code;
  }
  // Ten characters pass the check; as twenty bytes they do not fit the column.
  std::string wide;
  for (int n = 0; n < 10; ++n) wide += "\xC3\x89";
  auto too_wide = post("/create_pricetag", Json{{"code", wide}, {"description", "x"}});
  EXPECT_EQ(too_wide.status, 500);
  EXPECT_EQ(reply_json(too_wide)["error_message"],
            "Ardeno Account ST_PRICETAG.CODE: maximum 10 encoded bytes, received 20");
  EXPECT_FALSE(stored_description(wide));

  // A code refused for its form answers 400; the clash and the column width above, which depend on
  // the database, answer 500.
  auto invalid = post("/create_pricetag", Json{{"code", "----"}, {"description", "x"}});
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(reply_json(invalid)["error_message"], "Price Tag Code must be 1 to 10 characters and cannot be ----");
}

TEST_F(PriceTags, ACreateTheDatabaseAltersIsUndone) {
  // The trigger stores "AHLI" where "Ahli" was sent. The insert itself succeeds, so the
  // case-sensitive read-back is what has to notice. SET TERM is needed because the trigger body
  // contains semicolons.
  isql("SET TERM ^; CREATE TRIGGER PRICETAG_SHOUT FOR ST_PRICETAG BEFORE INSERT AS BEGIN "
       "NEW.DESCRIPTION = UPPER(NEW.DESCRIPTION); END^ SET TERM ;^ COMMIT;");
  auto created = post("/create_pricetag", Json{{"code", "VIP"}, {"description", "Ahli"}});
  EXPECT_EQ(created.status, 500);
  EXPECT_EQ(reply_json(created)["error_message"], "Could not verify the new Price Tag in Ardeno Account");
  // The missing row shows that the insert was rolled back and not merely reported as failed.
  EXPECT_FALSE(stored_description("VIP"));
}

TEST_F(PriceTags, ARenameNeedsTheExactCodeAndIsStamped) {
  // Unlike a create, a rename does not fold the code: "retail" must not reach the stored RETAIL.
  auto cased = post("/save_pricetag", Json{{"code", "retail"}, {"description", "Baru"}});
  EXPECT_EQ(cased.status, 500);
  EXPECT_EQ(reply_json(cased)["error_message"], "Price Tag no longer exists with this exact Code in Ardeno Account");

  // The column is added here because the table does not have it before; the save has to find it
  // and fill it. The padded " RETAIL " still matches, since trimming comes before the exact
  // comparison.
  isql("ALTER TABLE ST_PRICETAG ADD LASTMODIFIED TIMESTAMP; COMMIT;");
  auto saved = post("/save_pricetag", Json{{"code", " RETAIL "}, {"description", " Harga Baru "}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(saved.text, R"({"status":"OK","code":"RETAIL","description":"Harga Baru"})");
  EXPECT_EQ(stored_description("RETAIL"), "Harga Baru");
  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection);
  auto stamp = connection->query_one("SELECT LASTMODIFIED FROM ST_PRICETAG WHERE CODE='RETAIL'");
  ASSERT_TRUE(stamp && *stamp);
  EXPECT_NE((**stamp)[0].value.timestamp(), nullptr);
}

TEST_F(PriceTags, DatabaseFailuresAreAnsweredMasked) {
  // The exception text carries a password pair in lower case, which the server hands back in its
  // error message. The reply may show the masked pair but not the value.
  isql("CREATE EXCEPTION PRICETAG_LOCKED 'locked;pwd=hunter2'; COMMIT; SET TERM ^; CREATE TRIGGER PRICETAG_LOCK FOR "
       "ST_PRICETAG BEFORE UPDATE AS BEGIN EXCEPTION PRICETAG_LOCKED; END^ SET TERM ;^ COMMIT;");
  auto saved = post("/save_pricetag", Json{{"code", "RETAIL"}, {"description", "Baru"}});
  EXPECT_EQ(saved.status, 500);
  EXPECT_EQ(saved.text.find("hunter2"), std::string::npos) << saved.text;
  EXPECT_NE(saved.text.find("PWD=***"), std::string::npos) << saved.text;
  EXPECT_EQ(stored_description("RETAIL"), "Harga Runcit");

  // The connection mode comes from the headers, so an unsupported one is refused with 400, apart
  // from the 500 of a failing database.
  auto bad_mode = server->call("POST", "/save_pricetag", accounting_headers("4"),
                               Json{{"code", "RETAIL"}, {"description", "x"}}.dump());
  EXPECT_EQ(bad_mode.status, 400);
  EXPECT_EQ(reply_json(bad_mode)["error_message"], "Unsupported Ardeno Accounting database connection mode.");
}

TEST_F(PriceTags, TheListComesFromTheDatabaseUnlessTheCloudIsEnabledExactly) {
  isql("INSERT INTO ST_PRICETAG (CODE, DESCRIPTION) VALUES ('AHLI', 'Ahli'); COMMIT;");
  // None of these four bodies enables the cloud: empty, not JSON, the string "true" and the number
  // 1. The last two carry good keys, so the type of `enabled` alone decides.
  for (const std::string& body : {std::string(), std::string("not json"), cloud_body(Json::object(), "true").dump(),
                                  cloud_body(Json::object(), 1).dump()}) {
    auto listed = post("/st_pricetag", body);
    ASSERT_EQ(listed.status, 200) << body << listed.text;
    EXPECT_EQ(listed.text, R"([{"CODE":"AHLI","DESCRIPTION":"Ahli"},{"CODE":"RETAIL","DESCRIPTION":"Harga Runcit"}])")
        << body;
  }
  EXPECT_TRUE(cloud.fake.calls().empty());

  FakeMasterRecords tags{cloud.fake, "pricetag"};
  // Four records go in unsorted, one with a blank code; three come back in order. The cloud reply
  // has lower-case keys, where the database list above has upper-case ones.
  for (const char* code : {"b", "A", "", "a"}) tags.add({{"CODE", code}, {"DESCRIPTION", std::string("tag ") + code}});
  auto listed = post("/st_pricetag", cloud_body(Json::object()));
  ASSERT_EQ(listed.status, 200) << listed.text;
  EXPECT_EQ(
      listed.text,
      R"([{"code":"A","description":"tag A"},{"code":"a","description":"tag a"},{"code":"b","description":"tag b"}])");

  Json blank = cloud_body(Json::object());
  blank["ardenoapi"]["accessKey"] = " ";
  // Counted before the request, so that the equal count afterwards proves the blank key was
  // refused without a call to the cloud.
  const std::size_t sent = cloud.fake.calls().size();
  auto refused = post("/st_pricetag", blank);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(reply_json(refused)["error_message"], "Ardeno API access key and secret key are required");
  EXPECT_EQ(cloud.fake.calls().size(), sent);
}

TEST_F(PriceTags, CloudWritesThroughTheRoutes) {
  FakeMasterRecords tags{cloud.fake, "pricetag"};
  tags.add({{"code", "A1"}, {"description", "Lama"}});
  // "a1" clashes with the stored "A1", so the cloud path ignores case as well, but it answers 400
  // where the database path answers 500.
  auto created = post("/create_pricetag", cloud_body({{"code", "a1"}, {"description", "x"}}));
  EXPECT_EQ(created.status, 400);
  EXPECT_EQ(reply_json(created)["error_message"], "Price Tag Code already exists");

  auto saved = post("/save_pricetag", cloud_body({{"code", "A1"}, {"description", "Baru"}}));
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(saved.text, R"({"status":"OK","code":"A1","description":"Baru","verified":true})");
  EXPECT_EQ(tags.find("A1").value()["description"], "Baru");
  EXPECT_EQ(stored_description("A1"), std::nullopt) << "the database is not written on the cloud path";
}

}  // namespace
}  // namespace vontrel::accounting::master_data
