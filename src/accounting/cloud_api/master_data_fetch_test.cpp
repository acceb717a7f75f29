/*
 * Tests the master-data fetch and the credentials check against a fake cloud API. Handlers are
 * registered by method and path, the function under test runs, and then its result and often the
 * recorded calls are compared. The fake answers 404 for a path without a handler, which the tests
 * use as their failing endpoint.
 */
#include "accounting/cloud_api/master_data_fetch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/credentials_check.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "platform/core/memory.hpp"
#include "records/json_text.hpp"
#include "testing/peak_memory.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;

class CloudMasterData : public ::testing::Test, protected testing::CloudFixture {};

// A page of `count` account rows numbered from `first`.
std::string account_page(std::size_t first, std::size_t count, const char* envelope = "data") {
  // Codes follow the row number, so pages with different starts have different signatures and a
  // row's place in the list can be checked by its code.
  Json rows = Json::array();
  for (std::size_t n = first; n < first + count; ++n) rows.push_back(Json{{"code", "A" + std::to_string(n)}});
  return Json{{envelope, rows}}.dump();
}

// Rebuilds path and query of each recorded call, in order, so that a test can compare the exact
// sequence of requests.
std::vector<std::string> targets(const std::vector<ArdenoApiCall>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) out.push_back(call.path + (call.query.empty() ? "" : "?" + call.query));
  return out;
}

// Covers the move to the next spelling after a failure, the offset, and the rule for short pages.
// The three pages hold 50, 10 and 3 rows, 63 in all.
TEST_F(CloudMasterData, PagesThroughTheFirstEndpointThatAnswersRows) {
  fake.on("GET", "/account/", [](const ArdenoApiCall&) { return ardeno_json_reply("{}", 500); });
  fake.on("GET", "/account", [](const ArdenoApiCall& call) {
    const std::size_t offset = std::stoul(call.query_value("offset").value_or("0"));
    if (offset == 0) return ardeno_json_reply(account_page(0, 50));
    // The text is inserted just after the opening brace. This page has only 10 rows, so without
    // "hasMore" the paging would stop here; its rows also sit under "Rows" instead of "data".
    if (offset == 50) return ardeno_json_reply(account_page(50, 10, "Rows").insert(1, R"("hasMore":true,)"));
    return ardeno_json_reply(account_page(60, 3));
  });
  auto rows = api_master_data_fetch(api, account_endpoints, credentials);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 63u);
  // The last row of the last page, which shows that the pages were joined in order.
  EXPECT_EQ((*rows)[62]["code"], "A62");
  // The failing spelling is asked once, and nothing is requested after the short page at offset
  // 60.
  EXPECT_EQ(targets(fake.calls()),
            (std::vector<std::string>{"/account/", "/account", "/account?offset=50", "/account?offset=60"}));
}

// A large page's rows are held once: the fetch's peak stays well below two
// parsed copies of the answer.
TEST_F(CloudMasterData, ALargePageIsHeldOnceParsed) {
  // Built before any measurement, so its own construction does not count towards either peak.
  const std::string page = [] {
    Json rows = Json::array();
    for (std::size_t n = 0; n < 40'000; ++n) {
      rows.push_back(Json{{"code", "ITEM" + std::to_string(n)},
                          {"description", "Product number " + std::to_string(n)},
                          {"uom", "UNIT"},
                          {"price", 12.5},
                          {"active", true}});
    }
    return Json{{"data", rows}}.dump();
  }();
  // Freed memory handed back first, so that each peak counts what it takes.
  std::int64_t parsed_cost = 0;
  {
    platform::malloc_free_memory_release();
    vontrel::testing::PeakMemoryWatch watch;
    // The memory growth of this single parse is the unit that the fetch is measured against.
    auto parsed = records::read_json_text(page);
    ASSERT_TRUE(parsed.has_value());
    parsed_cost = watch.growth();
  }
  // 40,000 rows are no short page, so the fetch asks again with an offset; the empty list given
  // then ends the paging.
  fake.on("GET", "/stockitem/",
          [&page](const ArdenoApiCall& call) { return ardeno_json_reply(call.query.empty() ? page : "[]"); });
  platform::malloc_free_memory_release();
  vontrel::testing::PeakMemoryWatch watch;
  auto rows = api_master_data_fetch(api, stock_item_endpoints, credentials);
  const std::int64_t peak = watch.growth();
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 40'000u);
  // Allows one and a half parsed copies plus the page's text. If a parse cost 20 MB and the page
  // had 4 MB, the limit would be 34 MB, while two parsed copies alone would take 40 MB.
  EXPECT_LT(peak, parsed_cost * 3 / 2 + static_cast<std::int64_t>(page.size()))
      << "one parse costs " << parsed_cost << " bytes, a " << page.size() << "-byte page";
}

