// The sync store over the loopback API against the real Firebird server:
// two counters of one product (and a counter of another product) upload,
// list and download data sets through the store's table.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/pos_sync/own_settings.hpp"
#include "accounting/pos_sync/routes.hpp"
#include "firebird/firebird_test_database.hpp"
#include "http_api/test_support.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/test_support.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vontrel::testing::FirebirdTestDatabase;

// Each test gets a fresh Firebird database, a local database and a server with the sync routes,
// all built in SetUp. Requests go through the server, while stored and isql reach the Firebird
// database directly to check or prepare what a request cannot. The order of the members matters:
// local_db takes its path from folder, so folder comes first, and destruction runs backwards, so
// the server is gone before the databases and the folder.
class SyncStoreApi : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(created) << created.error().message;
    db.emplace(std::move(*created));
    // Has to be set before add_routes receives login below; the request headers name a user but
    // carry no password.
    login.password = vontrel::testing::firebird_test_password();
    localdb::dbtest::start_with_database_at(local_db, folder / "vontrel-0001.sqlite");
    local_execute(
        "CREATE TABLE setting_preference (id INTEGER PRIMARY KEY, CODE TEXT UNIQUE, VALUE TEXT, CATEGORY TEXT)");
    // The ids 1, 2 and 3 follow from inserting into an empty table, and the settings test expects
    // 1 and 2 in a download. The first two rows are the counter's own secrets; the company name is
    // a plain setting that a download must not add from here.
    local_execute(
        "INSERT INTO setting_preference (CODE, VALUE, CATEGORY) VALUES ('g_mailPassword', 'c2-own', '02.Mail'), "
        "('g_irbmClientSecret', 'c2-irbm', '09.Einvoice'), ('g_companyName', 'Kedai C2', '01.Company')");
    http_api::Router router;
    // Both counters of a test talk to this one server and so share this one local database. What
    // tells them apart is the counterid header.
    auto added = add_routes(router, login, local_secret_settings(local_db));
    ASSERT_TRUE(added) << added.error().message;
    server.emplace(std::move(router));
  }

  // A failed ASSERT leaves just this helper: the caller goes on, with the failure recorded.
  void local_execute(const std::string& sql) {
    auto done = localdb::pos_db_execute(local_db, sql, {});
    ASSERT_TRUE(done) << done.error().message;
  }

  // An empty product or counter leaves its header out altogether, which is how the case with the
  // missing productid is made. Mode "2" is the one the store accepts here; "4" is used to provoke
  // the 400 answer.
  http_api::HeaderList headers(std::string_view product, std::string_view counter, std::string mode = "2") const {
    http_api::HeaderList list;
    list.add("Content-Type", "application/json");
    list.add("x-ardenoacc-db-in", mode);
    list.add("x-ardenoacc-server-ip", testing::firebird_test_server());
    list.add("x-ardenoacc-db-filename", db->path());
    list.add("x-ardenoacc-fb-user", "SYSDBA");
    if (!product.empty()) list.add("productid", std::string(product));
    if (!counter.empty()) list.add("counterid", std::string(counter));
    return list;
  }

  // Makes no check of the status, so tests that expect a refusal, and the threads of the
  // concurrency test, can look at the reply themselves.
  http_api::CollectedReply post(std::string_view path, std::string_view counter, const Json& body,
                                std::string_view product = "P1") const {
    return server->call("POST", path, headers(product, counter), body.dump());
  }
  // A request that must succeed; its JSON answer.
  Json ok(std::string_view path, std::string_view counter, const Json& body, std::string_view product = "P1") const {
    auto reply = post(path, counter, body, product);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.text;
    // Parsing without exceptions turns a text that is not JSON into a discarded value, after the
    // status check above has reported the path and the text.
    return Json::parse(reply.text, nullptr, false);
  }

  // Rows of the store's table read straight from the database.
  std::vector<Json> stored(const std::string& where) const {
    // Opens a connection of its own for each call, so it sees what the requests have committed and
    // not the state of a transaction of theirs.
    auto connection = ardenoacc_connect(db->settings());
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return {};
    // The order puts the counter row "C1" before "main", since capitals sort first; tests that
    // index the rows rely on it.
    auto rows = ardenoacc_query_rows(
        *connection, "SELECT * FROM VONTREL_SYNC_DATA WHERE " + where + " ORDER BY PRODUCTID, COUNTERID, DATASET");
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : std::vector<Json>{};
  }
  std::int64_t marker_of(const std::string& where) const {
    // Gives -1 unless exactly one row matches, so the condition has to name both the data set and
    // the slot. A row without an upload gives 0.
    auto rows = stored(where);
    return rows.size() == 1 ? rows[0]["LASTMODIFIED"].get<std::int64_t>() : -1;
  }

  // The script has to end its changes with COMMIT itself, as the callers do, so that the next
  // request's connection sees them.
  void isql(const std::string& script) const {
    auto ran = db->run_isql(script);
    ASSERT_TRUE(ran) << ran.error().message;
  }

  // One header row and two line rows that share a code, so the upload counts 3 rows. The shared
  // code lets a reader tell whether a header and its lines come from the same upload.
  static Json mixnmatch_upload(std::optional<std::string> slot, const char* code) {
    Json body = {{"type", "mixnmatch"},
                 {"tables",
                  {{"mixnmatch_hd", Json::array({{{"code", code}, {"qty", 2}}})},
                   {"mixnmatch_dt",
                    Json::array({{{"code", code}, {"itemcode", "A1"}}, {{"code", code}, {"itemcode", "A2"}}})}}}};
    // Without the key the server chooses the slot: the counter id of the request, or "main" when
    // that is empty too.
    if (slot) body["slot"] = *slot;
    return body;
  }

  std::optional<FirebirdTestDatabase> db;
  AccountingLoginDefaults login;
  vontrel::testing::TempFolder folder;
  localdb::LocalDb local_db{folder.path()};
  std::optional<http_api::test::TestServer> server;
};

