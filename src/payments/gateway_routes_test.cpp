// The gateway routes over a running local API server, against fakes of the
// bank gateway (pinned certificate, signatures checked by Python's hmac), a
// plain-HTTP XML terminal and the H2H operator (JWS checked by the openssl
// tool), and the H2H key tools with scripted dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_bank_gateway.hpp"
#include "fake_h2h_operator.hpp"
#include "fake_xml_terminal.hpp"
#include "http_api/test_support.hpp"
#include "payments/bank_gateway_proxy.hpp"
#include "payments/gateway_routes.hpp"
#include "payments/h2h_duitnow.hpp"
#include "platform/fake_app.hpp"
#include "testing/files.hpp"
#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::payments {
namespace {

using nlohmann::json;
using vontrel::testing::FakeBankGateway;
using vontrel::testing::FakeH2hOperator;
using vontrel::testing::FakeReply;
using vontrel::testing::FakeRequest;
using vontrel::testing::FakeTlsServer;
using vontrel::testing::FakeXmlTerminal;

const std::string gateway_hmac_key = "4f1c2a9be07d3358c6a1f0e9d2b47a6c15e8f30b9d7c2a4e6f81b3c5d7e9a0b2";

std::string openssl_output(const std::vector<std::string>& arguments, const std::string& input = {}) {
  vontrel::testing::RunOptions options;
  if (!input.empty()) options.input = input;
  auto outcome = vontrel::testing::run_program("/usr/bin/openssl", arguments, options);
  EXPECT_TRUE(outcome && outcome->exit_code == 0) << (outcome ? outcome->errors : outcome.error().message);
  return outcome ? outcome->output : std::string();
}

// One RSA key for the whole test program: PKCS#8, PKCS#1 and public forms.
struct TestKey {
  std::string pkcs8;
  std::string pkcs1;
  std::string public_pem;
};
const TestKey& test_key() {
  static const TestKey key = [] {
    TestKey k;
    k.pkcs8 = openssl_output({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    k.pkcs1 = openssl_output({"pkey", "-traditional"}, k.pkcs8);
    k.public_pem = openssl_output({"pkey", "-pubout"}, k.pkcs8);
    return k;
  }();
  return key;
}

// The key with each line break written as the two characters \ and n.
std::string escaped_line_breaks(const std::string& pem) {
  std::string out;
  for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

class GatewayRoutes : public ::testing::Test {
 protected:
  void start(H2hToolsMode mode = H2hToolsMode::release) {
    http_api::Router router;
    auto added = add_routes(
        router, state_, [this] { return Result<GatewaySettings>(settings_); }, mode);
    ASSERT_TRUE(added) << added.error().message;
    state_.attach_dialogs(&dialogs_);
    server_ = std::make_unique<http_api::test::TestServer>(std::move(router));
  }

  struct Answer {
    std::uint16_t status = 0;
    json body;
    std::string text;
  };
  Answer post(const std::string& path, const std::string& body) {
    http_api::HeaderList headers;
    headers.add("Content-Type", "application/json");
    auto reply = server_->call("POST", path, std::move(headers), body);
    Answer answer{reply.status, json::parse(reply.text, nullptr, false), reply.text};
    replies_.push_back(reply.text);
    return answer;
  }
  Answer post(const std::string& path, const json& body) { return post(path, body.dump()); }
  Answer post(const std::string& path, const char* body) { return post(path, std::string(body)); }

  GatewaySettings settings_;
  GatewayState state_;
  platform::FakeDialogs dialogs_;
  std::unique_ptr<http_api::test::TestServer> server_;
  std::vector<std::string> replies_;
};

// ---- POST /bm-proxy ------------------------------------------------------

class BankGatewayRoute : public GatewayRoutes {
 protected:
  void SetUp() override {
    settings_.bank_gateway_hmac_key = gateway_hmac_key;
    // As the settings reader gives it: trimmed.
    settings_.bank_gateway_certificate = gateway_.certificate();
    while (settings_.bank_gateway_certificate.ends_with('\n')) settings_.bank_gateway_certificate.pop_back();
    start();
  }
  std::string ip() const { return "127.0.0.1:" + std::to_string(gateway_.port()); }
  FakeBankGateway gateway_{gateway_hmac_key};
};

TEST_F(BankGatewayRoute, GatewayStatusAndJsonBodyComeBackSigned) {
  gateway_.answer(401, "application/json", R"({"error":"bad signature"})");
  auto answer = post(
      "/bm-proxy",
      json{
          {"ip", ip()}, {"method", "post"}, {"path", "/api/v1/sale?x=1"}, {"body", {{"amount", 12.5}, {"ref", "R1"}}}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.text, R"({"statusCode":401,"body":{"error":"bad signature"}})");
  auto calls = gateway_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const FakeRequest& sent = calls[0].request;
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/v1/sale?x=1");
  EXPECT_EQ(sent.body, R"({"amount":12.5,"ref":"R1"})");
  EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_TRUE(calls[0].signature_valid) << sent.header("x-signature") << " vs " << calls[0].expected_signature;
  const auto seconds = std::stoll(sent.header("x-timestamp"));
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(std::time(nullptr)), 60.0);
}

TEST_F(BankGatewayRoute, PlainTextAndEmptyBodiesBecomeStrings) {
  const std::pair<const char*, const char*> cases[] = {{"OK", R"({"statusCode":200,"body":"OK"})"},
                                                       {"", R"({"statusCode":200,"body":""})"}};
  for (const auto& [gateway_body, reply] : cases) {
    gateway_.answer(200, "text/plain", gateway_body);
    auto answer = post("/bm-proxy", json{{"ip", ip()}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.text, reply);
  }
}

TEST_F(BankGatewayRoute, DefaultsSendASignedGetWithoutBody) {
  gateway_.answer(200, "application/json", "{}");
  post("/bm-proxy", json{{"ip", "https://" + ip() + "/"}});
  post("/bm-proxy", json{{"ip", ip()}, {"body", nullptr}});
  for (const auto& call : gateway_.calls()) {
    EXPECT_EQ(call.request.method, "GET");
    EXPECT_EQ(call.request.target, "/health");
    EXPECT_EQ(call.request.body, "");
    EXPECT_FALSE(call.request.has_header("content-type"));
    EXPECT_TRUE(call.signature_valid);
  }
  EXPECT_EQ(gateway_.calls().size(), 2u);
}

TEST_F(BankGatewayRoute, PayloadAliasSignsAsBodyAndNoncesNeverRepeat) {
  gateway_.answer(200, "application/json", "{}");
  post("/bm-proxy", json{{"ip", ip()}, {"method", "PUT"}, {"path", "/p"}, {"payload", {{"a", 1}}}});
  post("/bm-proxy", json{{"ip", ip()}, {"method", "PUT"}, {"path", "/p"}, {"body", {{"a", 1}}}});
  auto calls = gateway_.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.request.method, "PUT");
    EXPECT_EQ(call.request.body, R"({"a":1})");
    EXPECT_TRUE(call.signature_valid);
  }
  EXPECT_NE(calls[0].request.header("x-nonce"), calls[1].request.header("x-nonce"));
}

TEST_F(BankGatewayRoute, OtherMethodsGoAsGetButAreSignedAsGiven) {
  gateway_.answer(200, "application/json", "{}");
  post("/bm-proxy", json{{"ip", ip()}, {"method", "patch"}, {"path", "/p"}});
  auto calls = gateway_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const FakeRequest& sent = calls[0].request;
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.header("x-signature"),
            bank_gateway_hmac(gateway_hmac_key, "PATCH", "/p", sent.header("x-timestamp"), sent.header("x-nonce"), ""));
}

TEST_F(BankGatewayRoute, NoAnswerGivesTheClientError) {
  // A server whose certificate is not the pinned one.
  FakeTlsServer stranger([](const FakeRequest&) { return FakeReply{200, "application/json", "{}"}; });
  auto other = post("/bm-proxy", json{{"ip", "127.0.0.1:" + std::to_string(stranger.port())}});
  EXPECT_EQ(other.status, 500);
  ASSERT_TRUE(other.body.contains("error")) << other.text;
  EXPECT_EQ(other.body.size(), 1u);
  EXPECT_TRUE(stranger.requests().empty());

  gateway_.answer(200, "application/json", "{}", /*hang=*/true);
  for (int timeout : {0, 1}) {
    auto late = post("/bm-proxy", json{{"ip", ip()}, {"timeout", timeout}});
    EXPECT_EQ(late.status, 500) << timeout;
    // Under load the limit can run out during the TLS handshake already
    // ("SSL connection timeout") rather than while waiting for the answer.
    const std::string error = late.body.value("error", "");
    EXPECT_TRUE(error.find("timed out") != std::string::npos || error.find("timeout") != std::string::npos)
        << late.text;
  }

  auto unreadable = post("/bm-proxy", json{{"ip", ip()}, {"timeout", "soon"}});
  EXPECT_EQ(unreadable.status, 422);
  EXPECT_EQ(post("/bm-proxy", json{{"path", "/health"}}).status, 422);
}

TEST_F(BankGatewayRoute, UnreadableCertificateSettingIsRefused) {
  settings_.bank_gateway_certificate = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  auto answer = post("/bm-proxy", json{{"ip", ip()}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body.value("error", "").rfind("Invalid Bank Muamalat gateway certificate: ", 0), 0u) << answer.text;
  EXPECT_TRUE(gateway_.calls().empty());
}

// ---- POST /ntt-proxy -----------------------------------------------------

class TerminalRoute : public GatewayRoutes {
 protected:
  void SetUp() override { start(); }
  FakeXmlTerminal terminal_;
};

TEST_F(TerminalRoute, XmlGoesThroughUnchangedOverPlainHttp) {
  const std::string command = "<?xml version=\"1.0\"?><Sale amount=\"12.50\">\n  <Ref>R&amp;1</Ref>\n</Sale>";
  auto answer = post("/ntt-proxy",
                     json{{"ip", " https://127.0.0.1:" + std::to_string(terminal_.port())}, {"command", command}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, (json{{"status", 200}, {"body", command}}));
  auto requests = terminal_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].header("content-type"), "text/xml; charset=utf-8");
  EXPECT_EQ(requests[0].body, command);
}

TEST_F(TerminalRoute, TerminalStatusKeptAndSilenceEndsInError) {
  terminal_.answer(500, std::string("<Error/>"));
  auto failed = post("/ntt-proxy", json{{"ip", "127.0.0.1:" + std::to_string(terminal_.port())}, {"command", "<x/>"}});
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, (json{{"status", 500}, {"body", "<Error/>"}}));

  terminal_.answer(200, std::nullopt, std::chrono::milliseconds(3000));
  auto late = post(
      "/ntt-proxy",
      json{{"ip", "127.0.0.1:" + std::to_string(terminal_.port())}, {"command", "<x/>"}, {"timeout", 2000}});
  EXPECT_EQ(late.status, 500);
  EXPECT_NE(late.body.value("error", "").find("timed out"), std::string::npos) << late.text;

  // A body cut short still counts as the terminal's answer, with no text.
  terminal_.answer(202, std::string("<Partial>reply</Partial>"), std::chrono::milliseconds(0), /*cut=*/true);
  auto cut = post("/ntt-proxy", json{{"ip", "127.0.0.1:" + std::to_string(terminal_.port())}, {"command", "<x/>"}});
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, (json{{"status", 202}, {"body", ""}}));

