// The dispatch of /tenant_submit and the route as the local API serves it.
#include "mall_reporting/tenant_sales_submit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_api/test_support.hpp"
#include "mall_reporting/routes.hpp"
#include "mall_reporting/test_support.hpp"
#include "shared/json_writer.hpp"

namespace vontrel::mall_reporting {
namespace {

using testing::FakeMallServices;
using testing::FakeReply;

// report_file here means that no mall service was called at all, not that a file was written.
enum class Channel { tangent, one_utama, report_file };

// A body that either service channel could serve, so that only reportType
// decides.
Json dispatch_body() {
  // reportType is left out, so a test that adds none gets the Tangent default.
  return {{"tenantId", "50100902"},
          {"userId", test::tenant_user},
          {"password", test::tenant_password},
          {"mall", "Sunway Pyramid Mall"},
          {"authKey", "abc"},
          {"receipts", Json::array({{{"docno", "CS-001"}, {"kind", "sale"}, {"payload", {{"ReceiptNo", "CS-001"}}}}})}};
}

// Judges by the host of the first recorded call. No call counts as the file delivery, and a host
// other than One Utama's counts as Tangent, whichever mall's address it is.
Channel channel_called(const FakeMallServices& fake) {
  const auto calls = fake.calls();
  if (calls.empty()) return Channel::report_file;
  return calls.front().host == testing::one_utama_host ? Channel::one_utama : Channel::tangent;
}

TEST(TenantSalesSubmit, ReportTypeChoosesTheChannelByteForByte) {
  struct Case {
    const char* name;
    Json report_type;  // null: no member at all
    Channel channel;
  };
  // Trimming comes before the comparison, case folding does not happen: " One Utama " still
  // reaches One Utama, while "one utama" and "TANGENT 360" match nothing and fall to the file
  // delivery. Three blanks trim to nothing and become "Tangent 360".
  const Case cases[] = {
      {"absent", nullptr, Channel::tangent},
      {"blank", "   ", Channel::tangent},
      {"Tangent", "Tangent", Channel::tangent},
      {"Tangent 360", "Tangent 360", Channel::tangent},
      {"TANGENT 360", "TANGENT 360", Channel::report_file},
      {"One Utama", "One Utama", Channel::one_utama},
      {"spaced One Utama", " One Utama ", Channel::one_utama},
      {"one utama", "one utama", Channel::report_file},
      {"Paradigm", "Paradigm", Channel::report_file},
  };
  for (const Case& c : cases) {
    // A new fake for each case starts with an empty call list; a shared one would report an
    // earlier case's first call.
    FakeMallServices fake;
    fake.tangent_login(test::tenant_user, test::tenant_password);
    // The body's key is the bare "abc", while the fake is given the value with its scheme; the One
    // Utama cases still expect ok.
    fake.one_utama_authorization("Basic abc");
    Json body = dispatch_body();
    // A null case leaves the member out instead of sending a JSON null.
    if (!c.report_type.is_null()) body["reportType"] = c.report_type;

    const TenantSubmitReply reply = tenant_sales_submit(body, test::services_with(test::settings_for(fake)));
    EXPECT_EQ(channel_called(fake), c.channel) << c.name;
    EXPECT_EQ(reply.status, 200) << c.name;
    // The body names no export folder or file, so the file delivery refuses it, yet with status
    // 200: a refusal shows in "ok", not in the status.
    EXPECT_EQ(reply.body["ok"], c.channel != Channel::report_file) << c.name;
    if (c.channel == Channel::report_file) {
      EXPECT_EQ(reply.body.size(), 2u) << c.name;
      EXPECT_EQ(reply.body["error"], "Invalid tenant export folder or file name") << c.name;
    }
  }
}

// The settings are read only when a request is about to go out: a refusal
// of the request itself does not depend on them.
TEST(TenantSalesSubmit, UnreadableSettingsFailOnlyWhatWouldBeSent) {
  // This source fails each time it is asked, so a case that avoids the 500 shows its request was
  // refused without the settings being needed.
  const TenantSubmitServices services{
      []() -> Result<MallServiceSettings> { return std::unexpected(Error{"no such table: setting_preference"}); },
      platform::fixed_wall_clock(test::fixed_moment())};
  const std::string unreadable =
      R"({"ok":false,"error":"Cannot read the mall service settings: no such table: setting_preference"})";
  Json tangent_without_password = dispatch_body();
  tangent_without_password.erase("password");
  Json one_utama = dispatch_body();
  one_utama["reportType"] = "One Utama";
  // Copied after reportType is set, so this body goes to One Utama too.
  Json one_utama_without_receipts = one_utama;
  // An empty array, not an absent member: it is refused as missing all the same.
  one_utama_without_receipts["receipts"] = Json::array();
  struct Case {
    const char* name;
    Json body;
    std::uint16_t status;
    std::string reply;
  };
  const Case cases[] = {
      {"Tangent 360", dispatch_body(), 500, unreadable},
      {"Tangent 360 without password", tangent_without_password, 200,
       R"({"ok":false,"error":"Missing tenant credentials"})"},
      {"One Utama", one_utama, 500, unreadable},
      {"One Utama without receipts", one_utama_without_receipts, 200,
       R"({"ok":false,"error":"Missing One Utama authorization key or receipts"})"},
  };
  for (const Case& c : cases) test::expect_reply(tenant_sales_submit(c.body, services), c.status, c.reply, c.name);
}

// The route passes the submission's status and object on unchanged, and the
// tenant's password and authorization key appear in no reply and no log
// line, whether the service accepts or refuses.
TEST(TenantSubmitRoute, ServesSubmissionsAndKeepsSecretsOut) {
  const std::string auth_key = "Basic c2hvcC0xOnNlY3JldC1rZXk=";
  FakeMallServices fake;
  fake.tangent_login(test::tenant_user, test::tenant_password);
  fake.one_utama_authorization(auth_key);
  http_api::Router router;
  ASSERT_TRUE(add_routes(router, test::services_with(test::settings_for(fake))));

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  std::vector<std::pair<std::uint16_t, std::string>> replies;
  {
    // The server lives only in this block, so it is gone before the captured output is read; the
    // replies are declared outside to outlast it.
    http_api::test::TestServer server(std::move(router));
    const auto post = [&](const Json& body) {
      const auto reply = server.call("POST", "/tenant_submit", {{"Content-Type", "application/json"}},
                                     shared::to_compact_json(body));
      replies.emplace_back(reply.status, reply.text);
    };
    Json tangent = dispatch_body();
    post(tangent);
    tangent["password"] = "wrong-password";
    post(tangent);
    // With the right password back, the next failure can only come from the forced token reply.
    tangent["password"] = test::tenant_password;
    fake.token_reply(FakeReply{401, "application/json", R"({"error":"invalid_grant"})", false});
    post(tangent);
    // Lifts the forced token reply, so that the next post gets past the login and fails at the
    // hourly sales call.
    fake.token_reply(std::nullopt);
    fake.sales_hourly_reply(FakeReply{500, "text/plain", "service down", false});
    post(tangent);

    Json one_utama = dispatch_body();
    one_utama["reportType"] = "One Utama";
    one_utama["authKey"] = auth_key;
    post(one_utama);
    fake.receipt_replies({FakeReply{500, "text/plain", "rejected", false}});
    post(one_utama);
    one_utama["authKey"] = "Basic d3Jvbmc6a2V5";
    post(one_utama);

    // Called directly, not through post, so this refusal adds nothing to the seven replies counted
    // below.
    const auto refused = server.call("POST", "/tenant_submit", {{"Content-Type", "text/plain"}}, "{}");
    EXPECT_NE(refused.status, 200);
    for (const std::string& line : server.log) {
      EXPECT_EQ(line.find(test::tenant_password), std::string::npos) << line;
      EXPECT_EQ(line.find("c2hvcC0xOnNlY3JldC1rZXk="), std::string::npos) << line;
    }
  }
  const std::string printed = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();

  // The indexes follow the order of the posts: 0 to 3 are Tangent (accepted, wrong password, token
  // 401, sales 500), 4 to 6 One Utama (accepted, receipt 500, wrong key).
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(replies[0].first, 200);
  // The fixed clock's 17:30 UTC on 1 May is 01:30 on 2 May in Malaysia, hence hour 01 and batch
  // 20240502 followed by 0100.
  EXPECT_TRUE(replies[0].second.starts_with(R"({"ok":true,"message":"Submitted hour 01 batch 202405020100")"))
      << replies[0].second;
  // The token service's 400 and its text are quoted inside the error, while the route itself
  // answers 200.
  EXPECT_EQ(replies[1], (std::pair<std::uint16_t, std::string>{
                            200, R"({"ok":false,"error":"Token failed: 400 {\"error\":\"invalid_grant\"}"})"}));
  EXPECT_EQ(replies[4].second.substr(0, 12), R"({"ok":true,")");
  // The text must be found exactly where the prefix ends, at position 38, which proves that
  // nothing was submitted and that this receipt is the first failure.
  EXPECT_EQ(replies[6].second.find("CS-001: HTTP 401"),
            std::string_view(R"({"ok":false,"submitted":[],"failed":[")").size());
  for (const auto& [status, text] : replies) {
    EXPECT_EQ(text.find(test::tenant_password), std::string::npos) << text;
    // Searched without the "Basic " scheme, so a leak of the bare key is caught as well.
    EXPECT_EQ(text.find("c2hvcC0xOnNlY3JldC1rZXk="), std::string::npos) << text;
    EXPECT_EQ(text.find("d3Jvbmc6a2V5"), std::string::npos) << text;
  }
  EXPECT_EQ(printed.find(test::tenant_password), std::string::npos) << printed;
  EXPECT_EQ(printed.find("c2hvcC0xOnNlY3JldC1rZXk="), std::string::npos) << printed;
}

}  // namespace
}  // namespace vontrel::mall_reporting