TEST_F(SyncStoreApi, TwoCountersExchangeADataSetThroughTheMainSlot) {
  // This first request already creates the table and the empty rows "main" and "C1". The empty
  // list shows that a slot without a payload is not listed.
  EXPECT_EQ(ok("/list_uploads", "C1", {{"type", "mixnmatch"}}), Json::parse(R"({"status":"OK","slots":[]})"));

  // "Master" is normalised to "main", and the count is 1 header row plus 2 line rows.
  EXPECT_EQ(ok("/upload_data", "C1", mixnmatch_upload("Master", "M1")),
            Json::parse(R"({"status":"OK","count":3,"slot":"main"})"));
  const Json listing = ok("/list_uploads", "C2", {{"type", "mixnmatch"}});
  ASSERT_EQ(listing["slots"].size(), 1u) << listing.dump();
  const Json& entry = listing["slots"][0];
  // The slot names the place and counterid the uploader: C1 wrote into "main", so the two differ
  // here.
  EXPECT_EQ(entry["slot"], "main");
  EXPECT_EQ(entry["counterid"], "C1");
  EXPECT_EQ(entry["productid"], "P1");
  EXPECT_EQ(entry["count"], 3);
  // These three were not sent by the upload. They are the values sync_data_count_insert gives a
  // new row: 1, 0 and 'OWN'.
  EXPECT_EQ(entry["allow_upsync"], true);
  EXPECT_EQ(entry["allow_upsync_master"], false);
  EXPECT_EQ(entry["downsync_source"], "OWN");
  EXPECT_THAT(entry["uploadedAt"].get<std::string>(), ::testing::MatchesRegex("[0-9-]+ [0-9:.]+"));

  const Json full = ok("/download_data", "C2", {{"type", "mixnmatch"}, {"slot", "main"}});
  std::vector<std::string> keys;
  // The order of the keys is part of the check, and it is not alphabetical: lastModified and
  // status come after the tables.
  for (const auto& [key, value] : full.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("counterid", "productid", "slot", "type", "uploadedAt", "tables",
                                           "lastModified", "status"));
  EXPECT_EQ(full["counterid"], "C1");
  EXPECT_EQ(full["tables"], mixnmatch_upload(std::nullopt, "M1")["tables"]);
  const std::int64_t marker = full["lastModified"].get<std::int64_t>();
  EXPECT_GT(marker, 0);
  // The marker handed out is the row's LASTMODIFIED itself, which a counter sends back to ask
  // whether anything changed.
  EXPECT_EQ(marker, marker_of("DATASET='mixnmatch' AND COUNTERID='main'"));

  // The counter that holds the current version is told so, and nothing is
  // written for it.
  const Json unchanged = ok("/download_data", "C2",
                            {{"type", "mixnmatch"}, {"slot", "main"}, {"lastModified", marker}});
  // The doubled braces are how fmt writes a literal brace; the single pair in the middle takes the
  // marker.
  EXPECT_EQ(
      unchanged,
      Json::parse(fmt::format(
          R"({{"status":"OK","unchanged":true,"lastModified":{},"productid":"P1","slot":"main","type":"mixnmatch"}})",
          marker)));
  // A marker that is not an integer, or another one, gets the full payload.
  for (const Json& held : {Json(static_cast<double>(marker)), Json(std::to_string(marker)), Json(marker - 1)})
    EXPECT_EQ(ok("/download_data", "C2", {{"type", "mixnmatch"}, {"slot", "main"}, {"lastModified", held}})["status"],
              "OK")
        << held.dump();

  // The second counter's own slot, named by its counter id; "main" stays first.
  EXPECT_EQ(ok("/upload_data", "C2", mixnmatch_upload(std::nullopt, "M2"))["slot"], "C2");
  const Json both = ok("/list_uploads", "C1", {{"type", "mixnmatch"}});
  // "C2" would sort before "main" by its bytes, so "main" coming first is a rule of the listing
  // and not an effect of the key order.
  ASSERT_EQ(both["slots"].size(), 2u);
  EXPECT_EQ(both["slots"][0]["slot"], "main");
  EXPECT_EQ(both["slots"][1]["slot"], "C2");
  // A counter may read another counter's slot of the same product by naming it.
  EXPECT_EQ(ok("/download_data", "C1", {{"type", "mixnmatch"}, {"slot", "C2"}})["tables"]["mixnmatch_hd"][0]["code"],
            "M2");
}