  EXPECT_EQ(post("/ntt-proxy", json{{"ip", "127.0.0.1"}}).status, 422);
}

// ---- POST /h2h-duitnow ---------------------------------------------------

class H2hRoute : public GatewayRoutes {
 protected:
  void SetUp() override {
    settings_.h2h_ca_file = operator_.ca_file();
    operator_.answer(200, "application/json", R"({"RespCode":"00"})");
    start();
  }
  json sale() const {
    return json{{"apiUrl", " " + operator_.url() + " "},
                {"privateKey", test_key().pkcs8},
                {"operation", "asynchronous-payment"},
                {"merchantId", " M1 "},
                {"terminalId", "T1"},
                {"productCode", "P1"},
                {"amount", 12.50},
                {"retTxnRef", "R1"},
                {"txnTraceId", 42},
                {"posDateTime", "20250305101500"}};
  }
  FakeH2hOperator operator_{test_key().public_pem};
};

TEST_F(H2hRoute, SaleIsSignedAndSentInKeyOrder) {
  auto answer = post("/h2h-duitnow", sale());
  ASSERT_EQ(answer.status, 200) << answer.text;
  auto calls = operator_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signature_valid);
  EXPECT_EQ(calls[0].signing_text, "01SalePMT42P112.5M1T1R120250305101500");
  const std::string sent = calls[0].request.body;
  const std::string value = json::parse(sent)["signature"]["value"];
  EXPECT_EQ(sent,
            R"({"security":0,"version":1,"msg":{"MsgType":"Sale","TxnType":"PMT","Amount":12.5,"MerchantID":"M1",)"
            R"("OperatorID":"SALE","RetTxnRef":"R1","TerminalID":"T1","ProductCode":"P1",)"
            R"("POSDateTime":"20250305101500","TxnTraceID":42},"signature":{"type":"JWT","value":")" +
                value + R"(","parameter":"{\"typ\":\"JWT\",\"alg\":\"RS256\"}"}})");
  EXPECT_EQ(calls[0].request.header("content-type"), "application/json");
  EXPECT_EQ(calls[0].request.header("accept"), "application/json");
  EXPECT_EQ(answer.text, R"({"statusCode":200,"body":{"RespCode":"00"},"request":)" + sent + "}");

  // The same key and signing text always give the same signature.
  post("/h2h-duitnow", sale());
  EXPECT_EQ(json::parse(operator_.calls().at(1).request.body)["signature"]["value"], value);
}

