/*
 * Drives the local API server over loopback connections and checks its answers, down to the exact
 * bytes in places, along with its limits and the way it starts, gives way and stops. Apart from
 * the two port tests, each test fills a router, moves it into a TestServer and then talks to it
 * through `s.call`, which gives a parsed reply, through a raw client, which shows the bytes and
 * the close, or through curl. Handlers and callbacks hold references to locals of the test, such
 * as the OAuth slot, a log or a counter. Those locals are declared before the server, so that they
 * are destroyed after it. Where timing matters, the tests wait for a counter or for the
 * connection's end, and use hour-long time-outs so that no expiry can pass for the behaviour under
 * test.
 */
#include "http_api/server.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>
#include <sstream>
#include <thread>
#include <curl/curl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_api/core_routes.hpp"
#include "http_api/extract.hpp"
#include "http_api/fallback.hpp"
#include "http_api/request_helpers.hpp"
#include "http_api/test_support.hpp"

namespace vontrel::http_api {
namespace {

using test::HeldPort;
using test::TestServer;

// `oauth` must outlive the router.
Router core_router_with_fallback(OAuthResultSlot& oauth) {
  Router router;
  // EXPECT rather than ASSERT, because a fatal googletest assertion returns without a value and so
  // cannot stand in a function that returns a Router.
  EXPECT_TRUE(add_core_routes(router, oauth).has_value());
  fallback_install(router, HostedSettings{});
  return router;
}

// Parses without exceptions: malformed text gives a discarded value instead of a throw.
// `is_object()` is false for it, so a test that checks this before indexing fails with a message
// and does not misuse the value.
Json json_of(const CollectedReply& reply) { return Json::parse(reply.text, nullptr, false); }

// Holds one port and offers the server exactly that one and the next. With port 50000 held, the
// range is 50000 to 50001, the server must bind 50001, and the published port, the server's own
// port and the log must all agree on it.
TEST(ServerPorts, HeldFirstPortMovesToTheNextAndPublishesIt) {
  OAuthResultSlot oauth;
  // A null result ends the test here, before the reference below is bound to it.
  auto held_ptr = test::held_port_with_free_next();
  ASSERT_NE(held_ptr, nullptr);
  HeldPort& held = *held_ptr;

  PublishedPort published;
  std::vector<std::string> log;
  ServerOptions options;
  options.first_port = held.port();
  // The sum is an int by promotion, hence the cast back. The last port belongs to the range: it is
  // the one the server is expected to bind.
  options.last_port = static_cast<std::uint16_t>(held.port() + 1);
  options.published = &published;
  // Each line is copied into a string, because a view need not stay valid after the callback
  // returns.
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  // Asked before any server runs, the lookup must fail instead of returning a default. The tiny
  // PortWait keeps this expected failure quick.
  EXPECT_EQ(app_api_port(published, PortWait{1, std::chrono::milliseconds(1)}).error().message,
            "Local API server is not running");
  // Until a server publishes, the port reads as `first_api_port`, not as the first port of these
  // options. A port number alone therefore does not show that anything listens; `ready()` does.
  EXPECT_EQ(published.port(), first_api_port);

  // This way of starting hands its failure back as an error value, while `http_api_serve` in the
  // next test gives a null server and logs the reason.
  auto server = http_api_router(core_router_with_fallback(oauth), options);
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const auto bound = static_cast<std::uint16_t>(held.port() + 1);
  EXPECT_EQ((*server)->port(), bound);
  EXPECT_TRUE(published.ready());
  EXPECT_EQ(published.port(), bound);
  EXPECT_EQ(app_api_port(published).value(), std::to_string(bound));
  // Exactly two lines: one for the port that was passed over and one for the port that was bound.
  // The count is asserted first because both are indexed below.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "[deskshell-api] http://127.0.0.1:" + std::to_string(held.port()) +
                        " is already in use, trying next port.");
  EXPECT_EQ(log[1], "[deskshell-api] listening on http://127.0.0.1:" + std::to_string(bound));
}

// With both ports of the range taken, the server tries each one, logs each refusal and then gives
// up. That makes three lines: two saying "already in use" and one with the final error.
TEST(ServerPorts, AllPortsHeldStopsWithTheLastError) {
  OAuthResultSlot oauth;
  auto first_ptr = test::held_port_with_free_next();
  ASSERT_NE(first_ptr, nullptr);
  HeldPort& first = *first_ptr;
  // The port was free a moment ago but another process may have taken it since, so `ok()` is
  // checked before the test relies on holding it.
  HeldPort second(static_cast<std::uint16_t>(first.port() + 1));
  ASSERT_TRUE(second.ok());
  PublishedPort published;
  std::vector<std::string> log;
  ServerOptions options;
  options.first_port = first.port();
  options.last_port = second.port();
  options.published = &published;
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  auto server = http_api_serve(core_router_with_fallback(oauth), options);
  EXPECT_EQ(server, nullptr);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[1].find(std::to_string(second.port()) + " is already in use"), std::string::npos);
  // The expected wording is built from the system's own message for EADDRINUSE, so the check does
  // not depend on how the platform phrases it.
  EXPECT_EQ(log[2], "[deskshell-api] server stopped: " + std::error_code(EADDRINUSE, std::system_category()).message());
  // A failed start must leave nothing published, so that a lookup afterwards still reports that no
  // server runs.
  EXPECT_FALSE(published.ready());
  EXPECT_EQ(app_api_port(published, PortWait{3, std::chrono::milliseconds(1)}).error().message,
            "Local API server is not running");
}