TEST_F(SyncStoreApi, ASlotWithoutUploadAnswersNoData) {
  // Going through ok means the status is 200: a slot without data is an ordinary answer whose JSON
  // says "error", unlike the refusals with 500.
  const Json answer = ok("/download_data", "C1", {{"type", "stock_group_disc"}, {"slot", "main"}});
  EXPECT_EQ(answer,
            Json::parse(R"({"status":"error","error_message":"No data found for stock_group_disc slot: main"})"));
  // The rows of the product's main slot and of the asking counter exist, empty.
  const auto rows = stored("DATASET='stock_group_disc'");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["COUNTERID"], "C1");
  EXPECT_EQ(rows[1]["COUNTERID"], "main");
  for (const Json& row : rows) {
    // Both zeros are column defaults, since the insert names neither column. The trigger leaves
    // LASTMODIFIED alone while PAYLOAD_BYTES is 0.
    EXPECT_EQ(row["PAYLOAD_BYTES"], 0);
    EXPECT_EQ(row["LASTMODIFIED"], 0);
  }
}

// The texts are compared whole, so they fix the wording as well as the status. Two pairs are worth
// noting: a slot of " [] " counts as no slot, and accept_different_product has to be the boolean
// true, as the string "true" still gets the request to accept first.
TEST_F(SyncStoreApi, RefusedRequests) {
  const struct {
    const char* path;
    // Empty for the one case that sends no productid header; the __productid in its body does not
    // take the header's place.
    std::string product;
    // Kept as raw text so that the server gets exactly these bytes.
    std::string body;
    std::uint16_t status;
    const char* text;
  } cases[] = {
      {"/upload_data", "P1", R"({"type":"settings","tables":{"users":[{"pw":"x"}]}})", 500,
       R"({"status":"error","error_message":"/upload_data direct handler failed: Unsupported table for settings: users"})"},
      {"/upload_data", "P1", R"({"type":"mixnmatch","tables":{"mixnmatch_hd":[{"code,x":1}]}})", 500,
       R"({"status":"error","error_message":"/upload_data direct handler failed: Invalid column name in table mixnmatch_hd: code,x"})"},
      {"/upload_data", "P1", R"({"type":"mixnmatch","tables":[]})", 500,
       R"({"status":"error","error_message":"/upload_data direct handler failed: No table data"})"},
      {"/upload_data", "", R"({"type":"mixnmatch","tables":{},"__productid":"P1"})", 500,
       R"({"status":"error","error_message":"/upload_data direct handler failed: Missing productid"})"},
      {"/list_uploads", "P1", R"({"type":"Users"})", 500,
       R"({"status":"error","error_message":"/list_uploads direct handler failed: Unsupported sync type: Users"})"},
      {"/download_data", "P1", R"({"type":"users","slot":" [] "})", 500,
       R"({"status":"error","error_message":"/download_data direct handler failed: No type or slot specified"})"},
      {"/download_data", "P1",
       R"({"type":"mixnmatch","slot":"main","source_productid":"P9","accept_different_product":true})", 500,
       R"({"status":"error","error_message":"/download_data direct handler failed: No payload"})"},
      {"/download_data", "P1",
       R"({"type":"mixnmatch","slot":"main","source_productid":"P9","accept_different_product":"true"})", 500,
       R"({"status":"error","error_message":"/download_data direct handler failed: Accept the different Product ID before downloading"})"},
  };
  for (const auto& c : cases) {
    // Sent directly and not through post, which would need a parsed body.
    auto reply = server->call("POST", c.path, headers(c.product, "C1"), c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.text, c.text) << c.body;
  }
  // The query needs the table, which a fresh test database lacks, so at least one of the refused
  // requests must have got as far as preparing it. The uploads are turned away before they
  // connect.
  EXPECT_TRUE(stored("PAYLOAD_BYTES>0").empty());

  // The connection mode is refused as a bad request: 400, and a message without the name of the
  // route's handler in front.
  auto bad_mode = server->call("POST", "/list_uploads", headers("P1", "C1", "4"), R"({"type":"users"})");
  EXPECT_EQ(bad_mode.status, 400);
  EXPECT_EQ(bad_mode.text,
            R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})");
}

