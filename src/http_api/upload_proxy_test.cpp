#include "http_api/upload_proxy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "fake_tls_server.hpp"
#include "http_api/test_support.hpp"
#include "testing/endless_http_peer.hpp"

namespace vontrel::http_api {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeTlsServer;

std::string error_reply_text(const std::string& message) {
  return Json({{"status", "error"}, {"ok", false}, {"error_message", message}}).dump();
}

// The proxy routes on a real loopback server, the outside service played by
// the fake: its default base is the fake's "/cloud".
struct ProxyRig {
  explicit ProxyRig(FakeTlsServer::Handler handler) : fake(std::move(handler)) {
    settings.default_base = fake.base_url() + "/cloud/";
    settings.ca_file = fake.ca_file();
    settings.timeout = std::chrono::seconds(30);
    Router router;
    EXPECT_TRUE(add_upload_proxy_routes(router, settings).has_value());
    server = std::make_unique<test::TestServer>(std::move(router));
  }
  FakeTlsServer fake;
  UploadProxySettings settings;
  std::unique_ptr<test::TestServer> server;
};

TEST(UploadProxy, ForwardsTheBodyUnchangedWithOnlyTheListedHeaders) {
  ProxyRig rig([](const FakeRequest&) {
    return FakeReply{201, "application/json; charset=utf-8", R"({"saved":true})"};
  });
  std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
  body += std::string("SQLite format 3\0\x01\xff", 18);
  body += "\r\n--b0undary--\r\n";
  const HeaderList headers = {
      {"Content-Type", "multipart/form-data; boundary=b0undary"},
      {"productid", "P1"},
      {"counterid", "  C2  "},
      {"token", "tok"},
      {"signature", "sig"},
      {"x-productid", "XP"},
      {"x-counterid", "XC"},
      {"authorization", "Bearer front-end"},
      {"cookie", "session=1"},
      {"x-ardenoacc-fb-password", "masterkey"},
      {"x-vontrel-cloud-base", rig.fake.base_url() + "/tenant///"},
  };
  auto reply = rig.server->call("POST", "/upload_database", headers, body);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.text, R"({"saved":true})");
  EXPECT_EQ(test::header_of(reply, "content-type"), "application/json; charset=utf-8");

  auto seen = rig.fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/tenant/upload_database");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("content-type"), "multipart/form-data; boundary=b0undary");
  EXPECT_EQ(seen[0].header("counterid"), "C2");
  for (const char* name : {"productid", "token", "signature", "x-productid", "x-counterid"})
    EXPECT_TRUE(seen[0].has_header(name)) << name;
  for (const char* name :
       {"authorization", "cookie", "x-ardenoacc-fb-password", "x-vontrel-token", "x-vontrel-cloud-base"})
    EXPECT_FALSE(seen[0].has_header(name)) << name;
}

TEST(UploadProxy, EachRouteFollowsItsOwnBaseHeader) {
  ProxyRig rig([](const FakeRequest&) { return FakeReply{200, "application/json", "{}"}; });
  const std::string nas = rig.fake.base_url() + "/nas";
  struct Case {
    const char* path;
    HeaderList headers;
    const char* target;
  };
  const Case cases[] = {
      {"/upload_database", {}, "/cloud/upload_database"},
      {"/upload_database", {{"x-vontrel-cloud-base", "   "}}, "/cloud/upload_database"},
      {"/upload_database", {{"x-vontrel-backup-base", nas}}, "/cloud/upload_database"},
      {"/upload_vontrel_nas_backup", {{"x-vontrel-backup-base", nas + "/"}}, "/nas/upload_database"},
      {"/upload_vontrel_nas_backup", {{"x-vontrel-cloud-base", nas}}, "/cloud/upload_database"},
  };
  for (const Case& c : cases) {
    auto reply = rig.server->call("POST", c.path, c.headers, "x");
    EXPECT_EQ(reply.status, 200) << c.path;
  }
  auto seen = rig.fake.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, cases[i].target) << i;
}

TEST(UploadProxy, RelaysTheServicesOwnErrorsAndRefusesItsRedirects) {
  ProxyRig rig([](const FakeRequest& r) {
    if (r.target == "/big/upload_database") return FakeReply{413, "text/html", "<html>Too large</html>"};
    if (r.target == "/moved/upload_database") return FakeReply{307, "text/plain", "elsewhere"};
    return FakeReply{500, "", "plain failure"};
  });
  auto too_large = rig.server->call("POST", "/upload_database",
                                    {{"x-vontrel-cloud-base", rig.fake.base_url() + "/big"}}, "x");
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.text, "<html>Too large</html>");
  EXPECT_EQ(test::header_of(too_large, "content-type"), "text/html");

  auto moved = rig.server->call("POST", "/upload_database", {{"x-vontrel-cloud-base", rig.fake.base_url() + "/moved"}},
                                "x");
  EXPECT_EQ(moved.status, 502);
  EXPECT_EQ(moved.text, error_reply_text("Cloud upload proxy failed: the upload service answered with a redirect "
                                         "(HTTP 307), which is not followed"));

  // Without a content type of its own the answer is called JSON.
  auto plain = rig.server->call("POST", "/upload_database", {}, "x");
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(plain.text, "plain failure");
  EXPECT_EQ(test::header_of(plain, "content-type"), "application/json");
  EXPECT_EQ(rig.fake.requests().size(), 3u);
}

