#include "accounting/fb_wire/fbwire_smoke.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/fb_wire/fake_server_test_support.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

using test::FakeServer;
using test::xdr_buffer;
using test::xdr_int;
using testing::FirebirdTestDatabase;

constexpr std::chrono::milliseconds short_limit{400};

Json request_for(const FirebirdTestDatabase& db) {
  Json request = Json::object();
  request["host"] = testing::firebird_test_host();
  request["port"] = testing::firebird_test_port();
  request["db"] = db.path();
  request["user"] = "SYSDBA";
  request["pass"] = testing::firebird_test_password();
  return request;
}

std::string error_of(const Json& answer) {
  EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
  return answer.value("error", std::string());
}

TEST(SmokeTestParams, DefaultsAndLookups) {
  const SmokeTestParams defaults = smoke_test_params_from(Json::object(),
                                                          AccountingLoginDefaults{"SYSDBA", "from-the-setting"});
  EXPECT_EQ(defaults.host, VONTREL_FBWIRE_DEFAULT_HOST_FOR_TESTS);
  EXPECT_EQ(defaults.port, default_server_port);
  EXPECT_EQ(defaults.db, "c:/morvek/ardenoaccounting/db/acc-0001.fdb");
  EXPECT_EQ(defaults.user, "SYSDBA");
  EXPECT_EQ(defaults.password, "from-the-setting");

  struct Case {
    const char* request;
    const char* host;
    std::uint64_t port;
  };
  const Case cases[] = {
      {R"({"HOST":"srv"})", "srv", default_server_port},
      {R"({"Host":"srv"})", VONTREL_FBWIRE_DEFAULT_HOST_FOR_TESTS, default_server_port},
      {R"({"host":"  srv  ","port":3051})", "srv", 3051},
      {R"({"port":"3051"})", VONTREL_FBWIRE_DEFAULT_HOST_FOR_TESTS, default_server_port},
      {R"({"port":-1})", VONTREL_FBWIRE_DEFAULT_HOST_FOR_TESTS, default_server_port},
      {R"({"port":3051.5})", VONTREL_FBWIRE_DEFAULT_HOST_FOR_TESTS, default_server_port},
      {R"({"PORT":3051})", VONTREL_FBWIRE_DEFAULT_HOST_FOR_TESTS, default_server_port},
      {R"({"port":70000})", VONTREL_FBWIRE_DEFAULT_HOST_FOR_TESTS, 70000},
  };
  for (const Case& c : cases) {
    const SmokeTestParams params = smoke_test_params_from(Json::parse(c.request), {});
    EXPECT_EQ(params.host, c.host) << c.request;
    EXPECT_EQ(params.port, c.port) << c.request;
  }
}

TEST(SmokeTest, AnswersTheServersFacts) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->run_isql("CREATE TABLE SY_PROFILE (RNAME VARCHAR(40), RVALUE VARCHAR(200));\n"
                           "COMMIT;\n"
                           "INSERT INTO SY_PROFILE VALUES ('Address', 'Jalan Bunga');\n"
                           "INSERT INTO SY_PROFILE VALUES ('CompanyName', ' Kedai Maju Sdn Bhd ');\n"
                           "CREATE VIEW V_PROFILE AS SELECT RNAME FROM SY_PROFILE;\n"
                           "COMMIT;\n"));
  const Json answer = ardenoacc_connection_params(request_for(*db), {});
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "host", "port", "db", "connect_ms", "current_timestamp",
                                            "user_table_count", "ardenoacc_company_name"}));
  EXPECT_EQ(answer["host"], testing::firebird_test_host());
  EXPECT_EQ(answer["port"], testing::firebird_test_port());
  EXPECT_EQ(answer["db"], db->path());
  EXPECT_TRUE(answer["connect_ms"].is_number_integer());
  EXPECT_GE(answer["connect_ms"].get<std::int64_t>(), 0);
  // The server's own text form: "2024-05-01 10:11:12.3450".
  const std::string stamp = answer["current_timestamp"].get<std::string>();
  EXPECT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(answer["user_table_count"], 2);  // the table and the view
  EXPECT_EQ(answer["ardenoacc_company_name"], " Kedai Maju Sdn Bhd ");
}

TEST(SmokeTest, CompanyNameIsNullWithoutAProfile) {
  VONTREL_REQUIRE_FIREBIRD();
  struct Case {
    const char* name;
    const char* script;
    int tables;
  };
  const Case cases[] = {
      {"no table", "", 0},
      {"no name and value columns", "CREATE TABLE SY_PROFILE (COMPANYNAME VARCHAR(100));\nCOMMIT;\n", 1},
      {"no company row", "CREATE TABLE SY_PROFILE (RNAME VARCHAR(40), RVALUE VARCHAR(200));\nCOMMIT;\n", 1},
      {"a NULL value",
       "CREATE TABLE SY_PROFILE (RNAME VARCHAR(40), RVALUE VARCHAR(200));\nCOMMIT;\n"
       "INSERT INTO SY_PROFILE VALUES ('CompanyName', NULL);\nCOMMIT;\n",
       1},
  };
  for (const Case& c : cases) {
    auto db = FirebirdTestDatabase::create({});
    ASSERT_TRUE(db) << db.error().message;
    if (*c.script != '\0') {
      ASSERT_TRUE(db->run_isql(c.script)) << c.name;
    }
    const Json answer = ardenoacc_connection_params(request_for(*db), {});
    ASSERT_EQ(answer.value("ok", false), true) << c.name << ": " << answer.dump();
    EXPECT_TRUE(answer["ardenoacc_company_name"].is_null()) << c.name;
    EXPECT_EQ(answer["user_table_count"], c.tables) << c.name;
  }
}