TEST_F(CloudMasterData, SamePageAgainEndsTheEndpoint) {
  // The handler ignores the offset, so the second request brings the same 50 rows. They must be
  // recognised and left out: 50 rows in the end, not 100, and no third request.
  fake.on("GET", "/tax/", [](const ArdenoApiCall&) { return ardeno_json_reply(account_page(0, 50)); });
  auto rows = api_master_data_fetch(api, tax_endpoints, credentials);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 50u);
  EXPECT_EQ(targets(fake.calls()), (std::vector<std::string>{"/tax/", "/tax/?offset=50"}));
}

TEST_F(CloudMasterData, EmptyAnswersGiveAnEmptyListAndFailuresAreJoined) {
  // Only the first spelling has a handler. The others fail with 404, yet the one empty answer
  // makes the result an empty list and not an error.
  fake.on("GET", "/tax/", [](const ArdenoApiCall&) { return ardeno_json_reply("[]"); });
  auto empty = api_master_data_fetch(api, tax_endpoints, credentials);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // No spelling of the account list has a handler here, so both failures must appear, in the order
  // tried.
  auto failed = api_master_data_fetch(api, account_endpoints, credentials);
  ASSERT_FALSE(failed);
  const std::string base = std::string("https://") + vontrel::testing::ardeno_api_test_host;
  EXPECT_EQ(failed.error().message, "/account/: Ardeno API HTTP 404 from " + base +
                                        "/account/ - {\"message\":\"Not Found\"} | /account: Ardeno API HTTP 404 "
                                        "from " +
                                        base + "/account - {\"message\":\"Not Found\"}");
  // With no endpoints there is neither an answer nor an error to report, which leaves the general
  // message.
  EXPECT_EQ(api_master_data_fetch(api, {}, credentials).error().message,
            "Ardeno API did not return data from any master-data endpoint");
}

TEST_F(CloudMasterData, CredentialsCheck) {
  fake.on("GET", "/agent", [](const ArdenoApiCall& call) {
    // Checked inside the handler, so it applies to each row of the table below that gets as far as
    // sending.
    EXPECT_EQ(call.query, "offset=0");
    return ardeno_json_reply(R"({"data":[]})");
  });
  struct Case {
    Json body;
    // Null when the keys are expected to be sent and refused; the error then names the full
    // address, so only its beginning is compared.
    const char* answer;
  };
  const std::string refused_prefix = R"({"ok":false,"error":"Invalid Ardeno API access key or secret key: )";
  const Case cases[] = {
      {Json::object(), R"({"ok":false,"error":"Please fill in Ardeno API Access key."})"},
      {Json::array(), R"({"ok":false,"error":"Please fill in Ardeno API Access key."})"},
      {Json{{"accessKey", "  "}, {"secretKey", "x"}},
       R"({"ok":false,"error":"Please fill in Ardeno API Access key."})"},
      {Json{{"accessKey", "AK"}}, R"({"ok":false,"error":"Please fill in Ardeno API Secret key."})"},
      {Json{{"ACCESSKEY", testing::test_access_key}, {"SECRETKEY", testing::test_secret_key}},
       R"({"ok":true,"message":"Ardeno API access key is valid."})"},
      // Blanks are kept: the fake knows the key without them.
      {Json{{"accessKey", std::string(testing::test_access_key) + " "}, {"secretKey", testing::test_secret_key}},
       nullptr},
      {Json{{"accessKey", testing::test_access_key}, {"secretKey", "wrong"}}, nullptr},
  };
  for (const Case& c : cases) {
    // Compared as text, which also fixes the order of the members in the answer.
    const std::string answer = ardeno_api_credentials_check(api, c.body).dump();
    if (c.answer) {
      EXPECT_EQ(answer, c.answer) << c.body.dump();
    } else {
      EXPECT_TRUE(answer.starts_with(refused_prefix + "Ardeno API HTTP 403 from ")) << answer;
    }
  }
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
