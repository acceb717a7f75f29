/*
 * Checks the MyInvois client in two ways. The pure helpers run over inputs with expected outputs,
 * while the token tests send lhdn_token_get against a FakeMyInvois that knows the accepted
 * credentials, can be given a prepared reply and records the calls it received. The fixture
 * derives its settings from that fake, so a test shapes its case by changing the settings or the
 * reply before it calls token(). The last test covers the time-out cap, which one token test also
 * uses.
 */
#include "einvoice/myinvois_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "einvoice/test_support.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::einvoice {
namespace {

using testing::FakeMyInvois;
using testing::FakeReply;

TEST(MyInvoisEnvironment, ModeTwoAloneChoosesProduction) {
  const MyInvoisHosts hosts{"api.prod", "api.sandbox", "portal.prod", "portal.sandbox", "", ""};
  struct Case {
    const char* body;
    bool production;
  };
  // The field lookup is the tolerant part: it yields "2" for the number 2, for " 2 " and for a key
  // in other letter case. The mode comparison after it is exact, so "02" and "2.0" mean the
  // sandbox. A null under the exact key wins over a usable "EINVOICEMODE".
  const Case cases[] = {
      {R"({"einvoiceMode":"2"})", true},
      {R"({"einvoiceMode":2})", true},
      {R"({"einvoiceMode":" 2 "})", true},
      {R"({"EINVOICEMODE":"2"})", true},
      {R"({"einvoiceMode":"1"})", false},
      {R"({"einvoiceMode":"02"})", false},
      {R"({"einvoiceMode":"2.0"})", false},
      {R"({"einvoiceMode":"Production"})", false},
      {R"({"einvoiceMode":""})", false},
      {R"({"einvoiceMode":null,"EINVOICEMODE":"2"})", false},
      {R"({})", false},
      {R"([2])", false},
  };
  for (const auto& [text, production] : cases) {
    const MyInvoisEnvironment environment = myinvois_environment(
        hosts, shared::json_text_field(Json::parse(text), "einvoiceMode"));
    EXPECT_EQ(environment.api_base, production ? "https://api.prod" : "https://api.sandbox") << text;
    EXPECT_EQ(environment.portal_base, production ? "https://portal.prod" : "https://portal.sandbox") << text;
  }
}

TEST(HttpErrorText, FromTheReplyBody) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* text;
  };
  // The rows follow the search order: error_description beats error, and a body that is not an
  // object or not JSON comes back trimmed. A body of blanks counts as empty and gives the status
  // text.
  const Case cases[] = {
      {400, R"({"error":"invalid_client","error_description":"Client unknown"})", "Client unknown"},
      {400, R"({"error":"invalid_client"})", "invalid_client"},
      {400, R"({"error_description":"  spaced  ","error":"x"})", "spaced"},
      {400, R"({"message":"Bad input"})", "Bad input"},
      // Trimmed by Unicode white space before it is read as JSON.
      {400, "\u00a0\u3000{\"error\":\"spaced by Unicode\"}\u2028", "spaced by Unicode"},
      // A present member that is not a usable text ends the search.
      {401, R"( {"error":{"code":"x"},"message":"not tried"} )", R"({"error":{"code":"x"},"message":"not tried"})"},
      {400, R"({"error_description":" ","error":"not tried"})", R"({"error_description":" ","error":"not tried"})"},
      {400, R"(["error"])", R"(["error"])"},
      {500, "", "HTTP 500"},
      {502, " \r\n ", "HTTP 502"},
      {500, "\n<html><body>Internal error</body></html>\n", "<html><body>Internal error</body></html>"},
  };
  for (const auto& [status, body, text] : cases) EXPECT_EQ(http_error_text(status, body), text) << body;
}

// A path segment keeps "~" and encodes "*", the blank and every delimiter.
TEST(MyInvoisPathSegment, KeepsTheUnreservedSet) {
  const std::pair<const char*, const char*> cases[] = {
      {"~", "~"}, {"*", "%2A"}, {" ", "%20"}, {"a-b.c_d", "a-b.c_d"}, {"../x?y#z", "..%2Fx%3Fy%23z"}};
  for (const auto& [text, segment] : cases) EXPECT_EQ(myinvois_path_segment(text), segment) << text;
}