// The limit applies to the whole body in bytes, not to the value inside it. The filler 'x' needs
// no escaping in JSON, so one character is one byte and the body has exactly the size asked for.
TEST_F(SyncStoreApi, UploadsUpToSixteenMebibytes) {
  // A settings payload just under the limit is stored; one byte over is
  // refused before anything runs.
  const std::string head = R"({"type":"settings","tables":{"setting_preference":[{"CODE":"g_note","VALUE":")";
  const std::string tail = R"("}]}})";
  auto body_of_size = [&](std::size_t size) {
    // The size must be at least that of head and tail together, or the unsigned subtraction wraps
    // round.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  auto over = server->call("POST", "/upload_data", headers("P1", "C1"), body_of_size(http_api::large_body_limit + 1));
  EXPECT_EQ(over.status, 413);
  // The download route has the smaller default limit. The body is in the form of an upload, but
  // its size decides the answer.
  auto small_route = server->call("POST", "/download_data", headers("P1", "C1"),
                                  body_of_size(http_api::default_body_limit + 1));
  EXPECT_EQ(small_route.status, 413);

  auto at_limit = server->call("POST", "/upload_data", headers("P1", "C1"), body_of_size(http_api::large_body_limit));
  ASSERT_EQ(at_limit.status, 200) << at_limit.text.substr(0, 300);
  // The body names no slot, so this one row is the uploader's own, "C1", which the download below
  // asks for.
  EXPECT_EQ(stored("PAYLOAD_BYTES>0").size(), 1u);  // the refused bodies wrote nothing
  const Json back = ok("/download_data", "C2", {{"type", "settings"}, {"slot", "C1"}});
  // The full length comes back, so nothing was cut on the way in or out. Row 0 is the shared one,
  // because a counter's own secrets are added after it.
  EXPECT_EQ(back["tables"]["setting_preference"][0]["VALUE"].get<std::string>().size(),
            http_api::large_body_limit - head.size() - tail.size());
}

