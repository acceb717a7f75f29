/*
 * Runs the forwarding code against a fake TLS server on this machine and compares whole answers
 * and failure texts. The tests go from the inside out: first the single POST, then the choice of
 * base URL, then the path through the fallback routes of a local server, and last the handler that
 * turns a failure into a 500 answer. Tests that need a working connection take their settings from
 * settings_for, which makes the client trust the fake's certificate. Ports that refuse a
 * connection come from test::free_port.
 */
#include "http_api/hosted.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_tls_server.hpp"
#include "http_api/answer_budget.hpp"
#include "http_api/core_routes.hpp"
#include "http_api/fallback.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::http_api {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeTlsServer;

// The default base ends in two slashes on purpose of the checks below: texts and targets come out
// right only if they are trimmed. The time-out is shorter than the default of 180 seconds, so a
// stuck call ends sooner.
HostedSettings settings_for(const FakeTlsServer& fake) {
  HostedSettings settings;
  settings.default_base = fake.base_url() + "//";
  settings.ca_file = fake.ca_file();
  settings.timeout = std::chrono::seconds(30);
  return settings;
}

TEST(HostedForward, PostsJsonWithOnlyAllowedHeaders) {
  FakeTlsServer fake([](const FakeRequest&) { return FakeReply{201, "application/json", R"({"saved":true})"}; });
  // Several entries would do harm if passed on: the Content-Length of 2 does not fit the five
  // bytes of "[1,2]", and gzip would ask for an answer the client is not set to unpack.
  const HeaderList incoming = {
      {"Host", "127.0.0.1:3718"},
      {"Content-Type", "text/plain"},
      {"Content-Length", "2"},
      {"productid", "P1"},
      {"counterid", "C2"},
      {"x-ardenoacc-db-in", "2"},
      {"x-ardenoacc-fb-password", "secret"},
      {"x-ardenoacc-fb-user", "SYSDBA"},
      {"x-ardenoacc-server-ip", "10.1.1.1"},
      {"Cookie", "session=1"},
      {"x-vontrel-token", "t0ken"},
      {"Accept-Encoding", "gzip"},
  };
  Json body = Json::array({1, 2});
  // Three slashes end the base and one begins the path, yet the target seen below is
  // "/download_settings" with a single slash.
  auto reply = server_api_forward(settings_for(fake), fake.base_url() + "///", "/download_settings", incoming, body);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body.text(), R"({"saved":true})");

  auto seen = fake.requests();
  // Stops the test unless exactly one request came, since the next line reads the first element.
  ASSERT_EQ(seen.size(), 1u);
  const FakeRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/download_settings");
  EXPECT_EQ(r.body, "[1,2]");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("accept-encoding"), "identity");
  EXPECT_EQ(r.header("productid"), "P1");
  EXPECT_EQ(r.header("counterid"), "C2");
  EXPECT_EQ(r.header("x-ardenoacc-db-in"), "2");
  // These names are missing from the list in forward_header_allowed, so they must not arrive in
  // any form; "cookie" stands for the incoming "Cookie".
  for (const char* never :
       {"x-ardenoacc-fb-password", "x-ardenoacc-fb-user", "x-ardenoacc-server-ip", "cookie", "x-vontrel-token"}) {
    EXPECT_FALSE(r.has_header(never)) << never;
  }
  // The host comes from the URL that was called, not from the incoming Host header.
  EXPECT_EQ(r.header("host"), "localhost:" + std::to_string(fake.port()));
}

