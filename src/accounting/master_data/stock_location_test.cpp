// Stock location creation over the loopback API against the real Firebird
// server: normalisation and the length rules, refused control characters,
// duplicates in any letter case, and a failed insert that writes nothing.
#include "accounting/master_data/stock_location.hpp"

#include "accounting/master_data/test_support.hpp"

namespace vontrel::accounting::master_data {
namespace {

using test::MasterDataApi;

// Builds the exact reply text expected for a failed creation, so the tests compare the key order
// and the route's prefix as well as the message.
std::string location_failure(std::string_view text) {
  return Json{{"status", "error"}, {"error_message", fmt::format("/create_location direct handler failed: {}", text)}}
      .dump();
}

TEST(LocationFields, CodesAndNamesAreNormalisedAndBounded) {
  const std::string code_message = "Location Code must be 1 to 10 characters and cannot be ----";
  const std::string name_message = "Location Name must be 1 to 80 characters";
  struct Case {
    std::string code, name, expected_code, expected_name, failure;
  };
  // Only exactly four dashes are refused; five pass as an ordinary code. The bytes C2 85 are one
  // control character in UTF-8, which a check on single ASCII bytes would miss. The NUL case
  // passes its length of 6, since a plain literal would end at "Ked". A tab is refused inside a
  // code but kept inside a name.
  const std::vector<Case> cases = {
      {"  wh01 ", " Main Store  ", "WH01", "Main Store", ""},
      {"----", "Kedai", "", "", code_message},
      {"-----", "Kedai", "-----", "Kedai", ""},
      {"", "", "", "", code_message},
      {"   ", "Kedai", "", "", code_message},
      {"abcdefghij", "Kedai", "ABCDEFGHIJ", "Kedai", ""},
      {"abcdefghijk", "Kedai", "", "", code_message},
      // ß becomes SS: counted after upper-casing, nine letters grow to ten and eleven.
      {"abcdefghß", "Kedai", "ABCDEFGHSS", "Kedai", ""},
      {"abcdefghiß", "Kedai", "", "", code_message},
      {"ÉTÉ", "Kedai", "ÉTÉ", "Kedai", ""},
      {"WH01", "", "", "", name_message},
      {"WH01", std::string(80, 'n'), "WH01", std::string(80, 'n'), ""},
      {"WH01", std::string(81, 'n'), "", "", name_message},
      {"WH\x01", "Kedai", "", "", code_message},
      {"WH\x7F", "Kedai", "", "", code_message},
      {"WH\xC2\x85X", "Kedai", "", "", code_message},
      {"WH\tX", "Kedai", "", "", code_message},
      {"WH01", std::string("Ked\0ai", 6), "", "", name_message},
      {"WH01", "Ked\tai", "WH01", "Ked\tai", ""},
  };
  for (const auto& c : cases) {
    auto fields = location_fields_validate(c.code, c.name);
    // An empty failure text marks a case that must be accepted.
    if (c.failure.empty()) {
      ASSERT_TRUE(fields) << c.code << ": " << fields.error().message;
      EXPECT_EQ(fields->code, c.expected_code);
      EXPECT_EQ(fields->name, c.expected_name);
    } else {
      ASSERT_FALSE(fields) << c.code;
      EXPECT_EQ(fields.error().message, c.failure) << c.code;
    }
  }
}

TEST_F(MasterDataApi, ALocationIsStoredTrimmedUpperCasedAndActive) {
  // The quote in the code checks that it survives both the quoted duplicate query and the bound
  // insert.
  auto reply = post("/create_location", Json{{"code", " wh'01 "}, {"description", " Main Store "}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.text, R"({"status":"OK","code":"WH'01","description":"Main Store"})");
  // The body is sent as raw text to keep the code a JSON number; it is stored and answered as the
  // text "12".
  auto numeric = post("/create_location", std::string(R"({"code":12,"description":"Dua Belas"})"));
  ASSERT_EQ(numeric.status, 200) << numeric.text;
  EXPECT_EQ(numeric.text, R"({"status":"OK","code":"12","description":"Dua Belas"})");

  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection) << connection.error().message;
  // The quote is doubled as SQL requires. Ordering by code puts "12" before "WH'01", so the row
  // with the trimmed name is the second one.
  auto rows = connection->query(
      "SELECT TRIM(CODE), DESCRIPTION, ISACTIVE FROM ST_LOCATION WHERE CODE IN ('WH''01', '12') ORDER BY CODE");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*(*rows)[0][0].value.text(), "12");
  EXPECT_EQ(*(*rows)[1][0].value.text(), "WH'01");
  EXPECT_EQ(*(*rows)[1][1].value.text(), "Main Store");
  EXPECT_EQ((*rows)[1][2].value, ColumnValue(true));
}

TEST_F(MasterDataApi, ADuplicateOrRefusedLocationWritesNothing) {
  // The stored code is in lower case with a trailing blank, so "MAIN" clashes with it only if the
  // stored side is trimmed and upper-cased as well.
  isql("INSERT INTO ST_LOCATION (CODE, DESCRIPTION) VALUES ('main ', 'Lama'); COMMIT;");
  struct Case {
    Json body;
    std::string failure;
  };
  // The first two cases fail against stored rows, the last two on the field rules. All four give
  // status 500 with the same prefix.
  const std::vector<Case> cases = {
      {{{"code", "MAIN"}, {"description", "Baru"}}, "Location Code already exists"},
      {{{"code", "gudang"}, {"description", "Baru"}}, "Location Code already exists"},
      {{{"code", "----"}, {"description", "Baru"}}, "Location Code must be 1 to 10 characters and cannot be ----"},
      {{{"code", "NEW"}, {"description", std::string(81, 'x')}}, "Location Name must be 1 to 80 characters"},
  };
  for (const auto& c : cases) {
    auto reply = post("/create_location", c.body);
    EXPECT_EQ(reply.status, 500) << c.body.dump();
    EXPECT_EQ(reply.text, location_failure(c.failure)) << c.body.dump();
  }
  auto connection = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connection) << connection.error().message;
  auto count = connection->query_one("SELECT COUNT(*) FROM ST_LOCATION WHERE UPPER(TRIM(CODE)) IN ('MAIN', 'GUDANG')");
  ASSERT_TRUE(count && *count) << (count ? "" : count.error().message);
  // One row is the 'main ' added above and the other is the GUDANG that was already stored. A
  // duplicate that got through would make it three.
  EXPECT_EQ((**count)[0].value, ColumnValue(std::int64_t{2}));
}

TEST_F(MasterDataApi, AFailedLocationInsertIsReportedAndRolledBack) {
  // A trigger that refuses every new row: the insert fails after the checks.
  isql("SET TERM ^; CREATE EXCEPTION NO_NEW_LOCATION 'no new locations'^ "
       "CREATE TRIGGER ST_LOCATION_REFUSE FOR ST_LOCATION BEFORE INSERT AS BEGIN EXCEPTION NO_NEW_LOCATION; END^ "
       "SET TERM ;^ COMMIT;");
  // The code is new and both values fit, so the request passes the duplicate and size checks and
  // only the INSERT itself can fail.
  auto reply = post("/create_location", Json{{"code", "NEW"}, {"description", "Baru"}});
  ASSERT_EQ(reply.status, 500) << reply.text;
  const std::string message = reply_json(reply)["error_message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("/create_location direct handler failed: Could not create Location: ")) << message;
  // The server's own text must reach the caller behind the fixed prefix, as it is the only hint at
  // the cause.
  EXPECT_NE(message.find("no new locations"), std::string::npos) << message;
}

TEST_F(MasterDataApi, LocationRequestsWithBadHeadersOrAMissingTableAreRefused) {
  // The code and name are empty too, yet the reply is about the mode: the settings are judged
  // before the fields.
  auto bad_mode = server->call("POST", "/create_location", accounting_headers("4"), R"({"code":"","description":""})");
  EXPECT_EQ(bad_mode.status, 400);
  EXPECT_EQ(bad_mode.text,
            R"({"status":"error","error_message":"Unsupported Ardeno Accounting database connection mode."})");

  // The connection still works, so the failure comes from the first query on the table, and its
  // text must name the table.
  isql("DROP TABLE ST_LOCATION; COMMIT;");
  auto missing = post("/create_location", Json{{"code", "NEW"}, {"description", "Baru"}});
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(reply_json(missing)["error_message"].get<std::string>().find("ST_LOCATION"), std::string::npos)
      << missing.text;
}

}  // namespace
}  // namespace vontrel::accounting::master_data