// The `false` that ends these calls leaves the token out: identity, health and liveness must
// answer a caller that does not have it.
TEST(CoreRoutes, IdentityHealthAndLiveness) {
  OAuthResultSlot oauth;
  TestServer s(core_router_with_fallback(oauth));
  ASSERT_TRUE(s.server);
  auto identity = s.call("GET", "/", {}, {}, false);
  EXPECT_EQ(identity.status, 200);
  EXPECT_EQ(identity.text, R"({"ok":true,"server":"vontrel-deskshell-api"})");
  EXPECT_EQ(test::header_of(identity, "content-type"), "application/json");
  for (const char* method : {"GET", "POST"}) {
    // The POST sends text that is not JSON, so a health route that tried to parse its body would
    // fail here.
    auto health = s.call(method, "/health", {}, method == std::string("POST") ? "not json at all" : "", false);
    EXPECT_EQ(health.status, 200) << method;
    EXPECT_EQ(health.text, R"({"ok":true,"status":"OK","server":"deskshell-direct"})") << method;
  }
  // The health route does not read its body, whatever its size.
  EXPECT_EQ(s.call("POST", "/health", {}, std::string(3 * 1024 * 1024, 'x'), false).status, 200);
  auto alive = json_of(s.call("GET", "/chkalive.wc", {}, {}, false));
  ASSERT_TRUE(alive.is_object());
  EXPECT_EQ(alive["Result"], "Alive");
  EXPECT_EQ(alive["Version"], "deskshell-direct");
  ASSERT_TRUE(alive["DateTime"].is_string());
  // The time comes as a string of whole Unix seconds. `stoll` throws if it does not start with a
  // number, which fails the test.
  auto seconds = std::stoll(alive["DateTime"].get<std::string>());
  // Read after the reply, so the server's time cannot be later than this. With now at 1000000, the
  // checks below accept 996401 to 1000000.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(seconds, now.count());
  EXPECT_GT(seconds, now.count() - 3600);
}

