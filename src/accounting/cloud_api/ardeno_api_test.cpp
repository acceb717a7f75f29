/*
 * Runs the cloud API client against a fake service and checks both ends: what the service received
 * and what the caller and the request log got back. The tests cover signing and query encoding,
 * the retry under the second scope, the judging of answers, and failures before, during and after
 * sending. The fixture supplies the fake, a client aimed at it, keys and a folder for the log.
 * Each test registers its replies first, then calls, then reads the recorded calls and log rows.
 */
#include "accounting/cloud_api/ardeno_api.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "accounting/cloud_api/request_log.hpp"
#include "accounting/cloud_api/test_support.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

using vontrel::testing::ardeno_json_reply;
using vontrel::testing::ArdenoApiCall;
using vontrel::testing::FakeReply;

class CloudRequests : public ::testing::Test, protected testing::CloudFixture {
 protected:
  // Every row of the request log, in order.
  std::vector<Json> log_rows() {
    // A failed query gives an empty list, so tests that index a row first assert the number of
    // rows.
    auto rows = ardeno_api_log_query(folder.path(), "SELECT * FROM ardeno_api_log ORDER BY id", {});
    if (!rows) return {};
    return rows->rows;
  }
};

// Parameters go in as offset, limit and arrive as limit, offset: signing sorts them by name, and
// the URL sent has to show the same order.
TEST_F(CloudRequests, SignedGetReachesTheServiceAndIsNotLogged) {
  fake.on("GET", "/stockitem/", [](const ArdenoApiCall& call) {
    EXPECT_EQ(call.query, "limit=5&offset=20");
    // A request without a body must not announce a content type.
    EXPECT_EQ(call.content_type, "");
    return ardeno_json_reply(R"({"data":[{"code":"A1"}]})");
  });
  auto answer = api.get("/stockitem/?offset=20&limit=5", credentials);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(shared::to_compact_json(answer->root().to_json()), R"({"data":[{"code":"A1"}]})");
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_TRUE(fake.calls()[0].signature_valid);
  // GETs are never logged: not even the folder exists.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "log"));
}

// The value holds the characters that would split or end a query if sent raw. Were "&" left alone,
// the service would see a second parameter, dockey, with the value "5 " and a code of just "A".
TEST_F(CloudRequests, QueryValuesFromOutsideStayOneParameter) {
  std::vector<std::optional<std::string>> seen;
  fake.on("GET", "/stockitem/*", [&seen](const ArdenoApiCall& call) {
    seen = {call.query_value("code"), call.query_value("dockey"), call.query_value("offset")};
    return ardeno_json_reply("[]");
  });
  // Uses both ways to pass parameters at once; the one in the path and the one in the list must
  // end up in the same signed query.
  auto answer = api.get("/stockitem/*?offset=50", {{"code", "A&dockey=5 #1"}}, credentials);
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_TRUE(fake.calls()[0].signature_valid);
  // The nullopt in the middle is the point of the test: no dockey came into being.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"A&dockey=5 #1", std::nullopt, "50"}));
}

