/*
 * Runs the lenient reader of the request's cloud API keys over a table of bodies, each with the
 * keys expected from it or none. The accepted rows show how "enabled" and the key values are
 * converted; the others show near misses, such as the number 1.0, the word "on" and a differently
 * spelled "ArdenoApi".
 */
#include "accounting/cloud_api/credentials.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vontrel::accounting::cloud_api {
namespace {

TEST(CloudCredentials, ReadFromTheRequestBody) {
  struct Case {
    const char* body;
    // No value means that the body does not choose the cloud API; a pair of empty texts means that
    // it does, but names no keys.
    std::optional<std::pair<const char*, const char*>> keys;
  } cases[] = {
      {R"({"ardenoapi":{"enabled":"Yes","accessKey":"  AK ","secretKey":"SK"}})", {{"AK", "SK"}}},
      {R"({"ardenoapi":{"enabled":1}})", {{"", ""}}},
      {R"({"ardenoapi":{"enabled":true,"accessKey":12,"secretKey":null}})", {{"12", ""}}},
      {R"({"ardenoapi":{"enabled":" t ","accessKey":false,"secretKey":["x"]}})", {{"false", ""}}},
      {R"({"ardenoapi":{"enabled":1.0,"accessKey":"AK"}})", std::nullopt},
      {R"({"ardenoapi":{"enabled":"on","accessKey":"AK"}})", std::nullopt},
      {R"({"ardenoapi":{"enabled":0,"accessKey":"AK"}})", std::nullopt},
      {R"({"ardenoapi":{"accessKey":"AK"}})", std::nullopt},
      {R"({"ardenoapi":true})", std::nullopt},
      {R"({"ArdenoApi":{"enabled":true}})", std::nullopt},
      {R"([{"ardenoapi":{"enabled":true}}])", std::nullopt},
      {R"("ardenoapi")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = ardenoapi_credentials_from_json(Json::parse(c.body));
    // Must come before the reads below: it stops the test on a mismatch, so that neither optional
    // is opened while empty.
    ASSERT_EQ(read.has_value(), c.keys.has_value()) << c.body;
    if (!read) continue;
    EXPECT_EQ(read->access_key, c.keys->first) << c.body;
    EXPECT_EQ(read->secret_key, c.keys->second) << c.body;
  }
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
