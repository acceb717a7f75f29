#include "accounting/fb_wire/routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting::fb_wire {
namespace {

// The program's accounting login setting at its default values.
const AccountingLoginDefaults login;

TEST(SmokeTestQuery, ParametersBecomeAnObject) {
  struct Case {
    const char* query;
    const char* object;
  };
  const Case cases[] = {
      {"", "{}"},
      {"port=3051", R"({"port":3051})"},
      {"port=+3051", R"({"port":3051})"},
      {"port=030", R"({"port":30})"},
      {"port=70000", R"({"port":70000})"},
      {"port=18446744073709551616", R"({"port":"18446744073709551616"})"},
      {"port=30a", R"({"port":"30a"})"},
      {"port=", R"({"port":""})"},
      {"host=srv+one&db=C%3A%2Fdb%2Fa.fdb", R"({"host":"srv one","db":"C:/db/a.fdb"})"},
      {"user&pass=%zz", R"({"user":"","pass":"%zz"})"},
      {"a=1&&a=2", R"({"a":"2"})"},
  };
  for (const Case& c : cases) {
    auto object = smoke_test_query_object(c.query);
    ASSERT_TRUE(object) << c.query;
    EXPECT_EQ(object->dump(), Json::parse(c.object).dump()) << c.query;
  }
  EXPECT_FALSE(smoke_test_query_object("host=%FF"));
}

TEST(SmokeTestRoutes, RegistersBothMethods) {
  http_api::Router router;
  ASSERT_TRUE(add_routes(router, login));
  EXPECT_NE(router.find("GET", "/fbwire_smoke_test"), nullptr);
  EXPECT_NE(router.find("POST", "/fbwire_smoke_test"), nullptr);
  EXPECT_FALSE(add_routes(router, login));  // a second registration is refused
}

TEST(SmokeTestRoutes, RefusesUnreadableInput) {
  http_api::Request post;
  post.method = "POST";
  post.path = "/fbwire_smoke_test";
  post.headers.add("content-type", "application/json");
  post.body = "{not json";
  EXPECT_EQ(connection_smoke_test_post(post, login).status, 400);

  http_api::Request get;
  get.method = "GET";
  get.path = "/fbwire_smoke_test";
  get.query = "host=%FF";
  EXPECT_EQ(connection_smoke_test_get(get, login).status, 400);
}

TEST(SmokeTestRoutes, AnswerStatus200ForEveryOutcome) {
  VONTREL_REQUIRE_FIREBIRD();
  auto db = testing::FirebirdTestDatabase::create({});
  ASSERT_TRUE(db) << db.error().message;

  http_api::Request get;
  get.method = "GET";
  get.path = "/fbwire_smoke_test";
  get.query = fmt::format("host={}&port={}&user=SYSDBA&db={}&pass={}", testing::firebird_test_host(),
                          testing::firebird_test_port(), db->path(), testing::firebird_test_password());
  const http_api::Response ok = connection_smoke_test_get(get, login);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Json::parse(ok.body).value("ok", false), true) << ok.body;

  http_api::Request post;
  post.method = "POST";
  post.path = "/fbwire_smoke_test";
  post.headers.add("content-type", "application/json");
  Json body = Json::object();
  body["host"] = testing::firebird_test_host();
  body["port"] = testing::firebird_test_port();
  body["db"] = db->path();
  body["pass"] = "wrong-password";
  post.body = body.dump();
  const http_api::Response failed = connection_smoke_test_post(post, login);
  EXPECT_EQ(failed.status, 200);
  const Json answer = Json::parse(failed.body);
  EXPECT_EQ(answer.value("ok", true), false);
  EXPECT_TRUE(answer.value("error", std::string()).starts_with("connect failed: sql error -902")) << failed.body;
}

}  // namespace
}  // namespace vontrel::accounting::fb_wire