// The fake compares the raw body text, so this also fixes the order of the keys as they were
// inserted and the compact form without spaces.
TEST_F(CloudRequests, PostBodyIsSentAsSignedAndLogged) {
  fake.on("POST", "/cashsales/", [](const ArdenoApiCall& call) {
    EXPECT_EQ(call.content_type, "application/json");
    EXPECT_EQ(call.body, R"({"docno":"CS 1","amount":10.5,"lines":[{"qty":1}]})");
    return ardeno_json_reply(R"({"Success":true,"dockey":7})");
  });
  Json body = Json::object();
  body["docno"] = "CS 1";
  body["amount"] = 10.5;
  body["lines"] = Json::array({Json{{"qty", 1}}});
  auto answer = api.post("/cashsales/", body, credentials);
  ASSERT_TRUE(answer) << answer.error().message;
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["method"], "POST");
  EXPECT_EQ(rows[0]["path"], "/cashsales/");
  EXPECT_EQ(rows[0]["url"], std::string("https://") + vontrel::testing::ardeno_api_test_host + "/cashsales/");
  // The first scope was accepted, so the single row names its region.
  EXPECT_EQ(rows[0]["region"], "ap-southeast-5");
  EXPECT_EQ(rows[0]["request_json"], R"({"docno":"CS 1","amount":10.5,"lines":[{"qty":1}]})");
  EXPECT_EQ(rows[0]["http_status"], 200);
  EXPECT_EQ(rows[0]["success"], 1);
  EXPECT_EQ(rows[0]["response_text"], R"({"Success":true,"dockey":7})");
  EXPECT_TRUE(rows[0]["error_text"].is_null());
  // The time is UTC with an explicit offset; a fraction of 3, 6 or 9 digits may be there or not.
  EXPECT_TRUE(std::regex_match(rows[0]["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
}

TEST_F(CloudRequests, RefusedFirstScopeIsRetriedUnderTheSecond) {
  // Leaves out the first scope, so the fake refuses the first attempt by itself and the handler
  // below answers only the second.
  fake.accept_scopes({{"ap-southeast-1", "execute-api"}});
  fake.on("PUT", "/pricetag/", [](const ArdenoApiCall&) { return ardeno_json_reply(R"({"ok":1})"); });
  auto answer = api.put("/pricetag/", Json{{"code", "P1"}}, credentials);
  ASSERT_TRUE(answer) << answer.error().message;
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].region, "ap-southeast-5");
  EXPECT_EQ(calls[1].region, "ap-southeast-1");
  const auto rows = log_rows();
  // Each attempt has its own row, the refused one included, in the order they were sent.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["http_status"], 403);
  EXPECT_EQ(rows[0]["success"], 0);
  EXPECT_EQ(rows[0]["service"], "ardenoaccount");
  EXPECT_EQ(rows[1]["http_status"], 200);
  EXPECT_EQ(rows[1]["service"], "execute-api");
  // A short answer too is logged as it came, from the text the answer took.
  EXPECT_EQ(rows[1]["response_text"], R"({"ok":1})");
}

// The outcomes of one attempt by the service's answer.
TEST_F(CloudRequests, AnswersAreJudged) {
  // One row of the table: the service's reply to a request, and what the caller must get for it.
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
    const char* expected;  // compact JSON of the success, or the message's start
    bool ok;
    std::size_t attempts;
  };
  const std::string url = std::string("https://") + vontrel::testing::ardeno_api_test_host;
  // The first three rows are the plain-text success of a stock group update. The next three each
  // change one condition, the method or the resource, and the same "OK" becomes an error. The last
  // two show which failures are retried: 500 stops after one attempt, 401 uses both scopes.
  const Case cases[] = {
      {"PUT", "/stockgroup/", 200, "OK", "null", true, 1},
      {"PUT", "/stockgroup/", 200, "  ok ", "null", true, 1},
      {"PUT", "/stockgroup/", 204, "", "null", true, 1},
      {"POST", "/stockgroup/", 200, "OK", "Ardeno API returned non-JSON from ", false, 1},
      {"PUT", "/pricetag/", 200, "OK", "Ardeno API returned non-JSON from ", false, 1},
      {"GET", "/stockgroup/", 200, "OK", "Ardeno API returned non-JSON from ", false, 1},
      {"GET", "/stockgroup/", 500, "boom", "Ardeno API HTTP 500 from ", false, 1},
      {"GET", "/stockgroup/", 401, "no", "Ardeno API HTTP 401 from ", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + std::to_string(c.status) + " " + c.body);
    // A fresh service per case, so that calls and handlers of one case do not count in the next.
    vontrel::testing::FakeArdenoApi local_fake;
    local_fake.accept_credentials(testing::test_access_key, testing::test_secret_key);
    // Both scopes are accepted here, so a 401 comes from the handler and not from the signature
    // check, and both attempts reach it.
    local_fake.accept_scopes({{"ap-southeast-5", "ardenoaccount"}, {"ap-southeast-1", "execute-api"}});
    local_fake.on(c.method, c.path, [&c](const ArdenoApiCall&) {
      FakeReply reply = ardeno_json_reply(c.body, c.status);
      // Shows that the client judges the text itself and not the content type the service claims.
      reply.content_type = "text/plain";
      return reply;
    });
    // Starts from the fixture's endpoint and changes only the trust anchor and the address, so the
    // host name that is signed stays the same.
    ArdenoApiEndpoint endpoint = this->endpoint();
    endpoint.ca_file = local_fake.ca_file();
    endpoint.connect_to = local_fake.connect_to();
    ArdenoApi local_api([&]() -> Result<ArdenoApiEndpoint> { return endpoint; }, [this] { return folder.path(); });
    const Json body = Json::object();
    // A GET passes no body and the other methods an empty object, which still counts as a body.
    auto answer = local_api.request(c.method, c.path, std::string_view(c.method) == "GET" ? nullptr : &body,
                                    credentials);
    EXPECT_EQ(local_fake.calls().size(), c.attempts);
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(shared::to_compact_json(answer->root().to_json()), c.expected);
      continue;
    }
    ASSERT_FALSE(answer);
    // The message must name the full URL, so the user can tell which request failed.
    EXPECT_TRUE(answer.error().message.starts_with(std::string(c.expected) + url + c.path)) << answer.error().message;
    EXPECT_TRUE(answer.error().message.ends_with(c.body)) << answer.error().message;
    EXPECT_EQ(answer.error().status, c.status);
  }
}

