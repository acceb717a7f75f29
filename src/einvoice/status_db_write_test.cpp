#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "einvoice/status_db_write.hpp"
#include "einvoice/status_test_support.hpp"

namespace vontrel::einvoice {
namespace {

using status_testing::FirebirdTestDatabase;
using status_testing::status_api;
using status_testing::StatusApi;
using status_testing::with_fixtures;

Json status_row(std::string docno, std::int64_t status, std::string uuid, std::string longid = "",
                std::string internalid = "", std::int64_t type = 17) {
  return Json{{"docno", docno},        {"irbm_status", status},         {"irbm_uuid", uuid},
              {"irbm_longid", longid}, {"irbm_internalid", internalid}, {"submissiontype", type}};
}

Json ok_table(const char* table) { return Json{{"ok", true}, {"table", table}}; }
Json written(const char* table) { return Json{{"ok", true}, {"table", table}, {"ardenoaccUpdate", true}}; }

struct Layout {
  const char* name;
  std::vector<std::string> fixtures;
  const char* status_column;  // where SL_CS keeps the status, empty: nowhere
  const char* uuid_column;
  bool irbm_beside_ta;  // IRBM_STATUS kept apart from TA_STATUS
};

const std::vector<Layout> layouts = {
    {"TA_ columns at 229", with_fixtures({"variant_einvoice_ta_only.sql", "variant_version_229.sql"}), "TA_STATUS",
     "TA_UUID", false},
    {"IRBM_ columns at 228", with_fixtures({"variant_no_ta.sql", "variant_version_228.sql"}), "IRBM_STATUS",
     "IRBM_UUID", false},
    {"both column sets", with_fixtures({}), "TA_STATUS", "TA_UUID", true},
};

class StatusSync : public ::testing::Test {
 protected:
  void SetUp() override { VONTREL_REQUIRE_FIREBIRD(); }
};

TEST_F(StatusSync, WritesKeepsSkipsAndMissesOnEveryLayout) {
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    auto api = status_api(layout.fixtures);
    ASSERT_TRUE(api);
    struct Case {
      const char* name;
      Json row;
      Json answer;
    } cases[] = {
        {"written", status_row("CS-01040", 1, "U-NEW", "L-NEW", "I-NEW"), written("SL_CS")},
        {"kept by the higher accounting status", status_row("CS-V2", 1, "U-V2", "L-V2", "I-V2"),
         Json{{"ok", true},
              {"source", "ardenoacc"},
              {"table", "SL_CS"},
              {"localUpdate", Json{{"irbm_status", 2},
                                   {"irbm_uuid", "U-V2"},
                                   {"irbm_longid", "L-V2"},
                                   {"irbm_internalid", "I-V2"},
                                   {"submissiontype", 17}}}}},
        {"equal fields", status_row("CN-0002", 1, "U-CN2"), ok_table("SL_CN")},
        {"no e-invoice data never clears",
         [] {
           Json row = status_row("CS-V2", 0, "", "", "", 0);
           row["forceUpdate"] = true;
           return row;
         }(),
         ok_table("SL_CS")},
        {"missing", status_row("NOPE-1", 1, "U"), Json{{"ok", true}, {"missing", true}}},
    };
    for (const Case& c : cases) {
      auto reply = api->post("/sync_einvoice_ardenoacc", c.row);
      EXPECT_EQ(reply.status, 200) << c.name;
      EXPECT_EQ(reply.body.dump(), c.answer.dump()) << c.name;
    }
    auto cs = api->rows(fmt::format("SELECT {} AS S, {} AS U, IRBM_LONGID, IRBM_INTERNALID, SUBMISSIONTYPE FROM SL_CS "
                                    "WHERE DOCNO IN ('CS-01040', 'CS-V2') ORDER BY DOCKEY",
                                    layout.status_column, layout.uuid_column));
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(
        cs[0],
        (Json{
            {"S", 1}, {"U", "U-NEW"}, {"IRBM_LONGID", "L-NEW"}, {"IRBM_INTERNALID", "I-NEW"}, {"SUBMISSIONTYPE", 17}}));
    EXPECT_EQ(
        cs[1],
        (Json{{"S", 2}, {"U", "U-V2"}, {"IRBM_LONGID", "L-V2"}, {"IRBM_INTERNALID", "I-V2"}, {"SUBMISSIONTYPE", 17}}));
    if (layout.irbm_beside_ta) {
      auto irbm = api->rows("SELECT IRBM_STATUS, IRBM_UUID FROM SL_CS WHERE DOCNO='CS-01040'");
      ASSERT_EQ(irbm.size(), 1u);
      EXPECT_EQ(irbm[0], (Json{{"IRBM_STATUS", 0}, {"IRBM_UUID", nullptr}})) << "the IRBM_ columns stay as they were";
    }
  }
}

TEST_F(StatusSync, TableOfDocumentNumbersAloneAnswersWrittenWithoutAStatement) {
  auto api = status_api(with_fixtures({"variant_einvoice_docno_only.sql"}));
  ASSERT_TRUE(api);
  auto reply = api->post("/sync_einvoice_ardenoacc", status_row("CN-PLAIN", 2, "U-P", "L-P"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.dump(), written("SL_CN").dump());
  EXPECT_EQ(api->rows("SELECT DOCNO FROM SL_CN"), (accounting::JsonRows{Json{{"DOCNO", "CN-PLAIN"}}}));
  // The credit note of the main layout no longer exists there.
  reply = api->post("/sync_einvoice_ardenoacc", status_row("CN-0002", 2, "U"));
  EXPECT_EQ(reply.body.dump(), (Json{{"ok", true}, {"missing", true}}).dump());
}

TEST_F(StatusSync, NumbersQuotesOrderAndLengths) {
  auto api = status_api(status_testing::einvoice_fixtures);
  ASSERT_TRUE(api);
  auto quoted = api->post("/sync_einvoice_ardenoacc", status_row("CS'Q1", 1, "U-Q"));
  EXPECT_EQ(quoted.body.dump(), written("SL_CS").dump());
  EXPECT_EQ(api->rows("SELECT TA_STATUS, TA_UUID FROM SL_CS WHERE DOCKEY=7001"),
            (accounting::JsonRows{Json{{"TA_STATUS", 1}, {"TA_UUID", "U-Q"}}}));

  // A number that is both a cash sale and a credit note: the cash sale.
  auto both = api->post("/sync_einvoice_ardenoacc", status_row("BOTH-1", 1, "U-B"));
  EXPECT_EQ(both.body.dump(), written("SL_CS").dump());
  EXPECT_EQ(api->rows("SELECT TA_STATUS, TA_UUID FROM SL_CN WHERE DOCNO='BOTH-1'"),
            (accounting::JsonRows{Json{{"TA_STATUS", nullptr}, {"TA_UUID", nullptr}}}));

  auto too_long = api->post("/sync_einvoice_ardenoacc", status_row("CS-01043", 1, std::string(51, 'u')));
  EXPECT_EQ(too_long.status, 500);
  EXPECT_EQ(too_long.body.dump(),
            (Json{{"ok", false},
                  {"error", "/sync_einvoice_ardenoacc direct handler failed: Ardeno Account SL_CS.TA_UUID: maximum 50 "
                            "characters, received 51"}})
                .dump());
  EXPECT_EQ(api->rows("SELECT TA_STATUS, TA_UUID FROM SL_CS WHERE DOCNO='CS-01043'"),
            (accounting::JsonRows{Json{{"TA_STATUS", 0}, {"TA_UUID", nullptr}}}));
}

TEST_F(StatusSync, OnlyTheRowReadIsWrittenWhenTwoShareANumber) {
  auto api = status_api(with_fixtures({"variant_einvoice_shared_docno.sql"}));
  ASSERT_TRUE(api);
  auto reply = api->post("/sync_einvoice_ardenoacc", status_row("CS-TWIN", 1, "U-T"));
  EXPECT_EQ(reply.body.dump(), written("SL_CS").dump());
  auto changed = api->rows("SELECT DOCKEY FROM SL_CS WHERE DOCNO='CS-TWIN' AND TA_UUID='U-T'");
  EXPECT_EQ(changed.size(), 1u);
  EXPECT_EQ(api->rows("SELECT DOCKEY FROM SL_CS WHERE DOCNO='CS-TWIN'").size(), 2u);
}

TEST_F(StatusSync, AlternatesAreTriedOnlyWhileConnectingFails) {
  auto db = FirebirdTestDatabase::create(status_testing::einvoice_fixtures);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  accounting::AccountingDbSettings unreachable = db->settings_for("127.0.0.1/1:" + db->path());
  const std::string good = "DRIVER=x;PWD=hidden;database=" + testing::firebird_test_database_string(db->path());

  // The primary cannot connect, the alternate can: written, no error.
  auto settings = unreachable;
  settings.alternates = {"database=127.0.0.1/2:" + db->path(), good};
  auto answer = einvoice_status_db_write(settings, status_row("CS-01043", 1, "U-ALT"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->dump(), written("SL_CS").dump());

  // Every attempt fails to connect: one masked text each, joined.
  settings.alternates = {"PWD=hidden;database=127.0.0.1/2:" + db->path()};
  auto failed = einvoice_status_db_write(settings, status_row("CS-01043", 1, "U-ALT"));
  ASSERT_FALSE(failed.has_value());
  const auto parts = failed.error().message.find(" | ");
  ASSERT_NE(parts, std::string::npos) << failed.error().message;
  EXPECT_NE(failed.error().message.find("[127.0.0.1/1:"), std::string::npos);
  EXPECT_NE(failed.error().message.find("[127.0.0.1/2:", parts), std::string::npos);
  EXPECT_EQ(failed.error().message.find("hidden"), std::string::npos);

  // A refused check ends the attempts: its text once, no alternate tried.
  settings = db->settings();
  settings.alternates = {good, good};
  auto refused = einvoice_status_db_write(settings, status_row("CS-01043", 2, std::string(51, 'u')));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Ardeno Account SL_CS.TA_UUID: maximum 50 characters, received 51");
  auto missing = einvoice_status_db_write(settings, Json{{"docno", "  "}, {"irbm_status", 1}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Missing docno");
}

// Two write-backs of one document at once, a newer status and an older one,
// neither forced: the older may lose its race or fail on the lock, but the
// document never ends at the older status while both report success.
TEST_F(StatusSync, RacingWriteBacksNeverPutAnOlderStatusOverANewerOne) {
  auto db = FirebirdTestDatabase::create(status_testing::einvoice_fixtures);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  const auto settings = db->settings();
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(db->run_isql("UPDATE SL_CS SET TA_STATUS=0, TA_UUID=NULL WHERE DOCNO='CS-01043';\nCOMMIT;\n"));
    std::barrier start(2);
    Result<Json> newer = fail("not run");
    Result<Json> older = fail("not run");
    std::thread a([&] {
      start.arrive_and_wait();
      newer = einvoice_status_db_write(settings, status_row("CS-01043", 2, "U-RACE", "", "", 17));
    });
    std::thread b([&] {
      start.arrive_and_wait();
      older = einvoice_status_db_write(settings, status_row("CS-01043", 1, "U-RACE", "", "", 17));
    });
    a.join();
    b.join();
    auto connection = accounting::ardenoacc_connect(settings);
    ASSERT_TRUE(connection.has_value());
    auto rows = accounting::ardenoacc_query_rows(*connection, "SELECT TA_STATUS FROM SL_CS WHERE DOCNO='CS-01043'");
    ASSERT_TRUE(rows.has_value() && rows->size() == 1u);
    const auto status = rows->front()["TA_STATUS"].get<int>();
    if (newer.has_value() && older.has_value()) {
      EXPECT_EQ(status, 2) << "round " << round << ": " << newer->dump() << " / " << older->dump();
    }
    EXPECT_TRUE(newer.has_value() || older.has_value()) << "round " << round;
  }
}

}  // namespace
}  // namespace vontrel::einvoice

namespace vontrel::einvoice {
namespace {

TEST(StatusSyncRoute, RefusalsBeforeAndAfterTheRoadIsChosen) {
  status_testing::StatusApi api;  // no database: every connection fails
  http_api::HeaderList no_mode;
  http_api::HeaderList bad_mode;
  bad_mode.add("x-ardenoacc-db-in", "12");
  struct Case {
    const char* name;
    Json body;
    std::optional<http_api::HeaderList> headers;
    long status;
    std::string error;  // a prefix for the 500 answers
  } cases[] = {
      {"number as docno", Json{{"docno", 12}}, std::nullopt, 400, "Missing docno"},
      {"spaces as docno", Json{{"docno", "   "}}, std::nullopt, 400, "Missing docno"},
      {"no docno, whatever the headers", Json::array(), no_mode, 400, "Missing docno"},
      {"no connection mode", Json{{"docno", "CS-1"}, {"irbm_status", 1}}, no_mode, 400,
       "Unsupported Ardeno Accounting database connection mode."},
      {"disabled cloud switch, no connection mode",
       Json{{"docno", "CS-1"}, {"ardenoapi", {{"enabled", 0}, {"accessKey", "a"}, {"secretKey", "b"}}}}, no_mode, 400,
       "Unsupported Ardeno Accounting database connection mode."},
      {"unsupported connection mode", Json{{"docno", "CS-1"}}, bad_mode, 400,
       "Unsupported Ardeno Accounting database connection mode."},
      {"database road failed", Json{{"docno", "CS-1"}, {"irbm_status", 1}}, std::nullopt, 500,
       "/sync_einvoice_ardenoacc direct handler failed: "},
      {"cloud road failed", Json{{"docno", "CS-1"}, {"ardenoapi", {{"enabled", true}}}}, no_mode, 500,
       "/sync_einvoice_ardenoacc Ardeno API handler failed: Ardeno API access key and secret key are required"},
  };
  for (const Case& c : cases) {
    auto reply = api.post("/sync_einvoice_ardenoacc", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    ASSERT_TRUE(reply.body.is_object()) << c.name;
    EXPECT_EQ(reply.body.begin().key(), "ok") << c.name;
    EXPECT_EQ(reply.body["ok"], false) << c.name;
    const std::string error = reply.body.value("error", "");
    if (c.status == 500) {
      EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace vontrel::einvoice