TEST(TextCutChars, CutsByCharacters) {
  const std::string five_hundred(500, 'a');
  EXPECT_EQ(text_cut_chars(five_hundred, 500), five_hundred);
  // 501 characters against a limit of 500: the last one gives way to the dots, whereas exactly 500
  // pass unchanged.
  EXPECT_EQ(text_cut_chars(five_hundred + "b", 500), five_hundred + "...");
  // Three bytes a character: the cut never splits one.
  std::string wide;
  for (int i = 0; i < 501; ++i) wide += "\u4e2d";
  const std::string cut = text_cut_chars(wide, 500);
  // 500 characters of three bytes are 1500 bytes: substr counts bytes, the cut counts characters.
  EXPECT_EQ(cut, wide.substr(0, 1500) + "...");
  EXPECT_EQ(text_cut_chars("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
  EXPECT_EQ(text_cut_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9...");
  EXPECT_EQ(text_cut_chars("", 0), "");
}

class TokenRequest : public ::testing::Test {
 protected:
  void SetUp() override { fake.accept_credentials("shop-client", "shop-secret"); }
  std::expected<std::string, std::string> token(std::string_view id = "shop-client",
                                                std::string_view secret = "shop-secret") {
    return lhdn_token_get(settings, "https://" + std::string(testing::myinvois_sandbox_host), id, secret);
  }
  // Declared before settings, whose initializer uses it; members are initialized in order of
  // declaration.
  FakeMyInvois fake;
  MyInvoisSettings settings = settings_for(fake);
};

TEST_F(TokenRequest, GrantedWithTrimmedCredentials) {
  EXPECT_EQ(token("  shop-client\t", " shop-secret\n"), fake.issued_token());
  ASSERT_EQ(fake.calls().size(), 1u);
  // The body is compared as a whole, so this also fixes the order of the form fields.
  EXPECT_EQ(fake.calls()[0].body, "client_id=shop-client&client_secret=shop-secret&grant_type=client_credentials"
                                  "&scope=InvoicingAPI");
  EXPECT_EQ(fake.calls()[0].host, testing::myinvois_sandbox_host);
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});
}

TEST_F(TokenRequest, FormEncodesTheCredentials) {
  // These credentials hold characters with a meaning in a form: unencoded, the "&" would end the
  // secret after "s" and the "+" would be read as a blank.
  fake.accept_credentials("id with space", "s&c=r+t%/");
  EXPECT_EQ(token("id with space", "s&c=r+t%/"), fake.issued_token());
  EXPECT_EQ(fake.calls().at(0).body,
            "client_id=id+with+space&client_secret=s%26c%3Dr%2Bt%25%2F&grant_type=client_credentials"
            "&scope=InvoicingAPI");
}

TEST_F(TokenRequest, Failures) {
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;
    const char* secret;
    const char* failure;
  };
  // The first row has no prepared reply, so the fake itself judges the wrong secret. The rows with
  // status 200 pass the status and JSON stages and fail on the fields; the 503 and 500 rows fail
  // on the status.
  const Case cases[] = {
      {"refused credentials", std::nullopt, "wrong", "LHDN token error: invalid_client"},
      {"lower-case bearer", FakeReply{200, "application/json", R"({"access_token":"t","token_type":"bearer"})"},
       "shop-secret", "LHDN token: unexpected response"},
      {"blank token", FakeReply{200, "application/json", R"({"access_token":"  ","token_type":"Bearer"})"},
       "shop-secret", "LHDN token: unexpected response"},
      {"token not text", FakeReply{200, "application/json", R"({"access_token":7,"token_type":"Bearer"})"},
       "shop-secret", "LHDN token: unexpected response"},
      {"no token type", FakeReply{200, "application/json", R"({"access_token":"t"})"}, "shop-secret",
       "LHDN token: unexpected response"},
      {"JSON array", FakeReply{200, "application/json", R"(["t"])"}, "shop-secret", "LHDN token: unexpected response"},
      {"HTML error page", FakeReply{503, "text/html", "<html>down</html>\n"}, "shop-secret",
       "LHDN token error: <html>down</html>"},
      {"empty error", FakeReply{500, "application/json", ""}, "shop-secret", "LHDN token error: HTTP 500"},
  };
  for (const auto& c : cases) {
    if (c.reply) fake.token_reply(*c.reply);
    EXPECT_EQ(token("shop-client", c.secret), std::unexpected(std::string(c.failure))) << c.name;
  }
  EXPECT_EQ(fake.problems(), std::vector<std::string>{});
}

TEST_F(TokenRequest, TokenIsGivenAsReceived) {
  fake.token_reply(FakeReply{200, "application/json", R"({"token_type":"Bearer","access_token":" t k "})"});
  EXPECT_EQ(token(), " t k ");
}

TEST_F(TokenRequest, ReplyThatIsNotJson) {
  fake.token_reply(FakeReply{200, "text/plain", "access granted"});
  auto failure = token();
  ASSERT_FALSE(failure);
  EXPECT_TRUE(failure.error().starts_with("LHDN token invalid JSON: ")) << failure.error();
  // More than the prefix must be there: the reader's own error text is part of the failure.
  EXPECT_GT(failure.error().size(), std::string_view("LHDN token invalid JSON: ").size());
}

TEST_F(TokenRequest, SilentServerEndsAsRequestFailure) {
  fake.token_reply(FakeReply{200, "application/json", "", true});
  // Cuts the 90 seconds of the access token entry to 300 milliseconds, so the wait for the silent
  // fake ends soon. It has to come before token(), which copies the time-out into its request.
  settings.timeouts = myinvois_timeouts_capped(std::chrono::milliseconds(300));
  auto failure = token();
  ASSERT_FALSE(failure);
  EXPECT_TRUE(failure.error().starts_with("LHDN token request failed: ")) << failure.error();
}

TEST_F(TokenRequest, UntrustedCertificateEndsAsRequestFailure) {
  // With no file named, the client falls back on the system's trust store, which does not vouch
  // for the fake's certificate. The connection fails before a request is sent, hence no recorded
  // call below.
  settings.ca_file.clear();
  auto failure = token();
  ASSERT_FALSE(failure);
  EXPECT_TRUE(failure.error().starts_with("LHDN token request failed: ")) << failure.error();
  EXPECT_EQ(fake.calls().size(), 0u);
}

TEST(MyInvoisTimeouts, CappedKeepsShorterEntries) {
  using std::chrono::seconds;
  // The limit lies between the table's entries: 90 and 180 seconds come down to 45, while the
  // document viewer's 30 stay, since a cap does not lengthen a time-out.
  const MyInvoisTimeouts capped = myinvois_timeouts_capped(seconds(45));
  EXPECT_EQ(capped.access_token, seconds(45));
  EXPECT_EQ(capped.document_viewer, seconds(30));
  EXPECT_EQ(capped.submission, seconds(45));
}

}  // namespace
}  // namespace vontrel::einvoice