// Each case runs one canned reply through server_api_forward. A status from 200 to 299 must give
// the body, any other the text "HTTP", status, reason and message.
TEST(HostedForward, ReplyShapes) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool ok;
    std::string expected;  // the body as compact JSON, or the failure text
  };
  // 30000 levels take only 60000 bytes, far below the answer limit, so the nesting alone decides
  // this case.
  const std::string too_deep = std::string(30000, '[') + std::string(30000, ']');
  // The bodies are compared as exact text: "b" stays before "a", 1.50 keeps its zero and the
  // escapes stay as written, which would be lost if the answer were built into values and written
  // again. The limit in the last case is 16 * 1024 * 1024 = 16777216 bytes, and its text has no
  // "Cannot connect" because the head had already arrived.
  const std::vector<Case> cases = {
      {"plain text 200", {200, "text/plain", "OK"}, true, R"({"status":200,"body":"OK"})"},
      {"json nested past the limit, kept as text",
       {200, "application/json", too_deep},
       true,
       R"({"status":200,"body":")" + too_deep + R"("})"},
      {"json 200", {200, "application/json", R"({"b":1,"a":2})"}, true, R"({"b":1,"a":2})"},
      {"404 with error text",
       {404, "application/json", R"({"error":"no such slot"})"},
       false,
       "HTTP 404 Not Found: no such slot"},
      {"500 whose first key is not text",
       {500, "application/json", R"({"error_message":null,"error":"x"})"},
       false,
       R"(HTTP 500 Internal Server Error: {"error_message":null,"error":"x"})"},
      {"502 html page",
       {502, "text/html", "<html>down</html>"},
       false,
       R"(HTTP 502 Bad Gateway: {"status":502,"body":"<html>down</html>"})"},
      {"status without a phrase",
       {599, "application/json", R"({"message":"odd"})"},
       false,
       "HTTP 599 <unknown status code>: odd"},
      {"400 whose error is an object, shown as it came",
       {400, "application/json", R"( { "error" : { "amount" : 1.50, "note" : "caf\u00e9\/" } } )"},
       false,
       R"(HTTP 400 Bad Request: {"error":{"amount":1.50,"note":"caf\u00e9\/"}})"},
      {"an answer that never ends",
       {.status = 200, .content_type = "application/json", .body = "", .endless = true},
       false,
       "response exceeds 16777216 bytes"},
  };
  for (const auto& c : cases) {
    // A new server for each case; its handler holds `c` by reference, which outlives it within the
    // loop body.
    FakeTlsServer fake([&](const FakeRequest&) { return c.reply; });
    auto reply = server_api_forward(settings_for(fake), fake.base_url(), "/x", {}, Json::object());
    // Has to be an ASSERT: the branches below read the value or the error, and only one of them
    // exists.
    ASSERT_EQ(reply.has_value(), c.ok) << c.name << (reply ? "" : ": " + reply.error().message);
    if (c.ok) {
      EXPECT_EQ(reply->body.text(), c.expected) << c.name;
    } else {
      EXPECT_EQ(reply.error().message, c.expected) << c.name;
    }
  }
}

// A hosted answer may be a whole data set: the reply holds its share of the
// program's budget of answer bytes as long as it holds the text.
TEST(HostedForward, TheReplyHoldsItsAnswerBytesUntilItGoes) {
  AnswerBudget& budget = outside_answer_budget();
  // The budget is shared by the whole process, so the test starts from a known zero; bytes still
  // held elsewhere would spoil both checks below.
  ASSERT_EQ(budget.in_flight(), 0u);
  // 100 * 1024 letters and 11 bytes of JSON around them, 102411 bytes in all.
  const std::string answer = R"({"rows":")" + std::string(100 * 1024, 'r') + R"("})";
  FakeTlsServer fake([&](const FakeRequest&) { return FakeReply{200, "application/json", answer}; });
  auto reply = server_api_forward(settings_for(fake), fake.base_url(), "/download_data", {}, Json::object());
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  // At least the size of the text, not exactly it, because the hold also covers spare room in the
  // buffer.
  EXPECT_GE(budget.in_flight(), answer.size());
  // Assigning a failure destroys the reply held until now while the variable lives on, so the
  // bytes must come back at this very point.
  reply = fail("gone");
  EXPECT_EQ(budget.in_flight(), 0u);
}