// Follows the slot through its states: empty, filled by a callback, emptied by a read or by clear.
// The replies are compared as whole strings, which also fixes the order of their members.
TEST(CoreRoutes, OAuthRoundTrip) {
  OAuthResultSlot oauth;
  TestServer s(core_router_with_fallback(oauth));
  ASSERT_TRUE(s.server);
  s.call("POST", "/oauth/clear");
  EXPECT_EQ(s.call("GET", "/oauth/result").text, R"({"type":"oauth-pending","pending":true})");

  // The browser's redirect needs no token; plus is a blank, %2B a plus.
  auto page = s.call("GET", "/oauth/callback?code=a%2Bb+c&state=s1&other=x", {}, {}, false);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(test::header_of(page, "content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.text.find("<title>Vontrel Login</title>"), std::string::npos);
  EXPECT_NE(page.text.find("Login complete"), std::string::npos);
  // The page must not repeat what came in the query; the state value "s1" serves as the probe.
  EXPECT_EQ(page.text.find("s1"), std::string::npos);

  // Reading takes the result out of the slot, so the same request on the next line already finds
  // it pending. The unknown parameter `other` is ignored and leaves no trace in the answer.
  EXPECT_EQ(s.call("GET", "/oauth/result").text, R"({"type":"oauth-callback","code":"a+b c","state":"s1","error":""})");
  EXPECT_EQ(s.call("GET", "/oauth/result").text, R"({"type":"oauth-pending","pending":true})");

  // The last of two callbacks wins; clear empties the slot.
  s.call("GET", "/oauth/callback?error=access_denied", {}, {}, false);
  s.call("GET", "/oauth/callback?code=second", {}, {}, false);
  // The second callback replaces the whole record, not only the fields it carries: the error
  // "access_denied" of the first one is gone and the state is empty.
  EXPECT_EQ(s.call("GET", "/oauth/result").text, R"({"type":"oauth-callback","code":"second","state":"","error":""})");
  s.call("GET", "/oauth/callback?code=third", {}, {}, false);
  EXPECT_EQ(s.call("POST", "/oauth/clear").text, R"({"ok":true})");
  EXPECT_EQ(s.call("GET", "/oauth/result").text, R"({"type":"oauth-pending","pending":true})");

  // A repeated field is refused instead of one of its values being picked. The clear above left
  // the slot empty, so the pending answer below shows that the refused callback stored nothing.
  auto duplicate = s.call("GET", "/oauth/callback?code=a&code=b", {}, {}, false);
  EXPECT_EQ(duplicate.status, 400);
  EXPECT_EQ(duplicate.text, "Failed to deserialize query string: duplicate field `code`");
  EXPECT_EQ(s.call("GET", "/oauth/result").text, R"({"type":"oauth-pending","pending":true})");
}

// Paths match byte for byte. Another letter case, a trailing slash or a further segment makes a
// different path, which goes to the fallback and gets its 501.
TEST(Routing, ExactPathsMethodsAndFallback) {
  OAuthResultSlot oauth;
  TestServer s(core_router_with_fallback(oauth));
  ASSERT_TRUE(s.server);
  const std::string not_ported =
      R"({"ok":false,"error":"This Vontrel API endpoint has not been ported to direct yet."})";
  for (const char* path : {"/Health", "/health/", "/health/x", "/unknown"}) {
    auto reply = s.call("GET", path);
    EXPECT_EQ(reply.status, 501) << path;
    EXPECT_EQ(reply.text, not_ported) << path;
  }
  // The path exists, but only for POST. That gives a 405 naming the allowed method, and the
  // fallback is not asked.
  auto wrong_method = s.call("GET", "/oauth/clear");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(test::header_of(wrong_method, "allow"), "POST");
}

// A GET route reads no body, even one declared with the default options:
// a body that never completes does not hold its answer up.
TEST(Routing, GetRoutesReadNoBody) {
  OAuthResultSlot oauth;
  Router router = core_router_with_fallback(oauth);
  ASSERT_TRUE(
      router.add("GET", "/query", [](const Request& r) { return text_response(200, "query " + r.query); }).has_value());
  ServerOptions options;
  // With an hour allowed for reading, an answer within the 20 seconds below cannot come from a
  // read time-out.
  options.read_timeout = std::chrono::hours(1);
  options.body_rate = BodyRate{};
  TestServer s(std::move(router), options);
  ASSERT_TRUE(s.server);
  test::RawClient client(s.server->port());
  // The head declares 100 bytes and only 3 follow, so a server that waited for the body would be
  // left waiting for the other 97.
  ASSERT_TRUE(client.send("GET /query?a=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server->port()) +
                          "\r\nx-vontrel-token: " + s.server->token() + "\r\nContent-Length: 100\r\n\r\nabc"));
  // The handler sees the query without its question mark: "/query?a=1" gives "a=1".
  auto answer = client.receive_until("query a=1", std::chrono::seconds(20));
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK")) << answer.bytes;
  EXPECT_NE(answer.bytes.find("query a=1"), std::string::npos) << answer.bytes;
}

// One Host line names the server; with two, which one does is unknowable,
// so the request is refused and its connection closed.
TEST(Security, TwoHostLinesAreRefused) {
  OAuthResultSlot oauth;
  TestServer s(core_router_with_fallback(oauth));
  ASSERT_TRUE(s.server);
  const std::string own = "Host: 127.0.0.1:" + std::to_string(s.server->port()) + "\r\n";
  struct Case {
    const char* name;
    std::string hosts;
    std::string_view status_line;
  };
  // The same line twice is refused as well: the number of Host lines decides, not whether they
  // agree. Both orders of own and foreign are tried, so that neither taking the first line nor
  // taking the last one would pass.
  const Case cases[] = {
      {"one", own, "HTTP/1.1 200 OK"},
      {"the same twice", own + own, "HTTP/1.1 400 Bad Request"},
      {"own, then foreign", own + "Host: evil.example\r\n", "HTTP/1.1 400 Bad Request"},
      {"foreign, then own", "Host: evil.example\r\n" + own, "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    // Each case needs a connection of its own, because a refusal closes the one it came on.
    test::RawClient client(s.server->port());
    ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n" + c.hosts + "\r\n")) << c.name;
    auto answer = client.receive_until("\r\n\r\n", std::chrono::seconds(20));
    EXPECT_TRUE(answer.bytes.starts_with(c.status_line)) << c.name << ": " << answer.bytes;
    if (c.status_line.ends_with("Bad Request")) {
      EXPECT_NE(answer.bytes.find("Connection: close"), std::string::npos) << c.name << ": " << answer.bytes;
    }
  }
}

// One request to the gate that checks host, origin and token, with the answer it must get.
// `with_token` adds the server's real token; a row that leaves it false can put a wrong one in
// `headers`.
struct GateCase {
  const char* name;
  const char* method;
  const char* path;
  std::vector<std::pair<std::string, std::string>> headers;  // "{port}" stands for the bound port
  bool with_token;
  int status;
  std::string allow_origin;  // expected access-control-allow-origin ("" none)
};

// Checks each condition of the gate apart from the others. The /health and / rows carry no token,
// so their 403 can come only from the host or the origin, while the token rows have nothing else
// wrong with them. The /old_report row shows that the token is checked before the fallback
// answers.
TEST(Security, HostOriginTokenAndPreflight) {
  OAuthResultSlot oauth;
  Router router = core_router_with_fallback(oauth);
  ASSERT_TRUE(
      router.add("POST", "/print", [](const Request&) { return json_response(200, Json::object()); }).has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);
  const std::string port = std::to_string(s.server->port());
  const std::vector<GateCase> cases = {
      {"own page origin", "POST", "/print", {{"Origin", "vontrel://app"}}, true, 200, "vontrel://app"},
      {"loopback origin",
       "POST",
       "/print",
       {{"Origin", "http://localhost:{port}"}},
       true,
       200,
       "http://localhost:{port}"},
      {"no origin", "POST", "/print", {}, true, 200, ""},
      {"foreign origin", "POST", "/print", {{"Origin", "https://evil.example"}}, true, 403, ""},
      {"loopback origin of another port", "POST", "/print", {{"Origin", "http://127.0.0.1:1"}}, true, 403, ""},
      {"null origin", "GET", "/health", {{"Origin", "null"}}, false, 403, ""},
      {"foreign host", "GET", "/health", {{"Host", "evil.example:{port}"}}, false, 403, ""},
      {"rebound host name", "GET", "/", {{"Host", "attacker.example"}}, false, 403, ""},
      {"loopback host, other port", "GET", "/health", {{"Host", "127.0.0.1:1"}}, false, 403, ""},
      {"localhost host", "GET", "/health", {{"Host", "LocalHost:{port}"}}, false, 200, ""},
      {"missing token", "POST", "/print", {}, false, 403, ""},
      {"wrong token", "POST", "/print", {{"x-vontrel-token", "0123"}}, false, 403, ""},
      {"token on fallback path", "POST", "/old_report", {}, false, 403, ""},
      {"preflight from own origin",
       "OPTIONS",
       "/post_bill",
       {{"Origin", "vontrel://app"},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type,x-vontrel-token"}},
       false,
       200,
       "vontrel://app"},
      {"preflight from foreign origin",
       "OPTIONS",
       "/post_bill",
       {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}},
       false,
       403,
       ""},
  };
  auto fill = [&](std::string text) {
    auto at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, port);
    return text;
  };
  for (const auto& c : cases) {
    HeaderList headers;
    for (const auto& [name, value] : c.headers) headers.add(name, fill(value));
    // The method is compared with a std::string because comparing two `const char*` would compare
    // addresses, not text.
    auto reply = s.call(c.method, c.path, headers, c.method == std::string("POST") ? "{}" : "", c.with_token);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // Checked on every row. A request without an origin and a refused one must both lack the
    // header, which reads as an empty string here.
    EXPECT_EQ(test::header_of(reply, "access-control-allow-origin"), fill(c.allow_origin)) << c.name;
    // Every refusal has the same JSON shape, with a message starting with "Forbidden", so a caller
    // can tell it from a route's own answer.
    if (c.status == 403) {
      auto body = json_of(reply);
      ASSERT_TRUE(body.is_object()) << c.name;
      EXPECT_EQ(body["status"], "error") << c.name;
      EXPECT_TRUE(body["error_message"].get<std::string>().starts_with("Forbidden")) << c.name;
    }
  }
  // Sent once more because the loop keeps no replies, and the lists of allowed methods and headers
  // are checked only for this request.
  auto preflight = s.call("OPTIONS", "/post_bill",
                          {{"Origin", "vontrel://app"},
                           {"Access-Control-Request-Method", "POST"},
                           {"Access-Control-Request-Headers", "content-type,x-vontrel-token"}},
                          {}, false);
  EXPECT_EQ(test::header_of(preflight, "access-control-allow-methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(test::header_of(preflight, "access-control-allow-headers"), "content-type,x-vontrel-token");
}

// Tests each limit at its edge: a body of exactly the limit passes and one byte more does not. The
// default is 2097152 bytes, so a body of 3145728 bytes fits only the route declared with the large
// limit.
TEST(BodyLimits, DefaultRouteRefusesJustOverTwoMebibytesWhileLargeRouteAccepts) {
  OAuthResultSlot oauth;
  Router router = core_router_with_fallback(oauth);
  // Answers with the number of bytes that reached the handler, which also shows that an accepted
  // body was not cut short.
  auto size_handler = [](const Request& r) {
    Json body = Json::object();
    body["size"] = r.body.size();
    return json_response(200, body);
  };
  ASSERT_TRUE(router.add("POST", "/small", size_handler).has_value());
  ASSERT_TRUE(router.add("POST", "/upload_data", size_handler, RouteOptions{large_body_limit}).has_value());
  // A route that reads its own body sees the overflow through request_body_read.
  ASSERT_TRUE(router
                  .add(
                      "POST", "/own_body",
                      [](const Request& r) {
                        // The overflow comes back as an error value, so the handler picks the
                        // answer. That is why 1025 bytes give a 400 with its own text here, while
                        // /small gives the server's 413.
                        auto bytes = request_body_read(r, 1024);
                        return bytes ? text_response(200, "read " + std::to_string(bytes->size()))
                                     : text_response(400, bytes.error().message);
                      },
                      RouteOptions{1024, BodyMode::handler_reads})
                  .has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);
  const HeaderList json{{"Content-Type", "application/json"}};
  EXPECT_EQ(s.call("POST", "/small", json, std::string(default_body_limit, 'a')).text, R"({"size":2097152})");
  auto over = s.call("POST", "/small", json, std::string(default_body_limit + 1, 'a'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.text, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(s.call("POST", "/upload_data", json, std::string(3 * 1024 * 1024, 'a')).text, R"({"size":3145728})");
  EXPECT_EQ(s.call("POST", "/upload_data", json, std::string(large_body_limit + 1, 'a')).status, 413);
  // A chunked body declares no length up front: the limit holds as it comes.
  const auto chunked_status_line = [&s](std::size_t size) {
    test::RawClient client(s.server->port());
    EXPECT_TRUE(client.connected());
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the read below.
    std::string request = "POST /small HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server->port()) +
                          "\r\nContent-Type: application/json\r\nx-vontrel-token: " + s.server->token() +
                          "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    constexpr std::size_t chunk = 64 * 1024;
    // Cuts the body into chunks of 65536 bytes, the last one taking what is left. 2097152 bytes
    // make 32 full chunks; one byte more adds a 33rd chunk of length 1.
    for (std::size_t sent = 0; sent < size; sent += chunk) {
      const std::size_t length = std::min(chunk, size - sent);
      std::ostringstream head;
      // Chunk sizes are written in hexadecimal: a full chunk is announced as "10000", the single
      // extra byte as "1".
      head << std::hex << length << "\r\n";
      request += head.str() + std::string(length, 'a') + "\r\n";
    }
    request += "0\r\n\r\n";
    // The server may answer and stop reading before the whole body is sent.
    (void)client.send(request);
    // The empty marker reads until the connection ends. If no line end came at all, `find` gives
    // npos and the whole text is returned, so a failure shows what did arrive.
    const std::string answer = client.receive_until("", std::chrono::minutes(5)).bytes;
    return answer.substr(0, answer.find("\r\n"));
  };
  EXPECT_EQ(chunked_status_line(default_body_limit), "HTTP/1.1 200 OK");
  EXPECT_EQ(chunked_status_line(default_body_limit + 1), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(s.call("POST", "/own_body", json, std::string(1024, 'a')).text, "read 1024");
  auto own_over = s.call("POST", "/own_body", json, std::string(1025, 'a'));
  EXPECT_EQ(own_over.status, 400);
  EXPECT_EQ(own_over.text, "length limit exceeded");
}

// Goes through the fallback's branches: a method other than POST, the mail path, a missing or
// given database mode, an empty body, an array as body, a body over the limit and one of blanks
// only.
TEST(Fallback, LegacyPathAnswers) {
  OAuthResultSlot oauth;
  TestServer s(core_router_with_fallback(oauth));
  ASSERT_TRUE(s.server);
  struct Case {
    const char* method;
    const char* path;
    HeaderList headers;
    std::string body;
    int status;
    std::string error;
  };
  // The mode from the `x-ardenoacc-db-in` header goes between this text and `tail`. With "2" the
  // message reads "mode 2. The desktop build"; without the header nothing stands between the two.
  const std::string not_available = " is not available through the bundled desktop API for Ardeno-ACC database mode ";
  const std::string tail = ". The desktop build no longer starts the Node legacy server.";
  // Letter case counts differently here than in routing. /SEND_EMAIL is recognised as the mail
  // path and named in lower case, while /Upload_Settings is repeated just as it was sent. An empty
  // body and the array "[1]" both get past the JSON check and reach the legacy error. The
  // oversized body consists of blanks, yet its error speaks of the length and not of JSON.
  const std::vector<Case> cases = {
      {"PUT", "/old_report", {}, "{}", 501, "This Vontrel API endpoint has not been ported to direct yet."},
      {"POST",
       "/SEND_EMAIL",
       {},
       "{}",
       501,
       "The local desktop API does not forward /send_email. Use the configured mail server endpoint instead."},
      {"POST",
       "/old_report",
       {{"x-ardenoacc-db-in", "2"}},
       "{}",
       500,
       "/old_report legacy handler failed: /old_report" + not_available + "2" + tail},
      {"POST", "/old_report", {}, "", 500, "/old_report legacy handler failed: /old_report" + not_available + tail},
      {"POST",
       "/Upload_Settings",
       {},
       "[1]",
       500,
       "/Upload_Settings legacy handler failed: /Upload_Settings" + not_available + tail},
      {"POST",
       "/old_report",
       {},
       std::string(fallback_body_limit + 1, ' '),
       400,
       "Failed to read request body for /old_report: length limit exceeded"},
  };
  for (const auto& c : cases) {
    auto reply = s.call(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path;
    auto body = json_of(reply);
    ASSERT_TRUE(body.is_object()) << c.path << " " << reply.text;
    // Sorted by key, "error" would come before "ok", so this check relies on Json keeping the
    // members in the order of the text.
    EXPECT_EQ(body.begin().key(), "ok");
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"], c.error) << c.path;
  }
  // Unlike an empty body, one of blanks is parsed and refused. Only the start of the message is
  // compared, as the rest is the parser's wording; `rfind` from position 0 matches nowhere but at
  // the start.
  auto blanks = json_of(s.call("POST", "/old_report", {}, "   "));
  EXPECT_EQ(blanks["error"].get<std::string>().rfind("Expected JSON body for legacy route /old_report: ", 0), 0u);
}

// Empty arrays inside one another: three levels give "[[[]]]".
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The limit is 127 levels: the 128th opening bracket is refused, which is why the error names
// column 128. The body has 30000 levels, so reading or copying it by plain recursion could exhaust
// a thread's stack; the final health check shows that the process survived.
TEST(DeepJson, BodiesNestedPastTheLimitAreRefusedAndTheServerStaysUp) {
  OAuthResultSlot oauth;
  Router router = core_router_with_fallback(oauth);
  ASSERT_TRUE(router
                  .add("POST", "/echo_json",
                       [](const Request& r) {
                         auto value = json_value_body(r);
                         // On failure `json_value_body` hands back a finished response as its
                         // error, so the handler only passes it on.
                         return value ? json_response(200, *value) : std::move(value.error());
                       })
                  .has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);
  const HeaderList json{{"Content-Type", "application/json"}};
  const std::string deep = nested_arrays(30000);
  const std::string depth_error = "recursion limit exceeded at line 1 column 128";

  // The error names the place where parsing stopped. Each of the 127 arrays open by then is at its
  // first element, which gives "[0]" 127 times.
  std::string zeros;
  for (int i = 0; i < 127; ++i) zeros += "[0]";
  auto route = s.call("POST", "/echo_json", json, deep);
  EXPECT_EQ(route.status, 400);
  EXPECT_EQ(route.text, "Failed to parse the request body as JSON: " + zeros + ": " + depth_error);

  // The legacy fallback refuses it before anything copies or forwards it.
  for (const char* path : {"/old_report", "/upload_settings"}) {
    auto legacy = s.call("POST", path, {}, deep);
    EXPECT_EQ(legacy.status, 400) << path;
    EXPECT_EQ(json_of(legacy)["error"], std::string("Expected JSON body for legacy route ") + path + ": " + depth_error)
        << path;
  }

  // One level less still reads, and the server goes on answering.
  EXPECT_EQ(s.call("POST", "/echo_json", json, nested_arrays(127)).text, nested_arrays(127));
  EXPECT_EQ(s.call("GET", "/health", {}, {}, false).status, 200);
}

// The two GET routes share a handler and differ in their options. The ids they report must differ,
// which shows that the blocking one does not run on the thread that serves the quick one.
TEST(Handlers, BlockingHandlersRunOffTheConnectionThreadsAndFailuresAnswer500) {
  OAuthResultSlot oauth;
  Router router = core_router_with_fallback(oauth);
  // Reports the thread it runs on. A thread id can be turned into text only through a stream,
  // hence the ostringstream.
  auto thread_of = [](const Request&) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return text_response(200, id.str());
  };
  ASSERT_TRUE(router.add("GET", "/blocking_thread", thread_of).has_value());
  ASSERT_TRUE(router.add("GET", "/quick_thread", thread_of, RouteOptions{default_body_limit, BodyMode::ignore, false})
                  .has_value());
  // The lambda has no return statement, so its type would be deduced as void; the written return
  // type makes it fit as a handler. The server must turn the exception into a 500 that names the
  // path and carries the exception's text.
  ASSERT_TRUE(
      router.add("POST", "/throws", [](const Request&) -> Response { throw std::runtime_error("disk on fire"); })
          .has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);
  auto blocking = s.call("GET", "/blocking_thread");
  auto quick = s.call("GET", "/quick_thread");
  EXPECT_EQ(blocking.status, 200);
  EXPECT_EQ(quick.status, 200);
  EXPECT_NE(blocking.text, quick.text);
  auto thrown = s.call("POST", "/throws", {}, "{}");
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.text, R"({"status":"error","error_message":"/throws handler failed: disk on fire"})");
}

// The watches of a waiting route as a test sees them: their wakes, how
// many watch now and how many ever began. A request whose query is
// "at_once" need not wait. It must outlive the server.
class WatchLog {
 public:
  // The returned function keeps a pointer to this log, and the server's threads call it while the
  // test reads the counters, so all the fields are used under the mutex.
  Watch watch() {
    return [this](const Request& request, Wake wake) -> Unwatch {
      // An empty Unwatch means the request need not wait. It returns before anything is counted,
      // so such a request shows up neither in `begun()` nor in `watching()`.
      if (request.query == "at_once") return {};
      std::lock_guard lock(mutex_);
      // Wakes stay stored after their watch has ended, so a test can still call one late.
      wakes_.push_back(std::move(wake));
      ++watching_;
      ++begun_;
      // Has to run once for each watch: the count is unsigned, so a surplus call would wrap it
      // around instead of going below zero.
      return [this] {
        std::lock_guard unwatch_lock(mutex_);
        --watching_;
      };
    };
  }
  std::size_t watching() const {
    std::lock_guard lock(mutex_);
    return watching_;
  }
  std::size_t begun() const {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  // Waits (polling) until this many watches have begun.
  bool wait_begun(std::size_t count) const {
    // 3000 looks with 10 milliseconds between them give up after about 30 seconds. The count is
    // read again below, so the result tells whether it was reached and not merely that the loop
    // ended.
    for (int look = 0; look < 3000 && begun() < count; ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return begun() >= count;
  }
  // Needs at least one watch to have begun, as `back()` on an empty vector is undefined. The wake
  // is handed out as a copy and called without the mutex: if calling it ended the watch on the
  // same thread, the unwatch would lock this mutex a second time.
  Wake last_wake() const {
    std::lock_guard lock(mutex_);
    return wakes_.back();
  }
  std::vector<Wake> wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Wake> wakes_;
  std::size_t watching_ = 0;
  std::size_t begun_ = 0;
};

// A waiting route: its handler answers after the wake or after the limit,
// and the watch is stopped either way, also when the server stops while the
// request still waits.
TEST(Handlers, WaitingRoutesAnswerAtTheirWakeOrLimitAndStopWatching) {
  WatchLog log;
  const Watch watch = log.watch();
  Router router;
  // Nobody wakes this route, so only its limit of 50 milliseconds can bring the answer. The other
  // route has an hour, so there only a wake or "at_once" can.
  ASSERT_TRUE(router
                  .add_waiting("GET", "/short", RouteWait{watch, std::chrono::milliseconds(50)},
                               [](const Request&) { return text_response(200, "after the limit"); })
                  .has_value());
  ASSERT_TRUE(router
                  .add_waiting("GET", "/long", RouteWait{watch, std::chrono::hours(1)},
                               [](const Request& r) { return text_response(200, "answered " + r.query); })
                  .has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);

  EXPECT_EQ(s.call("GET", "/short").text, "after the limit");
  // Once the client has its answer, the watch must be over already, so the count is read without
  // waiting.
  EXPECT_EQ(log.watching(), 0u);
  EXPECT_EQ(s.call("GET", "/long?at_once").text, "answered at_once");

  // The call blocks until the wake, so it runs on a thread of its own while the test goes on here.
  auto woken = std::async(std::launch::async, [&] { return s.call("GET", "/long?woken"); });
  // Two, not three: /short began the first watch and "at_once" began none, so this is the second.
  // The request further down is the third.
  ASSERT_TRUE(log.wait_begun(2));
  ASSERT_EQ(log.watching(), 1u);
  // A second wake, or one after the answer, changes nothing.
  log.last_wake()();
  log.last_wake()();
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(woken.get().text, "answered woken");
  EXPECT_EQ(log.watching(), 0u);
  log.last_wake()();

  // Stopped while a request waits: its watch ends, and a wake after the
  // stop reaches nothing.
  std::thread left([&] {
    // The URL and the token are read from the server before the request is sent. When the third
    // watch has begun, this thread is already past those reads, so the reset below cannot take the
    // server away from under it.
    ClientRequest request;
    request.method = "GET";
    request.url = s.url("/long?left");
    request.headers.add("x-vontrel-token", s.server->token());
    request.timeout = std::chrono::seconds(60);
    (void)http_send_collect(request, test::test_answer_limit);
  });
  ASSERT_TRUE(log.wait_begun(3));
  ASSERT_EQ(log.watching(), 1u);
  // Copied while the server still exists, so that it can be called after the server is gone.
  Wake last = log.last_wake();
  // Destroying the server must end the watch before `reset()` returns, since the count is checked
  // right after it.
  s.server.reset();
  EXPECT_EQ(log.watching(), 0u);
  last();
  // A std::thread that is still joinable when destroyed ends the program, so the client must be
  // joined. It comes back because the server it was waiting on is gone.
  left.join();
}

// Counts the names that do not begin with a dot; a folder that cannot be opened counts as 0. For
// /proc/self/fd the count includes the descriptor that `opendir` itself holds. That cancels out
// when two counts are compared, but makes a single one too high by one.
std::size_t entries_in(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

// What a client sees on the wire, request after request on one connection:
// the answers' exact bytes, when the connection stays open and when it ends.
TEST(Wire, AnswersKeepTheirExactFormOnOneConnection) {
  OAuthResultSlot oauth;
  TestServer s(core_router_with_fallback(oauth));
  ASSERT_TRUE(s.server);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.server->port()) + "\r\n";
  const std::string health = "GET /health HTTP/1.1\r\n" + host + "\r\n";
  // The length of 53 is that of the JSON text below it. Header names, their order and this length
  // are all compared exactly, so a change to the health text must be made here as well.
  const std::string health_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 53\r\n\r\n"
                                    R"({"ok":true,"status":"OK","server":"deskshell-direct"})";
  const std::string bad_request =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: 11\r\n\r\nBad Request";
  // An HTTP/1.0 request is answered with its own version. Without "Connection: keep-alive" the
  // server closes after the answer; with it, the answer repeats that header and the connection
  // stays.
  const std::string health_10 = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 53\r\n\r\n"
                                R"({"ok":true,"status":"OK","server":"deskshell-direct"})";
  const std::string health_10_kept =
      "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nConnection: keep-alive\r\nContent-Length: 53\r\n\r\n"
      R"({"ok":true,"status":"OK","server":"deskshell-direct"})";
  struct Step {
    // May hold part of a request, several requests, or nothing at all when only the client's end
    // is to follow.
    std::string send;
    std::string answers;  // what arrives before the next send
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool client_ends;  // the client ends its side with its last send
    bool server_ends;  // the server closes the connection after the last answers
  };
  // Several requests in one piece must be answered in order, and a request split between two
  // pieces must be put together again. In the case that ends within a head, 20 characters of a
  // second request follow the first. The whole one gets its answer, and the fragment gets a 400
  // once the client ends its side.
  const Case cases[] = {
      {"one after the other",
       {{health, health_answer}, {health, health_answer}, {health, health_answer}},
       false,
       false},
      {"three in one piece", {{health + health + health, health_answer + health_answer + health_answer}}, false, false},
      {"a head ending in the next piece",
       {{health.substr(0, 10), ""}, {health.substr(10) + health, health_answer + health_answer}},
       false,
       false},
      {"HTTP/1.0 kept open",
       {{"GET /health HTTP/1.0\r\n" + host + "Connection: keep-alive\r\n\r\n", health_10_kept}},
       false,
       false},
      {"HTTP/1.0 ends", {{"GET /health HTTP/1.0\r\n" + host + "\r\n", health_10}}, false, true},
      {"the client ends between requests", {{health, health_answer}}, true, true},
      {"the client ends within a head",
       {{health + health.substr(0, 20), health_answer}, {"", bad_request}},
       true,
       true},
      {"an unreadable head", {{"GET /health HTTP/1.1\r\n" + host + "Bad Line\r\n\r\n", bad_request}}, false, true},
  };
  for (const auto& c : cases) {
    test::RawClient client(s.server->port());
    std::string answers;
    test::RawClient::Received received;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      ASSERT_TRUE(client.send(step.send)) << c.name;
      answers += step.answers;
      const bool last = i + 1 == c.steps.size();
      // Ends only the sending direction, so the client can still read the answers that are on
      // their way.
      if (last && c.client_ends) ::shutdown(client.fd(), SHUT_WR);
      // Reading to the end, and not just up to the expected text, also catches stray bytes sent
      // after the last answer.
      if (last && c.server_ends) {
        // Up to the connection's end, which the server brings.
        received = client.receive_until({}, std::chrono::seconds(20));
      } else if (!step.answers.empty()) {
        received = client.receive_until(step.answers, std::chrono::seconds(20));
      } else {
        // No answer is expected yet, so there is nothing to read; the next piece is sent at once.
        continue;
      }
      EXPECT_EQ(received.bytes, step.answers) << c.name << ", step " << i;
    }
    // `received` belongs to the last step that read anything, so this tells whether the connection
    // had ended by then.
    EXPECT_EQ(received.closed, c.server_ends) << c.name;
    if (!c.server_ends) {
      // Still served after all that.
      ASSERT_TRUE(client.send(health)) << c.name;
      EXPECT_EQ(client.receive_until(health_answer, std::chrono::seconds(20)).bytes, health_answer) << c.name;
    }
  }
}

// An answer far larger than the socket takes at once goes out whole, and the
// connection then carries the next request.
TEST(Wire, AnAnswerLargerThanTheSocketTakesArrivesWhole) {
  OAuthResultSlot oauth;
  Router router = core_router_with_fallback(oauth);
  // Captured by reference in the handler, so it has to outlive the server and must not change once
  // requests can arrive.
  std::string large(16 * 1024 * 1024, '\0');
  // Repeats the letters a to w. The period of 23 shares no factor with a power of two, so a block
  // of such a size that was lost or sent twice would shift the pattern and be noticed. The filler
  // has no "<", so the marker "<end>" occurs only at the very end.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  large += "<end>";
  ASSERT_TRUE(router.add("GET", "/large", [&large](const Request&) { return text_response(200, large); }).has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.server->port()) + "\r\n";
  test::RawClient client(s.server->port());
  ASSERT_TRUE(client.send("GET /large HTTP/1.1\r\n" + host + "x-vontrel-token: " + s.server->token() + "\r\n\r\n"));
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                           std::to_string(large.size()) + "\r\n\r\n";
  auto received = client.receive_until("<end>", std::chrono::seconds(60));
  // Asserted before the text is taken apart, because `substr` throws when its start lies past the
  // end.
  ASSERT_EQ(received.bytes.size(), head.size() + large.size());
  EXPECT_EQ(received.bytes.substr(0, head.size()), head);
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 16 MiB texts on a mismatch.
  EXPECT_TRUE(received.bytes.substr(head.size()) == large);
  // Works only if the server took exactly one request off the connection and sent no byte beyond
  // the announced length.
  ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\n" + host + "\r\n"));
  EXPECT_TRUE(
      client.receive_until("deskshell-direct\"}", std::chrono::seconds(20)).bytes.starts_with("HTTP/1.1 200 OK"));
}

TEST(Load, TwoHundredConcurrentHealthChecksAllAnsweredWithoutLeaks) {
  // The 200 clients, with the descriptors curl keeps for each, live in the
  // server's process here: under a Debian user's soft limit of 1024 they
  // would leave the server short of descriptors, which its own test plays
  // (ServerDescriptors). The soft limit goes up to the hard one, as far as
  // 4096, for this test's process alone.
  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  // Raises the limit but never lowers it. A soft limit of 1024 under a hard one of 1048576 becomes
  // 4096; under a hard one of 2048 it becomes 2048.
  if (descriptors.rlim_cur < 4096 && descriptors.rlim_cur < descriptors.rlim_max) {
    descriptors.rlim_cur = std::min<rlim_t>(descriptors.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors), 0);
  }
  OAuthResultSlot oauth;
  // Done before the descriptors are counted, so that anything curl opens for the whole process is
  // not taken for a leak of the server.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The inner block below ends the server's life before the second count is taken, so the two
  // counts can be compared.
  const std::size_t fds_before_server = entries_in("/proc/self/fd");
  {
    TestServer s(core_router_with_fallback(oauth));
    ASSERT_TRUE(s.server);
    // Taken with the server running and no client yet. The same number is expected after 200
    // connections.
    const std::size_t threads_serving = entries_in("/proc/self/task");

    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    const std::string url = s.url("/health");
    for (int i = 0; i < 200; ++i) {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      // The plus sign turns the lambda into a plain function pointer, which is needed because
      // `curl_easy_setopt` takes variable arguments and would not convert it. Returning the full
      // size tells curl that the data was taken; any other number would abort the transfer.
      curl_easy_setopt(
          h, CURLOPT_WRITEFUNCTION, +[](char*, size_t a, size_t b, void*) { return a * b; });
      // Closes each connection after its transfer instead of keeping it for another one.
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
      curl_multi_add_handle(multi, h);
      handles.push_back(h);
    }
    int running = 0;
    // One thread drives all the transfers. The poll sleeps until there is activity or a second has
    // passed, and the time-out of 60 seconds on each handle makes sure the loop ends even if an
    // answer never comes.
    do {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (running);
    int answered = 0;
    for (CURL* h : handles) {
      // Stays 0 when no answer arrived, so a failed transfer is not counted. It must be a long,
      // because curl writes through a pointer to that type.
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      if (status == 200) ++answered;
      // Each handle is taken out of the multi handle before it is cleaned up, and the multi handle
      // goes last, which is the order libcurl asks for.
      curl_multi_remove_handle(multi, h);
      curl_easy_cleanup(h);
    }
    curl_multi_cleanup(multi);
    EXPECT_EQ(answered, 200);
    // Connections are served as tasks, never threads of their own.
    EXPECT_EQ(entries_in("/proc/self/task"), threads_serving);
  }
  // Stopping the server gives back every descriptor it and its connections held.
  EXPECT_EQ(entries_in("/proc/self/fd"), fds_before_server);
}

// The options under which no time-out ever frees a slot: only the server's
// own making way can.
ServerOptions fairness_options(std::size_t max_connections, std::size_t max_waiting) {
  ServerOptions options;
  options.max_connections = max_connections;
  options.max_waiting = max_waiting;
  options.head_timeout = std::chrono::hours(1);
  options.read_timeout = std::chrono::hours(1);
  return options;
}

Router fairness_router(OAuthResultSlot& oauth) {
  Router router = core_router_with_fallback(oauth);
  EXPECT_TRUE(router.add("GET", "/blocking", [](const Request&) { return text_response(200, "blocking answered"); })
                  .has_value());
  return router;
}

// Nothing has come from the server, and it has not closed the connection.
bool still_open(test::RawClient& client) {
  // A look of one millisecond, so a close that is still on its way can be missed. It shows that
  // nothing has come so far, not that nothing will.
  auto seen = client.receive_until("", std::chrono::milliseconds(1));
  return !seen.closed && seen.bytes.empty();
}

// Idle connections (no head, or a head that never ends) hold their places
// only until new ones need them: the longest idle gives way first.
TEST(ServerFairness, IdleConnectionsMakeWayOldestFirst) {
  OAuthResultSlot oauth;
  TestServer s(fairness_router(oauth), fairness_options(8, 8));
  ASSERT_TRUE(s.server);
  std::vector<test::RawClient> idle;
  // 40 connections against 8 slots: most of them must have given way before the requests below can
  // be served.
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(s.server->port());
    ASSERT_TRUE(idle.back().connected());
    // Every other one a head that never ends.
    if (i % 2 == 1) {
      // The blank line that would end the head is missing, so the server never has a complete
      // request here and keeps waiting for the rest.
      ASSERT_TRUE(idle.back().send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
  }
  EXPECT_EQ(s.call("GET", "/health").status, 200);
  auto blocking = s.call("GET", "/blocking");
  EXPECT_EQ(blocking.status, 200);
  EXPECT_EQ(blocking.text, "blocking answered");
  // The oldest were told they gave way, and closed; the newest still wait.
  auto oldest = idle.front().receive_until("", std::chrono::minutes(5));
  EXPECT_TRUE(oldest.closed);
  EXPECT_TRUE(oldest.bytes.starts_with("HTTP/1.1 503 Service Unavailable\r\nretry-after: 1\r\n")) << oldest.bytes;
  EXPECT_TRUE(still_open(idle.back()));
}

// Requests waiting on their route leave the connection slots to others;
// past the limit of waiting requests the longest waiting one is answered at
// once and its connection closed, and a change still answers every one
// that waits.
TEST(ServerFairness, WaitingRequestsLeaveTheSlotsToOtherRequests) {
  WatchLog log;
  OAuthResultSlot oauth;
  Router router = fairness_router(oauth);
  ASSERT_TRUE(router
                  .add_waiting("GET", "/poll", RouteWait{log.watch(), std::chrono::hours(1)},
                               [](const Request& r) { return text_response(200, "poll " + r.query); })
                  .has_value());
  // Four connection slots, twelve waiting places and twenty polls: 20 - 12 = 8, so polls 0 to 7
  // must give way while polls 8 to 19 stay.
  constexpr std::size_t max_waiting = 12;
  TestServer s(std::move(router), fairness_options(4, max_waiting));
  ASSERT_TRUE(s.server);
  const std::string head_end = "Host: 127.0.0.1:" + std::to_string(s.server->port()) +
                               "\r\nx-vontrel-token: " + s.server->token() + "\r\n\r\n";
  std::vector<test::RawClient> polls;
  constexpr std::size_t poll_count = 20;
  for (std::size_t i = 0; i < poll_count; ++i) {
    polls.emplace_back(s.server->port());
    ASSERT_TRUE(polls.back().send("GET /poll?" + std::to_string(i) + " HTTP/1.1\r\n" + head_end));
    // One at a time, so that the order of waiting is the order sent.
    ASSERT_TRUE(log.wait_begun(i + 1));
  }
  // The first ones gave way to the last, answered and closed in turn.
  for (std::size_t i = 0; i < poll_count - max_waiting; ++i) {
    auto early = polls[i].receive_until("", std::chrono::minutes(5));
    // A request that gives way is still answered by its own handler, with its own number, and not
    // by an error.
    EXPECT_NE(early.bytes.find("poll " + std::to_string(i)), std::string::npos) << i;
    EXPECT_TRUE(early.closed) << i;
  }
  // The watches of the eight that gave way have ended, so the count equals the limit exactly.
  EXPECT_EQ(log.watching(), max_waiting);
  EXPECT_EQ(s.call("GET", "/health").status, 200);
  EXPECT_EQ(s.call("GET", "/blocking").text, "blocking answered");
  EXPECT_TRUE(still_open(polls.back()));
  // All twenty wakes are called, including those of the eight polls already answered, where a late
  // wake must do nothing.
  for (auto& wake : log.wakes()) wake();
  for (std::size_t i = poll_count - max_waiting; i < poll_count; ++i) {
    const std::string answer = "poll " + std::to_string(i);
    auto woken = polls[i].receive_until(answer, std::chrono::minutes(5));
    EXPECT_NE(woken.bytes.find(answer), std::string::npos) << i;
  }
}

// A stop that cannot wait for the calls in flight answers them before the
// process ends: 503 in the usual error shape, with the route's own text or
// the plain one, and the connection ended after it.
TEST(ServerStop, CallsOutlastingTheStopAreToldTheProgramStopped) {
  OAuthResultSlot oauth;
  Router router = test::core_router(oauth);
  std::promise<void> go;
  // A shared future, because two handlers wait on it at once and each call works on the copy held
  // by its own handler.
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> running{0};
  // Counts itself in before it blocks, so the test can tell when both calls are really running. It
  // then holds its thread until `go` is set.
  auto hold = [released, &running](const Request&) {
    ++running;
    released.wait();
    return text_response(200, "finished");
  };
  ASSERT_TRUE(router.add("POST", "/plain", hold).has_value());
  RouteOptions told;
  // Builds the text from the request itself: the body "the job" gives "stopped while the job ran".
  told.stop_text = [](const Request& request) { return "stopped while " + request.body + " ran"; };
  ASSERT_TRUE(router.add("POST", "/told", hold, told).has_value());
  TestServer s(std::move(router));
  ASSERT_TRUE(s.server);

  struct Case {
    const char* path;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/plain", "x", "The program stopped before the call ended"},
      {"/told", "the job", "stopped while the job ran"},
  };
  std::vector<test::RawClient> clients;
  for (const Case& c : cases) {
    clients.emplace_back(s.server->port());
    ASSERT_TRUE(clients.back().send(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(s.server->port()) + "\r\nx-vontrel-token: " + s.server->token() +
                                    "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
  }
  // Looks for at most about 60 seconds. Stopping before both handlers have started would test a
  // different situation.
  for (int look = 0; running.load() < 2 && look < 6000; ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(running.load(), 2);

  // False says that calls were still running when the stop gave up waiting for them.
  EXPECT_FALSE(s.server->stop());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Reads to the connection's end, so the close is checked together with the answer.
    auto answer = clients[i].receive_until({}, std::chrono::seconds(60));
    EXPECT_TRUE(answer.closed) << cases[i].path;
    EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer.bytes;
    EXPECT_NE(answer.bytes.find("Connection: close\r\n"), std::string::npos) << answer.bytes;
    const auto body_at = answer.bytes.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos) << answer.bytes;
    const auto body = nlohmann::json::parse(answer.bytes.substr(body_at + 4), nullptr, false);
    EXPECT_EQ(body, nlohmann::json({{"status", "error"}, {"error_message", cases[i].text}})) << answer.bytes;
  }
  // The handlers' late answers go nowhere: the clients were told already.
  go.set_value();
}

}  // namespace
}  // namespace vontrel::http_api