// Secrets are held back in both directions: an upload drops them before storing, and a download
// drops what is stored and adds those of the local database.
TEST_F(SyncStoreApi, SettingsTravelWithoutTheirSecrets) {
  const Json upload = {{"type", "settings"},
                       {"slot", "main"},
                       {"tables",
                        {{"setting_preference", Json::array({{{"CODE", "g_mailPassword"}, {"VALUE", "c1-secret"}},
                                                             {{"CODE", "g_companyName"}, {"VALUE", "Kedai Maju"}},
                                                             {{"CODE", "g_tenantAuthKey"}, {"VALUE", "c1-key"}}})}}}};
  // Three rows are sent and two of them are secrets, so one is stored and counted.
  EXPECT_EQ(ok("/upload_data", "C1", upload)["count"], 1);
  const auto rows = stored("DATASET='settings' AND COUNTERID='main'");
  ASSERT_EQ(rows.size(), 1u);
  const std::string payload = rows[0]["PAYLOAD_JSON"].get<std::string>();
  EXPECT_THAT(payload, HasSubstr("Kedai Maju"));
  EXPECT_THAT(payload, Not(HasSubstr("c1-secret")));
  EXPECT_THAT(payload, Not(HasSubstr("c1-key")));
  // The name of the secret is gone as well, so the whole row was dropped and not just its value
  // emptied.
  EXPECT_THAT(payload, Not(HasSubstr("g_mailPassword")));

  // The second counter takes the shared settings and keeps its own secrets.
  const Json download = ok("/download_data", "C2", {{"type", "settings"}, {"slot", "main"}});
  // The shared row keeps its two columns, while the own secrets are whole local rows with id and
  // category. The local company name, id 3, is missing, so the shared value wins.
  EXPECT_EQ(download["tables"]["setting_preference"], Json::parse(R"([{"CODE":"g_companyName","VALUE":"Kedai Maju"},
                {"id":1,"CODE":"g_mailPassword","VALUE":"c2-own","CATEGORY":"02.Mail"},
                {"id":2,"CODE":"g_irbmClientSecret","VALUE":"c2-irbm","CATEGORY":"09.Einvoice"}])"));

  // A payload stored with a secret (by an older program, say) does not hand
  // it out either.
  isql("UPDATE VONTREL_SYNC_DATA SET PAYLOAD_JSON='{\"tables\":{\"setting_preference\":"
       "[{\"CODE\":\"g_mailPassword\",\"VALUE\":\"leaked\"}]}}' WHERE DATASET='settings' AND COUNTERID='main';\n"
       "COMMIT;\n");
  const Json old_payload = ok("/download_data", "C2", {{"type", "settings"}, {"slot", "main"}});
  EXPECT_THAT(old_payload.dump(), Not(HasSubstr("leaked")));
  // The same code g_mailPassword is now both in the payload and in the local database, and the
  // local value is the one delivered.
  EXPECT_THAT(old_payload.dump(), HasSubstr("c2-own"));
}