TEST(SmokeTest, ConnectFailures) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;

  Json wrong_password = request_for(*db);
  wrong_password["pass"] = "not-the-password";
  EXPECT_EQ(error_of(ardenoacc_connection_params(wrong_password, {})),
            "connect failed: sql error -902: Your user name and password are not defined. Ask your database "
            "administrator to set up a Firebird login.");

  Json missing = request_for(*db);
  missing["db"] = db->path() + ".missing.fdb";
  const std::string missing_error = error_of(ardenoacc_connection_params(missing, {}));
  EXPECT_TRUE(missing_error.starts_with("connect failed: sql error -902: I/O error during \"open\" operation for file"))
      << missing_error;
  EXPECT_NE(missing_error.find(".missing.fdb"), std::string::npos) << missing_error;
}

TEST(SmokeTest, DefaultPasswordComesFromTheLoginSetting) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;
  Json request = request_for(*db);
  request.erase("pass");
  const Json with_setting = ardenoacc_connection_params(
      request, AccountingLoginDefaults{"SYSDBA", testing::firebird_test_password()});
  const Json with_other_setting = ardenoacc_connection_params(request,
                                                              AccountingLoginDefaults{"SYSDBA", "changed-secret"});
  EXPECT_EQ(with_setting.value("ok", false), true) << with_setting.dump();
  EXPECT_TRUE(error_of(with_other_setting).starts_with("connect failed: sql error -902: Your user name"));
}

TEST(SmokeTest, PortAboveTheTcpRangeIsRefused) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;
  // Its low 16 bits are the port the real server listens on.
  Json request = request_for(*db);
  const unsigned above = 65536 + testing::firebird_test_port();
  request["port"] = above;
  EXPECT_EQ(error_of(ardenoacc_connection_params(request, {})),
            fmt::format("connect failed: error: port {} is above the highest TCP port 65535", above));
}

TEST(SmokeTest, SilentServerEndsAtTheTimeLimit) {
  FakeServer silent("", true);
  Json request = Json::object();
  request["host"] = "127.0.0.1";
  request["port"] = silent.port();
  request["pass"] = "x";
  const auto started = std::chrono::steady_clock::now();
  const std::string error = error_of(ardenoacc_connection_params(request, {}, short_limit));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(error.starts_with("connect failed: io error: no answer")) << error;
  EXPECT_TRUE(silent.accepted());
  // Well before the default limit of 15 s.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(SmokeTest, MalformedServerAnswersAreErrors) {
  const std::string cond_accept_head = xdr_int(98) + xdr_int(0xFFFF800D) + xdr_int(1) + xdr_int(3);
  const std::string tail = xdr_buffer("Srp") + xdr_int(0) + xdr_buffer("");
  struct Case {
    const char* name;
    std::string answer;
    const char* error_start;
  };
  const Case cases[] = {
      {"closed at once", "", "connect failed: io error: "},
      {"unknown operation", xdr_int(12345), "connect failed: error: malformed answer"},
      {"cut inside a number", xdr_int(98) + std::string("\xFF\xFF", 2), "connect failed: io error: "},
      {"huge buffer length", cond_accept_head + xdr_int(0x7FFFFFF0), "connect failed: error: malformed answer"},
      {"buffer longer than what follows", cond_accept_head + xdr_int(64) + "abcd", "connect failed: io error: "},
      {"salt length past the data",
       cond_accept_head +
           xdr_buffer(std::string("\xFF\x00"
                                  "ab",
                                  4)) +
           tail,
       "connect failed: error: malformed answer"},
      {"key that is not hexadecimal",
       cond_accept_head +
           xdr_buffer(std::string("\x02\x00"
                                  "ab"
                                  "\x03\x00"
                                  "xyz",
                                  9)) +
           tail,
       "connect failed: error: malformed answer"},
      {"status vector of an unknown kind",
       xdr_int(9) + xdr_int(0) + xdr_int(0) + xdr_int(0) + xdr_buffer("") + xdr_int(77),
       "connect failed: error: malformed answer"},
      {"status vector without an end", xdr_int(9) + xdr_int(0) + xdr_int(0) + xdr_int(0) + xdr_buffer("") + xdr_int(1),
       "connect failed: io error: "},
  };
  for (const Case& c : cases) {
    FakeServer server(c.answer, false);
    Json request = Json::object();
    request["host"] = "127.0.0.1";
    request["port"] = server.port();
    request["pass"] = "x";
    const std::string error = error_of(ardenoacc_connection_params(request, {}, short_limit));
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace vontrel::accounting::fb_wire
