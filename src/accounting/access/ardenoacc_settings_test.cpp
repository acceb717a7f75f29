/*
 * Checks how mode, server, file and login texts become a database string, a login and alternates,
 * comparing the results as exact text so that no database is needed. The cases go from building
 * settings directly, through replacing the database from a connection string, to reading
 * everything from request headers and deriving a server key. The last three tests cover percent
 * encoding and two request helpers that play no part in the settings. Each test builds its own
 * inputs, so they can run in any order.
 */
#include "accounting/access/ardenoacc_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/access/request_helpers.hpp"
#include "shared/percent_encoding.hpp"

namespace vontrel::accounting {
namespace {

// The first three fields are inputs and the last two are expectations. The login is the same for
// every row, "u" and "p", because the loop spells it into the expected alternate.
struct BuildCase {
  const char* mode;
  const char* server;
  const char* file;
  const char* database;
  const char* alternate;  // database item of the one alternate, or nullptr
};

TEST(AccConnectionBuild, DatabaseStringAndAlternate) {
  const BuildCase cases[] = {
      {"1", "192.168.0.5", "C:\\DB\\ACC-0001.FDB", "localhost:C:/DB/ACC-0001.FDB", nullptr},
      {"2", "SRV01", "D:\\Acc\\ACC-0001.FDB", "SRV01:D:/Acc/ACC-0001.FDB", "D:/Acc/ACC-0001.FDB"},
      {"2", "10.0.0.2:3051", "C:\\x.fdb", "10.0.0.2/3051:C:/x.fdb", "C:/x.fdb"},
      {"3", "   ", "C:\\x.fdb", "localhost:C:/x.fdb", nullptr},
      {"2", "", "C:\\x.fdb", "localhost:C:/x.fdb", nullptr},
      {"2", "LOCALHOST", "C:/x.fdb", "LOCALHOST:C:/x.fdb", nullptr},
      {"2", "127.0.0.1", "C:/x.fdb", "127.0.0.1:C:/x.fdb", "C:/x.fdb"},
      {"2", "SRV01", "SRV01:C:\\x.fdb", "SRV01:C:/x.fdb", nullptr},
      {"2", "SRV01", "ACC-0001.FDB", "SRV01:ACC-0001.FDB", nullptr},
      {"2", "SRV01", "  [ D:\\a.fdb ] ", "SRV01:D:/a.fdb", "D:/a.fdb"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto built = acc_connection_build(c.mode, c.server, c.file, "u", "p");
    // Must stop the test on failure, since reading through an expected that holds no value is
    // undefined.
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->database, c.database);
    if (c.alternate == nullptr) {
      EXPECT_TRUE(built->alternates.empty());
    } else {
      ASSERT_EQ(built->alternates.size(), 1u);
      // The whole string is compared, so the order and spelling of its items are fixed too, not
      // just the database.
      EXPECT_EQ(built->alternates[0],
                std::string("PWD=p;DRIVER={Firebird ODBC Driver};Charset=NONE;user=u;database=") + c.alternate);
    }
  }
}

TEST(AccConnectionBuild, UserPasswordAndEmptyFile) {
  auto built = acc_connection_build("1", "", "C:/a.fdb", " SysDba ", " [secret] ");
  ASSERT_TRUE(built.has_value());
  // Upper-casing applies to this one name: "Admin" below keeps its letter case. Square brackets
  // are stripped along with the blanks, as the password shows.
  EXPECT_EQ(built->user, "SYSDBA");
  EXPECT_EQ(built->password, "secret");
  EXPECT_EQ(acc_connection_build("1", "", "C:/a.fdb", "Admin", "p")->user, "Admin");

  auto empty = acc_connection_build("1", "", "   ", "u", "p");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().status, 500);
  EXPECT_EQ(empty.error().message, "Database File name is empty. Please fill in the database path (e.g. "
                                   "C:\\Morvek\\ArdenoAccounting\\DB\\ACC-0001.FDB)");
}

TEST(SettingsForConnectionString, TakesOnlyTheDatabaseItem) {
  AccountingDbSettings settings{{"alt"}, "SRV:D:/old.fdb", "SYSDBA", "pw"};
  // The item's name matches despite its capital and the blanks around it, and the value is
  // trimmed. The string's own user and PWD items must not replace the login.
  auto derived = ardenoacc_settings_for_connection_string(settings, "DRIVER=x; Database = D:/a.fdb ;user=u;PWD=z");
  EXPECT_EQ(derived.database, "D:/a.fdb");
  EXPECT_EQ(derived.user, "SYSDBA");
  EXPECT_EQ(derived.password, "pw");
  EXPECT_EQ(derived.alternates, settings.alternates);
  // A missing item keeps the old database, while an item that is present but empty, as in the next
  // check, replaces it with an empty one.
  EXPECT_EQ(ardenoacc_settings_for_connection_string(settings, "DRIVER=x;user=u").database, "SRV:D:/old.fdb");
  EXPECT_EQ(ardenoacc_settings_for_connection_string(settings, "database=").database, "");
}

TEST(SettingsFromHeaders, ModeHeader) {
  // "02" is refused although it equals 2 as a number: the mode is compared as text.
  const char* refused[] = {"02", "4", "", "x"};
  for (const char* mode : refused) {
    auto result = ardenoacc_settings_from_headers(
        HeaderList{{"x-ardenoacc-db-in", mode}, {"x-ardenoacc-db-filename", "C:/a.fdb"}}, {});
    ASSERT_FALSE(result.has_value()) << mode;
    EXPECT_EQ(result.error().status, 400);
    EXPECT_EQ(result.error().message, "Unsupported Ardeno Accounting database connection mode.");
  }
  // A missing mode header is refused just like an empty one; there is no default mode.
  EXPECT_FALSE(ardenoacc_settings_from_headers(HeaderList{{"x-ardenoacc-db-filename", "C:/a.fdb"}}, {}).has_value());
  // Header names match in any letter case and the mode is trimmed before it is checked, so " 2 "
  // passes.
  auto accepted = ardenoacc_settings_from_headers(
      HeaderList{
          {"X-ArdenoAcc-DB-In", " 2 "}, {"x-ardenoacc-server-ip", "srv"}, {"x-ardenoacc-db-filename", "D:\\a.fdb"}},
      {});
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->database, "srv:D:/a.fdb");
}