// Two kinds of failure have to leave the slot as it was: one raised by the database during the
// write, and one found while checking the tables.
TEST_F(SyncStoreApi, AFailedUploadLeavesThePreviousDataSet) {
  // Has to come first: it creates the table the trigger below is attached to, and its 3 rows pass
  // the trigger's condition.
  ASSERT_EQ(ok("/upload_data", "C1", mixnmatch_upload("main", "M1"))["count"], 3);
  const std::int64_t marker = marker_of("DATASET='mixnmatch' AND COUNTERID='main'");

  // The database refuses the second upload's write.
  isql("CREATE EXCEPTION SYNC_REFUSED 'refused by the test';\n"
       "SET TERM ^ ;\n"
       "CREATE TRIGGER SYNC_REFUSE_FOR_TEST FOR VONTREL_SYNC_DATA ACTIVE BEFORE UPDATE POSITION 5 AS\n"
       "BEGIN IF (NEW.PAYLOAD_COUNT=1) THEN EXCEPTION SYNC_REFUSED; END^\n"
       "SET TERM ; ^\n"
       "COMMIT;\n");
  Json one_row = mixnmatch_upload("main", "M9");
  // Leaves the header row alone, so PAYLOAD_COUNT is 1 and the trigger raises its exception.
  one_row["tables"]["mixnmatch_dt"] = Json::array();
  auto refused = post("/upload_data", "C2", one_row);
  EXPECT_EQ(refused.status, 500);
  EXPECT_THAT(refused.text, HasSubstr("refused by the test"));
  // A foreign table is refused before anything is written.
  Json foreign = mixnmatch_upload("main", "M8");
  // An empty list is enough: the name of the table is refused, whether or not it has rows.
  foreign["tables"]["users"] = Json::array();
  EXPECT_EQ(post("/upload_data", "C2", foreign).status, 500);

  const Json back = ok("/download_data", "C2", {{"type", "mixnmatch"}, {"slot", "main"}});
  EXPECT_EQ(back["tables"], mixnmatch_upload(std::nullopt, "M1")["tables"]);
  // The uploader's name and the marker are checked as well as the tables, since one UPDATE writes
  // them together.
  EXPECT_EQ(back["counterid"], "C1");
  EXPECT_EQ(back["lastModified"], marker);
}

TEST_F(SyncStoreApi, TheMarkerMovesForwardWithEveryUploadOnly) {
  ok("/upload_data", "C1", mixnmatch_upload("main", "M1"));
  const std::string main_row = "DATASET='mixnmatch' AND COUNTERID='main'";
  const std::int64_t first = marker_of(main_row);
  ok("/upload_data", "C1", mixnmatch_upload("main", "M2"));
  const std::int64_t second = marker_of(main_row);
  // Strictly greater even when both uploads fall into the same millisecond, because the second
  // then takes the first marker plus one.
  EXPECT_GT(second, first);

  // A writer that gives an older marker still moves it forward.
  isql("UPDATE VONTREL_SYNC_DATA SET PAYLOAD_JSON='{}', LASTMODIFIED=5 WHERE " + main_row + ";\nCOMMIT;\n");
  const std::int64_t third = marker_of(main_row);
  EXPECT_GT(third, second);
  // A download's bookkeeping leaves it alone.
  ok("/download_data", "C2", {{"type", "mixnmatch"}, {"slot", "main"}});
  // The download writes LAST_DOWNSYNC_ON but neither the payload nor LAST_UPSYNC_ON, so the
  // trigger's condition does not hold.
  EXPECT_EQ(marker_of(main_row), third);
  EXPECT_FALSE(stored(main_row)[0]["LAST_DOWNSYNC_ON"].is_null());
}