TEST_F(CloudRequests, TransportFailureIsLoggedWithoutStatus) {
  ArdenoApiEndpoint endpoint = this->endpoint();
  // Sends the host's connections to port 1 of the local machine, where the test counts on nothing
  // listening, so the failure comes before any answer.
  endpoint.connect_to = {std::string(vontrel::testing::ardeno_api_test_host) + ":443:127.0.0.1:1"};
  ArdenoApi unreachable([&]() -> Result<ArdenoApiEndpoint> { return endpoint; }, [this] { return folder.path(); });
  auto answer = unreachable.post("/cashsales/", Json{{"docno", "X"}}, credentials);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("Ardeno API request failed: ")) << answer.error().message;
  EXPECT_FALSE(answer.error().status);
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 1u);
  // Null, not zero: the log tells a missing answer apart from a status.
  EXPECT_TRUE(rows[0]["http_status"].is_null());
  EXPECT_TRUE(rows[0]["response_text"].is_null());
  EXPECT_EQ(rows[0]["error_text"], answer.error().message);
}

// The service answered, then its body broke off: the answer's status stays
// on the error and in the log, and nothing of the body is logged.
TEST_F(CloudRequests, BodyLostAfterTheStatusKeepsTheStatus) {
  fake.on("POST", "/cashsales/", [](const ArdenoApiCall&) {
    // A 201 rather than the usual 200, so a status that was filled in by default would be noticed.
    FakeReply reply = ardeno_json_reply(R"({"Success":true,"dockey":7})", 201);
    // The service breaks the body off, so the client has read the head but never gets a whole text
    // to judge.
    reply.cut = true;
    return reply;
  });
  auto answer = api.post("/cashsales/", Json{{"docno", "X"}}, credentials);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("Ardeno API response read failed: ")) << answer.error().message;
  EXPECT_EQ(answer.error().status, std::optional<std::uint16_t>(201));
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["http_status"], 201);
  // A 2xx status alone does not make a success; without the whole answer the attempt counts as
  // failed.
  EXPECT_EQ(rows[0]["success"], 0);
  EXPECT_TRUE(rows[0]["response_text"].is_null());
  EXPECT_EQ(rows[0]["error_text"], answer.error().message);
}

TEST_F(CloudRequests, InvalidMethodIsRefusedBeforeSending) {
  // The space makes the method an invalid token. The call goes through request, since get, put and
  // post fix their own methods.
  auto answer = api.request("GE T", "/agent", nullptr, credentials);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Ardeno API invalid method: GE T");
  EXPECT_TRUE(fake.calls().empty());
}

// No secret reaches the log or an error text: not the secret key, not the
// signature, not the Authorization header.
TEST_F(CloudRequests, NoSecretInTheLogOrErrors) {
  // The service now knows another secret for the same access key, so the signature is refused
  // under each scope. That yields two calls and two rows to search.
  fake.accept_credentials(testing::test_access_key, "another-secret");
  auto put = api.put("/pricetag/", Json{{"code", "P1"}}, credentials);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().status, 403);  // the service refuses a wrong secret
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Joins every log row into one text, so that a secret in any column would be found.
  auto dump = [this] {
    std::string all;
    for (const auto& row : log_rows()) all += shared::to_compact_json(row);
    return all;
  }();
  // Searches the log and the message the user would see in the same way.
  for (const std::string& text : {dump, put.error().message}) {
    EXPECT_EQ(text.find(testing::test_secret_key), std::string::npos);
    EXPECT_EQ(text.find("Signature="), std::string::npos);
    EXPECT_EQ(text.find("AWS4-HMAC-SHA256"), std::string::npos);
    for (const auto& call : calls) {
      // The 10 is the length of "Signature=", so the rest of the header is the signature itself.
      const std::string signature = call.authorization.substr(call.authorization.find("Signature=") + 10);
      // HMAC-SHA256 gives 32 bytes, 64 hex digits. The check also matters for the search below: an
      // empty signature would be found in any text.
      ASSERT_EQ(signature.size(), 64u);
      EXPECT_EQ(text.find(signature), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vontrel::accounting::cloud_api