TEST(AccountingServerKey, OneServerWhateverItsDatabaseOrLoginAnotherForAnotherHostOrPort) {
  // Varies one part of the address or login at a time against the same base key.
  const auto key = [](const char* server, const char* file, const char* user = "u") {
    return accounting_server_key(HeaderList{{"x-ardenoacc-db-in", "2"},
                                            {"x-ardenoacc-server-ip", server},
                                            {"x-ardenoacc-db-filename", file},
                                            {"x-ardenoacc-fb-user", user}});
  };
  const std::uint64_t srv = key("srv", "D:/a.fdb");
  EXPECT_NE(srv, 0u);
  EXPECT_EQ(key("srv", "D:/b.fdb", "other"), srv);
  EXPECT_EQ(key("SRV", "D:/a.fdb"), srv);
  // A server without a port counts as port 3050, so both spellings must share one key; otherwise
  // requests to one server would wait on two.
  EXPECT_EQ(key("srv:3050", "D:/a.fdb"), srv);
  EXPECT_NE(key("srv:3051", "D:/a.fdb"), srv);
  EXPECT_NE(key("other", "D:/a.fdb"), srv);
  // Headers that name no database name no server.
  EXPECT_EQ(accounting_server_key(HeaderList{{"x-ardenoacc-db-in", "7"}}), 0u);
}

TEST(SettingsFromHeaders, BlankLoginTakesTheConfiguredDefaults) {
  const AccountingLoginDefaults saved;
  EXPECT_EQ(saved.user, "sysdba");
  EXPECT_EQ(saved.password.size(), 9u);
  HeaderList headers{{"x-ardenoacc-db-in", "1"},
                     {"x-ardenoacc-db-filename", "C:/a.fdb"},
                     {"x-ardenoacc-fb-user", "[]"},
                     {"x-ardenoacc-fb-password", "   "}};
  // "[]" counts as blank because the brackets are stripped first. The default user then goes
  // through the same upper-casing as a header's, hence "SYSDBA" from "sysdba".
  auto settings = ardenoacc_settings_from_headers(headers, saved);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->user, "SYSDBA");
  EXPECT_EQ(settings->password, saved.password);

  // Same headers with another login: the fallback must follow the argument on each call.
  settings = ardenoacc_settings_from_headers(headers, AccountingLoginDefaults{"operator", "changed-secret"});
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->user, "operator");
  EXPECT_EQ(settings->password, "changed-secret");

  settings = ardenoacc_settings_from_headers(HeaderList{{"x-ardenoacc-db-in", "1"},
                                                        {"x-ardenoacc-db-filename", "C:/a.fdb"},
                                                        {"x-ardenoacc-fb-user", "[ADMIN]"},
                                                        {"x-ardenoacc-fb-password", "pw"}},
                                             saved);
  EXPECT_EQ(settings->user, "ADMIN");
  EXPECT_EQ(settings->password, "pw");
}

