#include "einvoice/ubl/ubl_text.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "einvoice/codes/country_codes.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::einvoice {
namespace {

// Seller address lines are cut to this many characters before escaping.
constexpr std::size_t address_line_limit = 150;

std::string first_nonempty(const Json& object, std::string_view key, std::string_view alternative,
                           std::string_view fallback) {
  std::string text = shared::json_text_field(object, key);
  if (!text.empty()) return text;
  return shared::field_text_or_default(shared::json_text_field(object, alternative), fallback);
}

std::string escaped_field(const Json& object, std::string_view key) {
  return xml_escape(shared::json_text_field(object, key));
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

IssueDateTime einvoice_issue_datetime(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now - std::chrono::seconds(60));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[32];
  char time[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  std::strftime(time, sizeof time, "%H:%M:%SZ", &utc);
  return {date, time};
}

IssueDateTime einvoice_issue_datetime() { return einvoice_issue_datetime(std::chrono::system_clock::now()); }

void append_ubl_amount(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  // glibc's printf rounds the exact binary value, ties to even, and keeps
  // the sign of a negative value that rounds to zero.
  char buffer[400];
  int length = std::snprintf(buffer, sizeof buffer, "%.2f", value);
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string ubl_amount_text(double value) {
  std::string out;
  append_ubl_amount(out, value);
  return out;
}

void append_amount_element(std::string& out, std::string_view tag, std::string_view currency, double value) {
  out += '<';
  out += tag;
  out += " currencyID=\"";
  out += currency;
  out += "\">";
  append_ubl_amount(out, value);
  out += "</";
  out += tag;
  out += '>';
}

void append_amount_line(std::string& out, std::string_view indent, std::string_view tag, std::string_view currency,
                        double value) {
  out += indent;
  append_amount_element(out, tag, currency, value);
  out += '\n';
}

std::string_view tax_category_code(double rate) {
  if (rate > 0) return "01";
  if (rate == 0) return "06";
  return "E";
}

std::string telephone_digits(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    shared::Utf8Step step = shared::utf8_step(text);
    bool dropped = step.valid && (step.scalar == U'-' || shared::is_white_space(step.scalar));
    if (!dropped) out.append(text.substr(0, step.length));
    text.remove_prefix(step.length);
  }
  return out;
}

bool is_excluded_item_code(std::string_view itemcode) {
  return itemcode == "-D" || itemcode == "_REDEMPTPOINT" || itemcode == "RTN5Cents";
}

void append_document_head(std::string& out, const DocumentHead& head) {
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
         "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
         "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
         "  <cbc:ID>";
  out += head.id;
  out += "</cbc:ID>\n  <cbc:IssueDate>";
  out += head.issued.date;
  out += "</cbc:IssueDate>\n  <cbc:IssueTime>";
  out += head.issued.time;
  out += "</cbc:IssueTime>\n  <cbc:InvoiceTypeCode listVersionID=\"1.0\">";
  out += head.type_code;
  out += "</cbc:InvoiceTypeCode>\n  <cbc:DocumentCurrencyCode>";
  out += head.currency;
  out += "</cbc:DocumentCurrencyCode>\n  <cac:InvoicePeriod>\n    <cbc:StartDate>";
  out += head.period_start;
  out += "</cbc:StartDate>\n    <cbc:EndDate>";
  out += head.period_end;
  out += "</cbc:EndDate>\n    <cbc:Description>Monthly</cbc:Description>\n  </cac:InvoicePeriod>\n";
}

void append_supplier_party(std::string& out, const Json& company) {
  std::string tin = xml_escape(first_nonempty(company, "tin", "companyTin", "C00000000000"));
  std::string brn = xml_escape(first_nonempty(company, "registerNo", "brn", "NA"));
  std::string name =
      xml_escape(shared::field_text_or_default(shared::json_text_field(company, "companyName"), "Company"));
  std::string state = shared::json_text_field(company, "state");
  std::string state_code = xml_escape(state.empty() ? std::string("17") : malaysia_state_code(state));
  std::string country = xml_escape(country_code_alpha3(shared::json_text_field(company, "country")));
  std::string phone = xml_escape(
      shared::field_text_or_default(telephone_digits(shared::json_text_field(company, "phone")), "NA000000"));
  std::string sst = xml_escape(shared::field_text_or_default(shared::json_text_field(company, "sstNo"), "NA"));
  std::string msic = xml_escape(shared::field_text_or_default(shared::json_text_field(company, "msic"), "47191"));

  out += "  <cac:AccountingSupplierParty>\n    <cac:Party>\n"
         "      <cbc:IndustryClassificationCode name=\"Retail\">";
  out += msic;
  out += "</cbc:IndustryClassificationCode>\n"
         "      <cac:PartyIdentification><cbc:ID schemeID=\"TIN\">";
  out += tin;
  out += "</cbc:ID></cac:PartyIdentification>\n"
         "      <cac:PartyIdentification><cbc:ID schemeID=\"BRN\">";
  out += brn;
  out += "</cbc:ID></cac:PartyIdentification>\n"
         "      <cac:PartyIdentification><cbc:ID schemeID=\"SST\">";
  out += sst;
  out += "</cbc:ID></cac:PartyIdentification>\n      <cac:PostalAddress>\n        <cbc:CityName>";
  out += escaped_field(company, "city");
  out += "</cbc:CityName>\n        <cbc:PostalZone>";
  out += escaped_field(company, "postcode");
  out += "</cbc:PostalZone>\n        <cbc:CountrySubentityCode>";
  out += state_code;
  out += "</cbc:CountrySubentityCode>\n";
  for (std::string_view key : {"address1", "address2", "address3"}) {
    std::string line = shared::json_text_field(company, key);
    out += "        <cac:AddressLine><cbc:Line>";
    append_xml_escaped(out, shared::utf8_prefix(line, address_line_limit));
    out += "</cbc:Line></cac:AddressLine>\n";
  }
  out += "        <cac:Country><cbc:IdentificationCode listID=\"ISO3166-1\" listAgencyID=\"6\">";
  out += country;
  out += "</cbc:IdentificationCode></cac:Country>\n      </cac:PostalAddress>\n"
         "      <cac:PartyLegalEntity><cbc:RegistrationName>";
  out += name;
  out += "</cbc:RegistrationName></cac:PartyLegalEntity>\n      <cac:Contact>\n        <cbc:Telephone>";
  out += phone;
  out += "</cbc:Telephone>\n        <cbc:ElectronicMail>";
  out += escaped_field(company, "email");
  out += "</cbc:ElectronicMail>\n      </cac:Contact>\n    </cac:Party>\n  </cac:AccountingSupplierParty>\n";
}

void append_customer_party(std::string& out, const BuyerParty& buyer) {
  out += "  <cac:AccountingCustomerParty>\n    <cac:Party>\n"
         "      <cac:PartyIdentification><cbc:ID schemeID=\"TIN\">";
  out += buyer.tin;
  out += "</cbc:ID></cac:PartyIdentification>\n      <cac:PartyIdentification><cbc:ID schemeID=\"";
  out += buyer.id_scheme;
  out += "\">";
  out += buyer.id_number;
  out += "</cbc:ID></cac:PartyIdentification>\n"
         "      <cac:PartyIdentification><cbc:ID schemeID=\"SST\">";
  out += buyer.sst;
  out += "</cbc:ID></cac:PartyIdentification>\n      <cac:PostalAddress>\n        <cbc:CityName>";
  out += buyer.city;
  out += "</cbc:CityName>\n        <cbc:PostalZone>";
  out += buyer.postcode;
  out += "</cbc:PostalZone>\n        <cbc:CountrySubentityCode>";
  out += buyer.state_code;
  out += "</cbc:CountrySubentityCode>\n        <cac:AddressLine><cbc:Line>";
  out += buyer.address_line;
  out += "</cbc:Line></cac:AddressLine>\n"
         "        <cac:Country><cbc:IdentificationCode listID=\"ISO3166-1\" listAgencyID=\"6\">";
  out += buyer.country;
  out += "</cbc:IdentificationCode></cac:Country>\n      </cac:PostalAddress>\n"
         "      <cac:PartyLegalEntity><cbc:RegistrationName>";
  out += buyer.name;
  out += "</cbc:RegistrationName></cac:PartyLegalEntity>\n      <cac:Contact>\n        <cbc:Telephone>";
  out += buyer.telephone;
  out += "</cbc:Telephone>\n      </cac:Contact>\n    </cac:Party>\n  </cac:AccountingCustomerParty>\n";
}

}  // namespace vontrel::einvoice