TEST_F(H2hRoute, QueryAndKeyFormsAllVerify) {
  json query = sale();
  query["operation"] = " QUERY ";
  query["orgTxnRef"] = " R0 ";
  query["operatorId"] = "C7";
  query["amount"] = 7;
  query.erase("txnTraceId");
  const struct {
    const char* name;
    std::string key;
  } keys[] = {{"PKCS#8", test_key().pkcs8},
              {"PKCS#1", test_key().pkcs1},
              {"escaped line breaks", escaped_line_breaks(test_key().pkcs8)}};
  for (const auto& k : keys) {
    query["privateKey"] = k.key;
    auto answer = post("/h2h-duitnow", query);
    ASSERT_EQ(answer.status, 200) << k.name << ": " << answer.text;
    const json& msg = answer.body["request"]["msg"];
    EXPECT_EQ(msg["MsgType"], "Query");
    EXPECT_EQ(msg["OrgTxnRef"], "R0");
    EXPECT_EQ(msg["OperatorID"], "C7");
    EXPECT_TRUE(msg["Amount"].is_number_integer());
    EXPECT_GE(msg["TxnTraceID"].get<std::uint64_t>(), 1u);
    EXPECT_LE(msg["TxnTraceID"].get<std::uint64_t>(), 999999u);
    EXPECT_TRUE(operator_.calls().back().signature_valid) << k.name;
  }
}