TEST(ServerAddress, Normalize) {
  // A colon becomes "/" only when it is the sole one, no "/" is present and just digits or nothing
  // follow it. So "server:" changes, while "server:abc" and "a:1:2" stay as they are.
  const std::pair<const char*, const char*> cases[] = {{"192.168.1.5:3052", "192.168.1.5/3052"},
                                                       {"myserver\\share", "myserver/share"},
                                                       {"192.168.1.5/3051:3052", "192.168.1.5/3051:3052"},
                                                       {"server:", "server/"},
                                                       {"server", "server"},
                                                       {"server:abc", "server:abc"},
                                                       {"a:1:2", "a:1:2"}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(server_address_normalize(input), expected) << input;
  EXPECT_EQ(path_to_forward_slashes(" host:3051 "), "host/3051");
  // Without a name before the colon there is no host to attach a port to, so the text stays
  // unchanged.
  EXPECT_EQ(path_to_forward_slashes(":3051"), ":3051");
}

TEST(PercentCoding, Encode) {
  using shared::PercentKept;
  EXPECT_EQ(shared::percent_encode("AB-12 x/y", PercentKept::unreserved), "AB-12%20x%2Fy");
  // Encoding works byte by byte: one accented letter of two UTF-8 bytes yields two escapes.
  EXPECT_EQ(shared::percent_encode("\xC3\xA9", PercentKept::unreserved), "%C3%A9");
  EXPECT_EQ(shared::percent_encode("a.b_c~d", PercentKept::unreserved), "a.b_c~d");
}

TEST(LimitParam, Range) {
  EXPECT_EQ(limit_param(Json::object()).value(), 100u);
  EXPECT_EQ(limit_param(Json{{"limit", nullptr}}).value(), 100u);
  // Zero is a valid limit of its own and must not fall back to 100 as absent and null do.
  EXPECT_EQ(limit_param(Json{{"limit", 0}}).value(), 0u);
  EXPECT_EQ(limit_param(Json{{"limit", 1000}}).value(), 1000u);
  // One value past each end, a fraction, and a number sent as text, which is not converted.
  for (const Json& bad : {Json(1001), Json(-1), Json(5.5), Json("10")}) {
    auto result = limit_param(Json{{"limit", bad}});
    ASSERT_FALSE(result.has_value()) << bad.dump();
    EXPECT_EQ(result.error().message, "limit must be an integer from 0 to 1000");
  }
}

TEST(JsonSqlParams, Conversion) {
  const Json request = Json::parse(R"({"params":[1,"a",null,true,1.5,{"x":1},18446744073709551615]})");
  const std::vector<SqlParam> params = json_sql_params(request);
  ASSERT_EQ(params.size(), 7u);
  EXPECT_EQ(params[0], SqlParam(std::int64_t{1}));
  EXPECT_EQ(params[1], SqlParam("a"));
  EXPECT_TRUE(params[2].is_null());
  EXPECT_EQ(params[3], SqlParam(true));
  EXPECT_EQ(params[4], SqlParam(1.5));
  EXPECT_EQ(params[5], SqlParam("{\"x\":1}"));
  // 18446744073709551615 exceeds the signed 64-bit maximum of 9223372036854775807, so it is passed
  // as a double, rounded the same way as the literal here.
  EXPECT_EQ(params[6], SqlParam(18446744073709551615.0));
  // A "params" that is not an array yields no parameters instead of an error.
  EXPECT_TRUE(json_sql_params(Json{{"params", "text"}}).empty());
}

}  // namespace
}  // namespace vontrel::accounting
