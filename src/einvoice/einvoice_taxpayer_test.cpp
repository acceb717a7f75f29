#include "einvoice/einvoice_taxpayer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vontrel::einvoice {
namespace {

constexpr const char* base = "https://api.myinvois.test";

TEST(TaxpayerLookupUrl, RequestsAndRefusals) {
  struct Case {
    const char* body;
    const char* url_or_message;
  };
  const Case cases[] = {
      {R"({"action":"validate","idType":" nric ","idValue":"900101-01-1234","tin":"IG12345abc"})",
       "https://api.myinvois.test/api/v1.0/taxpayer/validate/IG12345abc?idType=NRIC&idValue=900101-01-1234"},
      {R"({"action":"search","idType":"PASSPORT","idValue":"A 123*.~/"})",
       "https://api.myinvois.test/api/v1.0/taxpayer/search/tin?idType=PASSPORT&idValue=A+123*.%7E%2F"},
      {R"({"action":" qr ","qrCodeText":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789"})",
       "https://api.myinvois.test/api/v1.0/taxpayers/qrcodeinfo/0A1B2C3D-4E5F-6789-ABCD-EF0123456789"},
      // The same text Base64-encoded gives the same request.
      {R"({"action":"qr","qrCodeText":"MEExQjJDM0QtNEU1Ri02Nzg5LUFCQ0QtRUYwMTIzNDU2Nzg5"})",
       "https://api.myinvois.test/api/v1.0/taxpayers/qrcodeinfo/0A1B2C3D-4E5F-6789-ABCD-EF0123456789"},
      {R"({"action":"qr","qrCodeText":"0A1B2C3D4E5F6789ABCDEF0123456789"})",
       "Invalid taxpayer QR code text. Scan or paste the MyInvois taxpayer QR code."},
      {R"({"action":"qr","qrCodeText":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789-0000"})",
       "Invalid taxpayer QR code text. Scan or paste the MyInvois taxpayer QR code."},
      {R"({"action":"qr","qrCodeText":"0A1B2C3G-4E5F-6789-ABCD-EF0123456789"})",
       "Invalid taxpayer QR code text. Scan or paste the MyInvois taxpayer QR code."},
      // Base64 without its padding is no Base64: the text stands as read.
      {R"({"action":"qr","qrCodeText":"MEExQjJDM0QtNEU1Ri02Nzg5LUFCQ0QtRUYwMTIzNDU2Nzg"})",
       "Invalid taxpayer QR code text. Scan or paste the MyInvois taxpayer QR code."},
      {R"({"action":"qr"})", "Invalid taxpayer QR code text. Scan or paste the MyInvois taxpayer QR code."},
      {R"({"action":"search","idType":"nric","idValue":900101011234})", "Please fill in the ID number."},
      {R"({"action":"search","idType":"IC","idValue":"1"})", "Please select an ID type."},
      {R"({"action":"search","idValue":"1"})", "Please select an ID type."},
      {R"({"action":"validate","idType":"BRN","idValue":"1","tin":"IG 123"})", "Please fill in a valid TIN."},
      {R"({"action":"validate","idType":"BRN","idValue":"1","tin":"IG-123"})", "Please fill in a valid TIN."},
      {R"({"action":"validate","idType":"BRN","idValue":"1"})", "Please fill in a valid TIN."},
      {R"({"action":"validate","idType":"ARMY","idValue":"1","tin":"ig123"})",
       "https://api.myinvois.test/api/v1.0/taxpayer/validate/ig123?idType=ARMY&idValue=1"},
      {R"({"ACTION":"search","idType":"BRN","idValue":"1"})", "Invalid taxpayer action."},
      {R"({"action":"Validate"})", "Invalid taxpayer action."},
      {R"({"action":""})", "Invalid taxpayer action."},
      {R"(["search"])", "Invalid taxpayer action."},
  };
  for (const auto& [body, expected] : cases) {
    auto url = taxpayer_lookup_url(base, Json::parse(body));
    EXPECT_EQ(url ? *url : url.error().message, expected) << body;
  }
}

TEST(TaxpayerLookupUrl, BaseThatIsNoUrl) {
  for (const char* bad : {"https://", "", "not a url"}) {
    auto url = taxpayer_lookup_url(bad, Json::parse(R"({"action":"qr"})"));
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error().message, "Invalid MyInvois API URL.") << bad;
  }
}

}  // namespace
}  // namespace vontrel::einvoice