TEST_F(H2hRoute, RefusalsAnswer400WithTheirTexts) {
  const struct {
    const char* name;
    void (*change)(json&);
    const char* error;
  } cases[] = {
      {"sale operation", [](json& r) { r["operation"] = "sale"; },
       "Only GHL asynchronous payment and its required status query are supported."},
      {"payment operation", [](json& r) { r["operation"] = "payment"; },
       "Only GHL asynchronous payment and its required status query are supported."},
      {"blank merchant", [](json& r) { r["merchantId"] = "   "; },
       "Merchant ID, Terminal ID, Product Code and transaction reference are required."},
      {"query without its reference", [](json& r) { r["operation"] = "query"; },
       "Original transaction reference is required for an H2H DuitNow query."},
      {"zero amount", [](json& r) { r["amount"] = 0; }, "H2H DuitNow amount must be greater than zero."},
      {"negative amount", [](json& r) { r["amount"] = -5; }, "H2H DuitNow amount must be greater than zero."},
      {"no key", [](json& r) { r["privateKey"] = "not a key"; }, h2h_key_error},
      {"bad key and bad URL report the key",
       [](json& r) {
         r["privateKey"] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
         r["apiUrl"] = "http://h2h.example/oglws/json";
       },
       h2h_key_error},
      {"plain http URL", [](json& r) { r["apiUrl"] = "http://127.0.0.1/oglws/json"; },
       "H2H API URL must be a valid HTTPS URL."},
      {"no URL at all", [](json& r) { r["apiUrl"] = "no url here"; }, "H2H API URL must be a valid HTTPS URL."},
      {"no default host configured", [](json& r) { r["apiUrl"] = nullptr; }, "H2H API URL must be a valid HTTPS URL."},
  };
  for (const auto& c : cases) {
    json request = sale();
    c.change(request);
    auto answer = post("/h2h-duitnow", request);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.body, (json{{"error", c.error}})) << c.name;
  }
  EXPECT_TRUE(operator_.calls().empty());
  json missing = sale();
  missing.erase("amount");
  EXPECT_EQ(post("/h2h-duitnow", missing).status, 422);
}

