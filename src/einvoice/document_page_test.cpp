#include "einvoice/document_page.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vontrel::einvoice {
namespace {

std::string page_field_value(const std::string& page, const std::string& label) {
  const std::string lead = "<span class=\"field-label\">" + label + "</span><div class=\"field-value\">";
  const std::size_t at = page.find(lead);
  if (at == std::string::npos) return "<label missing>";
  const std::size_t start = at + lead.size();
  return page.substr(start, page.find("</div>", start) - start);
}

TEST(DocumentPageText, HtmlEscapeLeavesQuotes) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"a&b", "a&amp;b"},
      {"<b>\"x\" 'y'</b>", "&lt;b&gt;\"x\" 'y'&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"Kedai Ali Sdn. Bhd.", "Kedai Ali Sdn. Bhd."},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(html_escape(text), escaped) << text;
}

TEST(DocumentPageText, FirstNonblankTextSkipsBlanksAndNulls) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"({"issuerName":"  ","supplierName":" Kedai Ali "})", "Kedai Ali"},
      {R"({"issuerName":null,"supplierName":"Kedai Ali"})", "Kedai Ali"},
      {R"({"issuerName":[],"supplierName":{}})", ""},
      {R"({"issuerName":12.5})", "12.5"},
      {R"({"issuerName":true})", "true"},
      {R"({"IssuerName":"case differs"})", ""},
      {R"(["not an object"])", ""},
      {R"({"issuerName":"first","supplierName":"second"})", "first"},
  };
  for (const auto& [json, text] : cases)
    EXPECT_EQ(json_first_nonblank_text(Json::parse(json), {"issuerName", "supplierName"}), text) << json;
}

TEST(DocumentPageText, MalaysianDateTime) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"2024-05-20T08:15:30Z", "20/5/2024 4:15:30 PM"},
      {"2024-01-01T00:05:00+08:00", "1/1/2024 12:05:00 AM"},
      {"2024-12-31T16:30:00Z", "1/1/2025 12:30:00 AM"},
      {"2024-05-20t04:00:00.123456z", "20/5/2024 12:00:00 PM"},
      {"2024-05-20 04:00:00-01:30", "20/5/2024 1:30:00 PM"},
      {"2024-05-20", "2024-05-20"},
      {"2024-05-20T08:15Z", "2024-05-20T08:15Z"},
      {"2024-05-20T08:15:30", "2024-05-20T08:15:30"},
      {"2024-05-20T08:15:30Zjunk", "2024-05-20T08:15:30Zjunk"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(myt_datetime_text(text), shown) << text;
}

TEST(DocumentPageText, TotalPayableAmount) {
  struct Case {
    const char* json;
    const char* shown;
  };
  const Case cases[] = {
      {R"({"totalPayableAmount":105.5,"documentCurrencyCode":"MYR"})", "RM   105.50"},
      {R"({"totalPayableAmount":105.5,"documentCurrencyCode":"myr"})", "RM   105.50"},
      {R"({"totalPayableAmount":105.5,"documentCurrencyCode":"USD"})", "USD   105.50"},
      {R"({"totalPayableAmount":"1,234.50","documentCurrencyCode":"MYR"})", "RM   1,234.50"},
      {R"({"totalPayableAmount":"7","documentCurrencyCode":"MYR"})", "RM   7.00"},
      {R"({"totalPayableAmount":"1e3","documentCurrencyCode":"MYR"})", "RM   1000.00"},
      {R"({"totalPayableAmount":"0x10","documentCurrencyCode":"MYR"})", "RM   0x10"},
      {R"({"totalPayableAmount":"nan","documentCurrencyCode":"MYR"})", "RM   nan"},
      {R"({"totalPayableAmount":1234.5})", "   1234.50"},
      {R"({"documentCurrencyCode":"MYR"})", ""},
  };
  for (const auto& [json, shown] : cases) {
    const http_api::Response page = einvoice_document_page(Json::parse(json), "portal.myinvois.test");
    EXPECT_EQ(page_field_value(page.body, "Total Payable Amount"), shown) << json;
  }
}

TEST(DocumentPage, FieldsDefaultsAndEscapes) {
  const Json summary = Json::parse(R"({"status":"Invalid","internalId":"INV-1","uuid":"U1",
      "issuerName":"  ","supplierName":"<b>Ali & Sons</b> \"Kedai\"","receiverName":null,"buyerName":"Siti",
      "dateTimeIssued":"2024-05-20T08:15:30Z","dateTimeRecevied":"2024-05-20","dateTimeValidated":"2024-12-31T16:30:00Z"})");
  const http_api::Response page = einvoice_document_page(summary, "preprod-portal.myinvois.test");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.headers.find("cache-control").value_or(""), "no-store");
  const std::string& body = page.body;
  EXPECT_EQ(page_field_value(body, "Supplier Name"), "&lt;b&gt;Ali &amp; Sons&lt;/b&gt; \"Kedai\"");
  EXPECT_EQ(page_field_value(body, "Buyer Name"), "Siti");
  EXPECT_EQ(page_field_value(body, "Issuance Date &amp; Time"), "20/5/2024 4:15:30 PM");
  EXPECT_EQ(page_field_value(body, "Submission Date &amp; Time"), "2024-05-20");
  EXPECT_EQ(page_field_value(body, "Validation Date &amp; Time"), "1/1/2025 12:30:00 AM");
  EXPECT_NE(body.find("<img src=\"https://preprod-portal.myinvois.test/logo64.png\" alt=\"LHDN Malaysia\">"),
            std::string::npos);
  EXPECT_NE(body.find("<span class=\"check\">&#10003;</span>Invalid</div>"), std::string::npos);
  EXPECT_NE(body.find("<span class=\"muted\">e-Invoice No.</span>INV-1"), std::string::npos);
  EXPECT_NE(body.find("<title>MyInvois Portal</title>"), std::string::npos);

  const http_api::Response empty = einvoice_document_page(Json::parse("42"), "portal.myinvois.test");
  EXPECT_NE(empty.body.find("<div class=\"version\">v1.0</div>"), std::string::npos);
  EXPECT_NE(empty.body.find("<h1 class=\"invoice-title\">Invoice</h1>"), std::string::npos);
  EXPECT_NE(empty.body.find("</span>Valid</div>"), std::string::npos);
  EXPECT_EQ(page_field_value(empty.body, "Supplier Name"), "");
}

TEST(DocumentPage, LogoAddressIsAnAttribute) {
  const http_api::Response page = einvoice_document_page(Json::object(), "a\"b<c");
  EXPECT_NE(page.body.find("<img src=\"https://a&quot;b&lt;c/logo64.png\""), std::string::npos);
}

}  // namespace
}  // namespace vontrel::einvoice