// Covers three ways to fail before an answer arrives: a server that stays silent, a port that
// refuses, and a certificate that is not accepted. The base is passed directly, so the default
// base in the settings plays no part.
TEST(HostedForward, ConnectionFailuresNameTheRealPort) {
  HostedSettings settings;
  // Short, because the first case has to wait for the whole time-out.
  settings.timeout = std::chrono::milliseconds(500);
  {
    FakeTlsServer fake([](const FakeRequest&) {
      FakeReply reply;
      // The connection is made but no reply comes, so the failure is a time-out and not a refused
      // connection.
      reply.hang = true;
      return reply;
    });
    settings.ca_file = fake.ca_file();
    const std::string url = fake.base_url() + "/upload_settings";
    auto reply = server_api_forward(settings, fake.base_url(), "/upload_settings", {}, Json::object());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message, "Cannot connect to Vontrel server API at " + url +
                                         ". The request timed out; check that port " + std::to_string(fake.port()) +
                                         " is open and forwarded.");
  }
  const std::uint16_t closed = test::free_port();
  // Plain http, so no certificate can be the reason for the failure.
  const std::string base = "http://127.0.0.1:" + std::to_string(closed);
  auto refused = server_api_forward(settings, base, "/upload_settings", {}, Json::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Cannot connect to Vontrel server API at " + base +
                                         "/upload_settings. Check that the server is running and TCP port " +
                                         std::to_string(closed) + " is reachable.");

  // A certificate from an authority the client does not trust.
  FakeTlsServer untrusted([](const FakeRequest&) { return FakeReply{200, "application/json", "{}"}; });
  // With no file named, the client falls back to its usual trust store, which does not know the
  // fake's authority.
  settings.ca_file.clear();
  // The refusal must come from the certificate, not from a handshake that a
  // loaded machine finishes after the short limit above.
  settings.timeout = std::chrono::minutes(2);
  auto tls = server_api_forward(settings, untrusted.base_url(), "/x", {}, Json::object());
  ASSERT_FALSE(tls.has_value());
  // Only the beginning is compared, as the rest is libcurl's own wording.
  EXPECT_TRUE(
      tls.error().message.starts_with("Cannot connect to Vontrel server API at " + untrusted.base_url() + "/x: "))
      << tls.error().message;
  // The handshake fails before the request is written, so neither headers nor body reach the
  // server.
  EXPECT_TRUE(untrusted.requests().empty());
}

// Feeds one header value at a time to hosted_base_resolve; no connection is made.
TEST(HostedBase, OnlyConfiguredHostsAreFollowed) {
  HostedSettings settings;
  settings.default_base = "https://pos.example.com:3006/";
  // The mixed case of the second host shows that the configured names match "sync.example.com"
  // without regard to case.
  settings.hosts = {"127.0.0.1", "Sync.Example.Com"};
  struct Case {
    const char* header;  // nullptr: no header
    const char* expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "https://pos.example.com:3006"},
      {"", "https://pos.example.com:3006"},
      {"127.0.0.1:3006/", "http://127.0.0.1:3006/"},
      {"[127.0.0.1:4000]", "http://127.0.0.1:4000/"},
      {"sync.example.com", "https://sync.example.com/"},
      {"https://sync.example.com:8443/api//", "https://sync.example.com:8443/api"},
      {"pos.example.com:3005", "https://pos.example.com:3006"},
      {"https://pos.example.com:9000", "https://pos.example.com:9000/"},
      {"evil.example", "https://pos.example.com:3006"},
      {"http://evil.example:3006", "https://pos.example.com:3006"},
      {"192.168.1.20:3006", "https://pos.example.com:3006"},
      {"10.0.0.300:3006", "https://pos.example.com:3006"},
  };
  for (const auto& c : cases) {
    HeaderList headers;
    // An empty string still adds the header, which tells the second case from the first. The name
    // is written in other case than the lookup uses.
    if (c.header) headers.add("X-Vontrel-Cloud-Base", c.header);
    EXPECT_EQ(hosted_base_resolve(settings, headers), c.expected) << (c.header ? c.header : "(none)");
  }
}