TEST_F(H2hRoute, OperatorErrorsAndSilence) {
  operator_.answer(500, "text/plain", "Internal failure");
  auto failed = post("/h2h-duitnow", sale());
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body["statusCode"], 500);
  EXPECT_EQ(failed.body["body"], "Internal failure");

  operator_.answer(200, "application/json", "{}", /*hang=*/true);
  json request = sale();
  request["timeout"] = 10;  // raised to one second
  auto silent = post("/h2h-duitnow", request);
  EXPECT_EQ(silent.status, 502);
  EXPECT_EQ(silent.body.value("error", "").rfind("H2H server request failed: ", 0), 0u) << silent.text;
}

TEST_F(H2hRoute, DefaultEndpointUsesTheConfiguredHost) {
  settings_.h2h_default_host = "localhost:" + std::to_string(operator_.port());
  json request = sale();
  request["apiUrl"] = "  ";
  auto answer = post("/h2h-duitnow", request);
  EXPECT_EQ(answer.status, 200) << answer.text;
  ASSERT_EQ(operator_.calls().size(), 1u);
  EXPECT_EQ(operator_.calls()[0].request.target, "/oglws/json");
}

// ---- the H2H key tools ---------------------------------------------------

json key_request() {
  return json{{"country", "MY"},
              {"state", "Selangor"},
              {"city", "Shah Alam"},
              {"organization", "Acme Sdn Bhd"},
              {"organizationalUnit", "Retail"},
              {"commonName", "pos01.acme.example"},
              {"emailAddress", "it@acme.example"}};
}

TEST_F(GatewayRoutes, ReleaseBuildRefusesEveryKeyTool) {
  start(H2hToolsMode::release);
  vontrel::testing::TempFolder folder;
  dialogs_.next = folder.path();
  const struct {
    const char* path;
    std::string body;
    const char* error;
  } cases[] = {
      {"/h2h-generate-key", key_request().dump(), "H2H RSA key generation is available in development mode only."},
      {"/h2h-convert-private-key", R"({"merchantId":"M1"})",
       "H2H private-key conversion is available in development mode only."},
      {"/h2h-import-pem", "", "H2H private-key import is available in development mode only."},
  };
  for (const auto& c : cases) {
    auto answer = post(c.path, c.body);
    EXPECT_EQ(answer.status, 403) << c.path;
    EXPECT_EQ(answer.body, (json{{"error", c.error}})) << c.path;
  }
  json incomplete = key_request();
  incomplete.erase("emailAddress");
  auto refused = post("/h2h-generate-key", incomplete);
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.text.find("missing field `emailAddress`"), std::string::npos) << refused.text;
  EXPECT_EQ(post("/h2h-convert-private-key", "{}").status, 422);
  EXPECT_TRUE(vontrel::testing::names_in(folder.path()).empty());
}