TEST(UploadProxy, RefusesABodyOverEightyMebibytesBeforeSendingAnything) {
  ProxyRig rig([](const FakeRequest&) { return FakeReply{200, "application/json", "{}"}; });
  auto reply = rig.server->call("POST", "/upload_database", {{"content-type", "application/octet-stream"}},
                                std::string(upload_body_limit + 1, 'z'));
  EXPECT_EQ(upload_body_limit, 83'886'080u);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.text, error_reply_text("Failed to read upload body: length limit exceeded"));
  EXPECT_TRUE(rig.fake.requests().empty());
}

TEST(UploadProxy, AnUnreachableServiceIsABadGateway) {
  ProxyRig rig([](const FakeRequest&) { return FakeReply{}; });
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_port());
  auto reply = rig.server->call("POST", "/upload_vontrel_nas_backup", {{"x-vontrel-backup-base", closed}}, "x");
  EXPECT_EQ(reply.status, 502);
  const Json body = Json::parse(reply.text);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["error_message"].get<std::string>().rfind("Cloud upload proxy failed: ", 0), 0u);
}

// An answer that never ends is cut at the limit, not relayed as an empty
// body, and what the proxy held stays near the limit.
TEST(UploadProxy, AnEndlessAnswerIsABadGatewayAtTheLimit) {
  ProxyRig rig([](const FakeRequest&) { return FakeReply{}; });
  for (auto form : {testing::EndlessHttpPeer::Form::unannounced, testing::EndlessHttpPeer::Form::announced}) {
    testing::EndlessHttpPeer endless(form);
    ASSERT_TRUE(endless.ok());
    auto reply = rig.server->call("POST", "/upload_database", {{"x-vontrel-cloud-base", endless.url("/nas")}}, "x");
    EXPECT_EQ(upload_answer_limit, 1'048'576u);
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.text, error_reply_text("Cloud upload proxy failed: response exceeds 1048576 bytes"));
    EXPECT_EQ(endless.requests(), 1u);
  }
}

// The front end names the base, so only these bases are followed.
TEST(UploadProxy, FollowsOnlyHttpsOrLocalHttpBasesWithoutUserInformation) {
  struct Case {
    const char* base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://backup.example.com:3006", true},
      {"HTTPS://Backup.Example.com", true},
      {"http://127.0.0.1:5000", true},
      {"http://localhost:8080/nas", true},
      {"http://10.1.2.3", true},
      {"http://172.16.0.9", true},
      {"http://172.31.255.1", true},
      {"http://192.168.1.20:5000", true},
      {"http://[::1]:9000", true},
      {"http://[fd12:3456::1]", true},
      {"http://172.32.0.1", false},
      {"http://8.8.8.8", false},
      {"http://nas.local", false},
      {"http://[2001:db8::1]", false},
      {"http://[fe80::1%25eth0]", false},
      {"ftp://10.1.2.3", false},
      {"file:///etc/passwd", false},
      {"ws://127.0.0.1", false},
      {"https://user:secret@backup.example.com", false},
      {"http://admin@192.168.1.20", false},
      {"https://:secret@backup.example.com", false},
      {"backup.example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto checked = upload_target_check(std::string(c.base) + "/upload_database");
    EXPECT_EQ(checked.has_value(), c.allowed) << c.base;
    if (!checked) {
      EXPECT_EQ(checked.error().message.find("secret"), std::string::npos) << c.base;
    }
  }

  ProxyRig rig([](const FakeRequest&) { return FakeReply{200, "application/json", "{}"}; });
  auto refused = rig.server->call(
      "POST", "/upload_database",
      {{"x-vontrel-cloud-base", "https://user:secret@localhost:" + std::to_string(rig.fake.port())}}, "x");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.text, error_reply_text("Upload base address refused: it must not carry user information"));
  auto plain_http = rig.server->call("POST", "/upload_database", {{"x-vontrel-cloud-base", "http://8.8.8.8"}}, "x");
  EXPECT_EQ(plain_http.status, 400);
  EXPECT_TRUE(rig.fake.requests().empty());
}

}  // namespace
}  // namespace vontrel::http_api