// Sends requests to a local server whose fallback forwards them to the fake, and checks what the
// caller gets back.
TEST(HostedCall, FallbackForwardsDataSyncPathsThroughTheLocalServer) {
  int calls = 0;
  FakeTlsServer fake([&](const FakeRequest& r) {
    ++calls;
    if (r.target == "/download_settings") return FakeReply{404, "application/json", R"({"error":"no settings"})"};
    if (r.target == "/upload_data")
      return FakeReply{201, "application/json", "{ \"amount\" : 1.50,\n \"note\" : \"caf\\u00e9\\/\" }\n"};
    // Echoes the forwarded body inside the answer, so the caller's side can see what was sent.
    return FakeReply{201, "application/json", R"({"received":)" + r.body + "}"};
  });
  OAuthResultSlot oauth;
  Router router;
  ASSERT_TRUE(add_core_routes(router, oauth).has_value());
  fallback_install(router, settings_for(fake));
  test::TestServer s(std::move(router));
  ASSERT_TRUE(s.server);

  auto forwarded = s.call("POST", "/upload_settings", {{"productid", "P1"}}, "");
  EXPECT_EQ(forwarded.status, 201);
  // The empty request body was forwarded as {}.
  EXPECT_EQ(forwarded.text, R"({"received":{}})");
  auto array = s.call("POST", "/upload_payment_types", {}, "[1,2]");
  EXPECT_EQ(array.text, R"({"received":[1,2]})");
  // The server's answer is passed on as it came, white space between its
  // tokens left out.
  auto as_written = s.call("POST", "/upload_data", {}, "{}");
  EXPECT_EQ(as_written.status, 201);
  EXPECT_EQ(as_written.text, R"({"amount":1.50,"note":"caf\u00e9\/"})");

  auto failed = s.call("POST", "/download_settings", {}, "{}");
  EXPECT_EQ(failed.status, 500);
  // The wording is "legacy handler failed", not the "hosted handler failed" of hosted_handler_run.
  // The two inner parts are those of hosted_server_call and server_api_forward, and the URL shows
  // the default base without its two slashes.
  EXPECT_EQ(failed.text, Json({{"ok", false},
                               {"error", "/download_settings legacy handler failed: hosted server " + fake.base_url() +
                                             "/download_settings: HTTP 404 Not Found: no settings"}})
                             .dump());

  // The request cannot send the forwarded call elsewhere.
  auto redirected = s.call("POST", "/upload_settings", {{"x-vontrel-cloud-base", "https://evil.example"}}, "{}");
  EXPECT_EQ(redirected.status, 201);
  // The five calls made above, the failed and the redirected one included, all reached the fake.
  EXPECT_EQ(calls, 5);
  for (const auto& r : fake.requests()) EXPECT_FALSE(r.has_header("x-vontrel-token"));
}

// Nothing listens on the port, so the connection failure has to come through as an ordinary reply
// instead of an error.
TEST(HostedHandler, FailureBecomesOkFalse) {
  HostedSettings settings;
  settings.timeout = std::chrono::seconds(5);
  const std::uint16_t closed = test::free_port();
  settings.default_base = "http://127.0.0.1:" + std::to_string(closed) + "/";
  auto reply = hosted_handler_run(settings, "/upload_settings", {}, Json::object());
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.root()["ok"].to_json(), false);
  // The text is built from the inside out: the cause from server_api_forward, then "hosted server"
  // with the URL, then the path with "hosted handler failed". The slash that ends the default base
  // is gone in both URLs.
  EXPECT_EQ(reply.body.root()["error"].string_value(),
            "/upload_settings hosted handler failed: hosted server http://127.0.0.1:" + std::to_string(closed) +
                "/upload_settings: Cannot connect to Vontrel server API at http://127.0.0.1:" + std::to_string(closed) +
                "/upload_settings. Check that the server is running and TCP port " + std::to_string(closed) +
                " is reachable.");
}

}  // namespace
}  // namespace vontrel::http_api