TEST_F(GatewayRoutes, DevelopmentBuildMakesAVerifiableKeyAndRequest) {
  start(H2hToolsMode::development);
  vontrel::testing::TempFolder temp;
  const auto folder = temp / "keys";
  dialogs_.next = folder;
  auto answer = post("/h2h-generate-key", key_request());
  ASSERT_EQ(answer.status, 200) << answer.text;
  const json& body = answer.body;
  std::vector<std::string> keys;
  const auto in_order = nlohmann::ordered_json::parse(answer.text);
  for (const auto& [key, value] : in_order.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "privateKey", "folderPath", "keyPath", "keyFileName", "csrFileName",
                                            "csrPath", "subject"}));
  EXPECT_EQ(body["folderPath"], folder.string());
  const std::string key_path = body["keyPath"];
  const std::string csr_path = body["csrPath"];
  EXPECT_EQ(std::filesystem::path(key_path).parent_path(), folder);
  EXPECT_EQ(body["keyFileName"], std::filesystem::path(key_path).filename().string());
  EXPECT_EQ(body["csrFileName"], std::filesystem::path(csr_path).filename().string());
  EXPECT_EQ(body["keyFileName"].get<std::string>().rfind("Acme Sdn Bhd_", 0), 0u);
  EXPECT_EQ(vontrel::testing::read_text(key_path), body["privateKey"].get<std::string>());
  EXPECT_EQ(body["privateKey"].get<std::string>().rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(key_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string subject = "/C=MY/ST=Selangor/L=Shah Alam/O=Acme Sdn Bhd/OU=Retail/CN=pos01.acme.example/"
                              "emailAddress=it@acme.example";
  EXPECT_EQ(body["subject"], subject);
  openssl_output({"req", "-verify", "-noout", "-in", csr_path});
  EXPECT_EQ(openssl_output({"req", "-noout", "-subject", "-nameopt", "compat", "-in", csr_path}),
            "subject=" + subject + "\n");
  const std::string bits = openssl_output({"pkey", "-noout", "-text", "-in", key_path});
  EXPECT_NE(bits.find("2048 bit"), std::string::npos);
  EXPECT_NE(openssl_output({"req", "-noout", "-text", "-in", csr_path}).find("sha256WithRSAEncryption"),
            std::string::npos);
  // The key in the reply signs for the H2H messages.
  EXPECT_TRUE(h2h_private_key_from_pem(body["privateKey"].get<std::string>()));

  // A second key the same day takes the next pair.
  auto second = post("/h2h-generate-key", key_request());
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["keyPath"], key_path.substr(0, key_path.size() - 4) + "_001.key");
}

TEST_F(GatewayRoutes, DevelopmentKeyToolRefusalsLeaveNoFile) {
  start(H2hToolsMode::development);
  vontrel::testing::TempFolder temp;
  dialogs_.next = std::nullopt;
  auto cancelled = post("/h2h-generate-key", key_request());
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, (json{{"ok", true}, {"cancelled", true}}));

  dialogs_.next = std::filesystem::path("keys/h2h");
  auto relative = post("/h2h-generate-key", key_request());
  EXPECT_EQ(relative.status, 400);
  EXPECT_EQ(relative.body, (json{{"error", "Select an absolute target folder for the H2H key and CSR."}}));

  dialogs_.next = temp.path();
  json bad = key_request();
  bad["country"] = "M1";
  auto subject = post("/h2h-generate-key", bad);
  EXPECT_EQ(subject.status, 400);
  EXPECT_EQ(subject.body, (json{{"error", "Country must contain a two-letter code such as MY."}}));
  EXPECT_TRUE(vontrel::testing::names_in(temp.path()).empty());
}

