#include "einvoice/credentials_check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "einvoice/test_support.hpp"

namespace vontrel::einvoice {
namespace {

TEST(LhdnTokenErrorText, DropsTheExactLeadOnly) {
  struct Case {
    const char* failure;
    const char* shown;
  };
  const Case cases[] = {
      {"LHDN token error: invalid_client", "invalid_client"},
      {"  LHDN token error:   invalid_client  ", "invalid_client"},
      {"LHDN token error:", ""},
      {"LHDN token error:invalid_client", "invalid_client"},
      {"lhdn token error: invalid_client", "lhdn token error: invalid_client"},
      {"LHDN TOKEN ERROR: invalid_client", "LHDN TOKEN ERROR: invalid_client"},
      {"LHDN token request failed: Timeout was reached", "LHDN token request failed: Timeout was reached"},
      {"LHDN token: unexpected response", "LHDN token: unexpected response"},
      {" Cannot create an HTTP client ", "Cannot create an HTTP client"},
      {"LHDN token erro", "LHDN token erro"},
  };
  for (const auto& [failure, shown] : cases) EXPECT_EQ(lhdn_token_error_text(failure), shown) << failure;
}

// The whole check in process; the running program's route is tested in the
// program's own tests.
TEST(EinvoiceCredentialsCheck, AnswersInMemberOrder) {
  testing::FakeMyInvois fake;
  fake.accept_credentials("shop-client", "shop-secret");
  const MyInvoisSettings settings = settings_for(fake);
  EXPECT_EQ(einvoice_credentials_check(settings, Json::parse(R"({"IRBMCLIENTID":" shop-client ",
                                                                  "irbmClientSecret":"shop-secret"})"))
                .dump(),
            R"({"ok":true,"message":"This IRBM Client ID is Authorised."})");
  EXPECT_EQ(einvoice_credentials_check(settings, Json::parse(R"({"irbmClientId":"   ","irbmClientSecret":""})")).dump(),
            R"({"ok":false,"error":"Please fill in Client ID."})");
  EXPECT_EQ(einvoice_credentials_check(settings, Json::parse(R"("not an object")")).dump(),
            R"({"ok":false,"error":"Please fill in Client ID."})");
  EXPECT_EQ(fake.token_requests(), 1u);
}

}  // namespace
}  // namespace vontrel::einvoice
