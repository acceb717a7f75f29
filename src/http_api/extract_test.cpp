#include "http_api/extract.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_api/core_routes.hpp"
#include "http_api/test_support.hpp"
#include "records/api_bodies.hpp"

namespace vontrel::http_api {
namespace {

// Routes that read their input through the extractors and echo what they got.
// `oauth` must outlive the router.
Router extracting_router(OAuthResultSlot& oauth) {
  Router router;
  EXPECT_TRUE(add_core_routes(router, oauth).has_value());
  EXPECT_TRUE(router
                  .add("POST", "/open-url",
                       [](const Request& r) {
                         auto body = json_body<records::OpenUrlRequest>(r);
                         if (!body) return body.error();
                         return text_response(200, "url=" + body->url);
                       })
                  .has_value());
  EXPECT_TRUE(router
                  .add("POST", "/ntt-proxy",
                       [](const Request& r) {
                         auto body = json_body<records::NttProxyRequest>(r);
                         if (!body) return body.error();
                         return text_response(200, "ip=" + body->ip);
                       })
                  .has_value());
  EXPECT_TRUE(router
                  .add("POST", "/free_json",
                       [](const Request& r) {
                         auto body = json_value_body(r);
                         if (!body) return body.error();
                         return json_response(200, *body);
                       })
                  .has_value());
  return router;
}

TEST(Extraction, BodyRejectionsCarryPathsAndPositions) {
  OAuthResultSlot oauth;
  test::TestServer s(extracting_router(oauth));
  ASSERT_TRUE(s.server);
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const std::string parse = "Failed to parse the request body as JSON: ";
  struct Case {
    const char* path;
    const char* content_type;  // nullptr: none sent
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/open-url", "application/json; charset=utf-8", R"({"url":"https://x.test","target":1})", 200,
       "url=https://x.test"},
      {"/open-url", "application/vnd.api+json", R"(["https://y.test"])", 200, "url=https://y.test"},
      {"/open-url", "application/json", "{\"url\":\"a\"}\nmore text", 200, "url=a"},
      {"/open-url", "text/plain", R"({"url":"a"})", 415, "Expected request with `Content-Type: application/json`"},
      {"/open-url", nullptr, R"({"url":"a"})", 415, "Expected request with `Content-Type: application/json`"},
      {"/open-url", "application/json", "{}", 422, data + "missing field `url` at line 1 column 2"},
      {"/open-url", "application/json", R"({"url":5})", 422,
       data + "url: invalid type: integer `5`, expected a string at line 1 column 8"},
      {"/open-url", "application/json", "", 400, parse + "EOF while parsing a value at line 1 column 0"},
      {"/ntt-proxy", "application/json", "[\"1.2.3.4\",\"<x/>\",\n\"9\"]", 422,
       data + "[2]: invalid type: string \"9\", expected u64 at line 2 column 3"},
      {"/ntt-proxy", "application/json", R"({"ip":"1.2.3.4","command":"c",})", 400,
       parse + "trailing comma at line 1 column 31"},
  };
  for (const auto& c : cases) {
    HeaderList headers;
    if (c.content_type) headers.add("Content-Type", c.content_type);
    auto reply = s.call("POST", c.path, headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.text, c.text) << c.body;
  }
}

TEST(Extraction, FreeJsonBodiesAndTheLimitBeforeThem) {
  OAuthResultSlot oauth;
  test::TestServer s(extracting_router(oauth));
  ASSERT_TRUE(s.server);
  const HeaderList json{{"Content-Type", "application/json"}};
  EXPECT_EQ(s.call("POST", "/free_json", json, R"({"b":[1,2],"a":null})").text, R"({"b":[1,2],"a":null})");
  EXPECT_EQ(s.call("POST", "/free_json", json, "[1,").status, 400);
  // A body over the route's limit never reaches the extractor.
  std::string big = "[\"" + std::string(default_body_limit, 'x') + "\"]";
  auto over = s.call("POST", "/free_json", json, big);
  EXPECT_EQ(over.status, 413);
}

}  // namespace
}  // namespace vontrel::http_api