TEST_F(GatewayRoutes, ImportTakesPemFilesUpToTheLimit) {
  start(H2hToolsMode::development);
  vontrel::testing::TempFolder temp;
  const std::string key = test_key().pkcs8;
  auto padded = [&](std::size_t size) { return key + std::string(size - key.size(), '\n'); };
  vontrel::testing::write_text(temp / "KEY.PEM", padded(10000));
  vontrel::testing::write_text(temp / "big.pem", padded(10001));
  vontrel::testing::write_text(temp / "key.txt", key);
  vontrel::testing::write_text(temp / "cert.pem", test_key().public_pem);
  vontrel::testing::write_text(temp / "latin.pem", "\xe9t\xe9");

  const std::string size_error = "Select a private-key .pem file up to 10000 bytes.";
  const struct {
    const char* file;
    std::uint16_t status;
    const char* error;
  } cases[] = {
      {"KEY.PEM", 200, ""},
      {"big.pem", 400, "Select a private-key .pem file up to 10000 bytes."},
      {"key.txt", 400, "Select a private-key .pem file up to 10000 bytes."},
      {"missing.pem", 400, "Select a private-key .pem file up to 10000 bytes."},
      {"cert.pem", 400, h2h_key_error},
      {"latin.pem", 400, "The file is not valid UTF-8 text."},
  };
  for (const auto& c : cases) {
    dialogs_.next = temp / c.file;
    auto answer = post("/h2h-import-pem", "");
    EXPECT_EQ(answer.status, c.status) << c.file;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, (json{{"ok", true}, {"fileName", "KEY.PEM"}, {"privateKey", padded(10000)}}));
    } else {
      EXPECT_EQ(answer.body, (json{{"error", c.error}})) << c.file;
    }
  }
  dialogs_.next = std::nullopt;
  EXPECT_EQ(post("/h2h-import-pem", "").body, (json{{"ok", true}, {"cancelled", true}}));
}

// ---- secrets --------------------------------------------------------------

TEST_F(GatewayRoutes, SecretsReachNoLogAndNoErrorReply) {
  settings_.bank_gateway_hmac_key = gateway_hmac_key;
  settings_.bank_gateway_certificate = "not a certificate";
  start(H2hToolsMode::development);
  const std::string key_body = test_key().pkcs8.substr(28, 64);  // a line of the key itself
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  post("/bm-proxy", json{{"ip", "127.0.0.1:1"}, {"body", {{"a", 1}}}});
  json h2h = {{"apiUrl", "http://h2h.example"},
              {"privateKey", test_key().pkcs8},
              {"operation", "query"},
              {"merchantId", "M1"},
              {"terminalId", "T1"},
              {"productCode", "P1"},
              {"amount", 1},
              {"retTxnRef", "R1"}};
  post("/h2h-duitnow", h2h);  // no original reference
  h2h["orgTxnRef"] = "R0";
  post("/h2h-duitnow", h2h);  // plain http
  h2h["apiUrl"] = "https://127.0.0.1:1/oglws/json";
  post("/h2h-duitnow", h2h);  // nobody listens
  h2h["privateKey"] = escaped_line_breaks(test_key().pkcs8).substr(0, 600);
  post("/h2h-duitnow", h2h);  // a cut key
  const std::string printed = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();

  ASSERT_EQ(replies_.size(), 5u);
  std::vector<std::string> texts = replies_;
  texts.push_back(printed);
  for (const auto& line : server_->log) texts.push_back(line);
  for (const auto& text : texts) {
    EXPECT_EQ(text.find(gateway_hmac_key), std::string::npos) << text;
    EXPECT_EQ(text.find(key_body), std::string::npos) << text;
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
    EXPECT_EQ(text.find("01QueryPMT"), std::string::npos) << text;
  }
  EXPECT_EQ(json::parse(replies_[4]), (json{{"error", h2h_key_error}}));
}

}  // namespace
}  // namespace vontrel::payments