// Looks for lost requests and mixed payloads under load: in each of 10 rounds, 6 uploads and 6
// downloads meet on the "main" slot.
TEST_F(SyncStoreApi, UploadsAndDownloadsOfOneSlotAtOnceAllLand) {
  // Creates the table, the trigger and the filled slot, so that a download in the first round has
  // something to find. C2 has not asked yet, so its requests in that round also compete to insert
  // its own row.
  ok("/upload_data", "C1", mixnmatch_upload("main", "M0"));
  const std::string main_row = "DATASET='mixnmatch' AND COUNTERID='main'";
  constexpr int uploads = 6;
  constexpr int downloads = 6;
  for (int round = 0; round < 10; ++round) {
    const std::int64_t before = marker_of(main_row);
    // The codes of this round's uploads; a download may also see the
    // payload the round began with.
    std::set<std::string> this_round;
    for (int i = 0; i < uploads; ++i) this_round.insert(fmt::format("U{}-{}", round, i));
    // Read before the threads start, while nothing else writes to the slot.
    const std::string previous =
        Json::parse(stored(main_row)[0]["PAYLOAD_JSON"].get<std::string>())["tables"]["mixnmatch_hd"][0]["code"]
            .get<std::string>();
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not move under them. The replies are read after the joins.
    std::vector<http_api::CollectedReply> replies(uploads + downloads);
    std::latch start(uploads + downloads);
    std::vector<std::thread> threads;
    for (int i = 0; i < uploads + downloads; ++i) {
      threads.emplace_back([&, i] {
        // Even numbers are C1 and odd ones C2, so each counter sends 3 uploads and 3 downloads per
        // round.
        const std::string counter = i % 2 == 0 ? "C1" : "C2";
        const Json body = i < uploads ? mixnmatch_upload("main", fmt::format("U{}-{}", round, i).c_str())
                                      : Json{{"type", "mixnmatch"}, {"slot", "main"}};
        // The body is built before this wait, so the requests leave as close together as possible.
        start.arrive_and_wait();
        replies[i] = post(i < uploads ? "/upload_data" : "/download_data", counter, body);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < uploads + downloads; ++i) {
      ASSERT_EQ(replies[i].status, 200) << "round " << round << ": " << replies[i].text;
      if (i < uploads) continue;
      // A whole payload: its header and its lines carry one upload's code.
      const Json answer = Json::parse(replies[i].text, nullptr, false);
      const Json& tables = answer["tables"];
      const std::string code = tables["mixnmatch_hd"][0]["code"].get<std::string>();
      // A code from an earlier round than the previous payload would mean a download had read a
      // stale row.
      EXPECT_TRUE(this_round.contains(code) || code == previous) << code;
      EXPECT_EQ(tables["mixnmatch_dt"][0]["code"], code);
      EXPECT_EQ(tables["mixnmatch_dt"][1]["code"], code);
    }
    const auto rows = stored(main_row);
    ASSERT_EQ(rows.size(), 1u);
    // One of this round's uploads is the last one.
    const Json payload = Json::parse(rows[0]["PAYLOAD_JSON"].get<std::string>());
    EXPECT_TRUE(this_round.contains(payload["tables"]["mixnmatch_hd"][0]["code"].get<std::string>())) << payload.dump();
    // The marker has to end above the round's start, whichever upload was last.
    EXPECT_GT(marker_of(main_row), before);
  }
}

// The hand-made table lacks LASTMODIFIED and the other later columns. It holds one upload of 13
// bytes, the length of {"tables":{}}, so the slot counts as filled although its row count is 0.
TEST_F(SyncStoreApi, AnOlderTableIsBroughtUpToDate) {
  isql("CREATE TABLE VONTREL_SYNC_DATA (PRODUCTID VARCHAR(80) NOT NULL, COUNTERID VARCHAR(80) NOT NULL, "
       "DATASET VARCHAR(80) NOT NULL, PAYLOAD_JSON BLOB SUB_TYPE TEXT, PAYLOAD_COUNT INTEGER DEFAULT 0, "
       "PAYLOAD_BYTES INTEGER DEFAULT 0, LAST_UPSYNC_ON TIMESTAMP, "
       "CONSTRAINT PK_VONTREL_SYNC_DATA PRIMARY KEY (PRODUCTID, COUNTERID, DATASET));\n"
       "INSERT INTO VONTREL_SYNC_DATA (PRODUCTID, COUNTERID, DATASET, PAYLOAD_JSON, PAYLOAD_COUNT, PAYLOAD_BYTES, "
       "LAST_UPSYNC_ON) VALUES ('P1', 'main', 'touch_panel', '{\"tables\":{}}', 0, 13, "
       "TIMESTAMP '2024-01-02 03:04:05.678');\n"
       "COMMIT;\n");
  const Json listing = ok("/list_uploads", "C1", {{"type", "touch_panel"}});
  // The row has no uploader recorded, and the listing gives the slot's name as counterid instead.
  ASSERT_EQ(listing["slots"].size(), 1u);
  // Columns of the newer form, with the defaults of a new row.
  EXPECT_EQ(listing["slots"][0]["counterid"], "main");
  EXPECT_EQ(listing["slots"][0]["downsync_source"], "OWN");
  // The old upload got its marker from its upload time.
  EXPECT_EQ(marker_of("DATASET='touch_panel' AND COUNTERID='main'"), 1704164645678);
  const auto counter_row = stored("DATASET='touch_panel' AND COUNTERID='C1'");
  ASSERT_EQ(counter_row.size(), 1u);
  EXPECT_EQ(counter_row[0]["ALLOW_DOWNSYNC"], 1);
  // The listing alone created this row. The uploader's id is written by an upload, so it is still
  // null.
  EXPECT_TRUE(counter_row[0]["SOURCE_COUNTERID"].is_null());
}

// C1 of product P1 looks at what X1 uploaded under P2. Nothing is uploaded under P1, so whatever
// shows up comes from P2.
TEST_F(SyncStoreApi, OtherProductsAreReadOnlyWhenAcceptedAndListedForMaintenanceSets) {
  ok("/upload_data", "X1", mixnmatch_upload("main", "OTHER"), "P2");
  // An empty object of tables is a valid upload, so P2 does have a settings slot that the last
  // check could have listed.
  ok("/upload_data", "X1", {{"type", "settings"}, {"slot", "main"}, {"tables", Json::object()}}, "P2");

  // The brackets round the product id are stripped: "[P2]" finds the rows of P2.
  const Json other = ok(
      "/download_data", "C1",
      {{"type", "mixnmatch"}, {"slot", "main"}, {"source_productid", "[P2]"}, {"accept_different_product", true}});
  EXPECT_EQ(other["productid"], "P2");
  EXPECT_EQ(other["tables"]["mixnmatch_hd"][0]["code"], "OTHER");
  // Reading another product creates no row for it under the own product.
  EXPECT_TRUE(stored("PRODUCTID='P1' AND DATASET='mixnmatch' AND PAYLOAD_BYTES>0").empty());

  EXPECT_EQ(ok("/list_uploads", "C1", {{"type", "mixnmatch"}})["slots"].size(), 0u);
  const Json all = ok("/list_uploads", "C1", {{"type", "mixnmatch"}, {"include_other_products", true}});
  ASSERT_EQ(all["slots"].size(), 1u);
  EXPECT_EQ(all["slots"][0]["productid"], "P2");
  // For settings the flag changes nothing: P2's upload from above stays out of the list.
  EXPECT_EQ(ok("/list_uploads", "C1", {{"type", "settings"}, {"include_other_products", true}})["slots"].size(), 0u);
}

}  // namespace
}  // namespace vontrel::accounting::pos_sync
