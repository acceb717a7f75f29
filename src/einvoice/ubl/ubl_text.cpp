/*
 * Turns bill and company values into the text pieces of a UBL document and appends them to one
 * growing string. Amounts take one of two ways: a double is printed with two decimals, or
 * ubl_cents reads that same print back into whole cents, which can be summed exactly and written
 * again. Texts are escaped once, when a party is filled in, and the functions that append a head
 * or a party insert them unchanged. Whoever fills those structures must therefore escape first, or
 * the document breaks.
 */
#include "einvoice/ubl/ubl_text.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "codes/country_codes.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"
#include "shared/xml_text.hpp"

namespace vontrel::einvoice {
namespace {

// Seller address lines are cut to this many characters before escaping.
constexpr std::size_t address_line_limit = 150;

// An empty text counts as missing: the first key is tried, then the alternative, then the
// fallback. The seller's tax number, for example, is looked up as "tin", then as "companyTin", and
// ends as C00000000000.
std::string first_nonempty(const Json& object, std::string_view key, std::string_view alternative,
                           std::string_view fallback) {
  std::string text = shared::json_text_field(object, key);
  if (!text.empty()) return text;
  return shared::field_text_or_default(shared::json_text_field(object, alternative), fallback);
}

// A UBL text may become an attribute value, and no character XML forbids
// may make the document ill-formed.
constexpr shared::XmlTextEscape ubl_text{.quote = true, .dropped = shared::XmlDropped::forbidden};

std::string escaped_field(const Json& object, std::string_view key) {
  return xml_escape(shared::json_text_field(object, key));
}

// The largest amount the accounting amount columns (NUMERIC(18,2)) hold,
// in cents.
constexpr UblCents largest_cents = 999'999'999'999'999'999;

// <tag currencyID="...">value</tag>
template <typename WriteValue>
void append_currency_element(std::string& out, std::string_view tag, std::string_view currency, WriteValue write) {
  out += '<';
  out += tag;
  out += " currencyID=\"";
  out += currency;
  out += "\">";
  write(out);
  out += "</";
  out += tag;
  out += '>';
}

// The element on a line of its own.
template <typename WriteValue>
void append_currency_line(std::string& out, std::string_view indent, std::string_view tag, std::string_view currency,
                          WriteValue write) {
  out += indent;
  append_currency_element(out, tag, currency, write);
  out += '\n';
}

}  // namespace

// Removes characters without escaping the rest, for a text that is still to be looked up or
// compared.
std::string xml_forbidden_removed(std::string_view text) {
  return shared::xml_dropped_removed(text, shared::XmlDropped::forbidden);
}

void append_xml_escaped(std::string& out, std::string_view text) { shared::append_xml_text(out, text, ubl_text); }

std::string xml_escape(std::string_view text) { return shared::xml_text(text, ubl_text); }

IssueDateTime einvoice_issue_datetime(std::chrono::system_clock::time_point now) {
  // The minute is taken off before the time is split, so the date moves with it: 00:00:30 UTC
  // becomes 23:59:30 of the day before.
  std::time_t seconds = std::chrono::system_clock::to_time_t(now - std::chrono::seconds(60));
  std::tm utc{};
  // Both parts are in UTC, which the literal Z in the time format states. gmtime_r fills the
  // caller's own structure instead of a shared one.
  gmtime_r(&seconds, &utc);
  char date[32];
  char time[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  std::strftime(time, sizeof time, "%H:%M:%SZ", &utc);
  return {date, time};
}

IssueDateTime einvoice_issue_datetime() { return einvoice_issue_datetime(std::chrono::system_clock::now()); }

void append_ubl_amount(std::string& out, double value) {
  // printf would write "inf" or "nan", which is no amount, so such a value becomes 0.00.
  if (!std::isfinite(value)) value = 0;
  // glibc's printf rounds the exact binary value, ties to even, and keeps
  // the sign of a negative value that rounds to zero.
  char buffer[400];
  // The largest double has 309 digits before the point, so with sign, decimals and end mark it
  // fits the buffer.
  int length = std::snprintf(buffer, sizeof buffer, "%.2f", value);
  out.append(buffer, static_cast<std::size_t>(length));
}

void append_ubl_quantity(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  char buffer[400];
  int length = std::snprintf(buffer, sizeof buffer, "%.4f", value);
  std::string_view text(buffer, static_cast<std::size_t>(length));
  // "%.4f" always writes four decimals; keep at least two of them.
  while (text.back() == '0' && text[text.size() - 3] != '.') text.remove_suffix(1);
  out += text;
}

// The rate is written for category 01 alone. An exempt line's -1 therefore appears as 0.00, not as
// a negative percentage.
std::string ubl_percent_text(double rate) { return ubl_amount_text(tax_category_code(rate) == "01" ? rate : 0); }

std::string ubl_amount_text(double value) {
  std::string out;
  append_ubl_amount(out, value);
  return out;
}

void append_amount_element(std::string& out, std::string_view tag, std::string_view currency, double value) {
  append_currency_element(out, tag, currency, [value](std::string& text) { append_ubl_amount(text, value); });
}

void append_amount_line(std::string& out, std::string_view indent, std::string_view tag, std::string_view currency,
                        double value) {
  append_currency_line(out, indent, tag, currency, [value](std::string& text) { append_ubl_amount(text, value); });
}

UblCents ubl_cents(double value) {
  // Read back from the amount format's own text, so that the cents are the
  // ones the format would write, ties and binary values alike.
  const std::string text = ubl_amount_text(value);
  // The digits are read without the point, so 1.125, printed as "1.12", gives 112. A value such as
  // -0.001 is printed as "-0.00" and gives plain 0, since whole cents have no negative zero.
  UblCents cents = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    cents = cents * 10 + (c - '0');
    // Checked after each digit, so a huge double stops at the limit instead of overflowing. Before
    // the check the value can reach nineteen nines, more than a signed 64-bit integer holds, so
    // UblCents has to be wider than that.
    if (cents > largest_cents) {
      cents = largest_cents;
      break;
    }
  }
  return text.front() == '-' ? -cents : cents;
}

UblCents cents_magnitude(UblCents cents) { return cents < 0 ? -cents : cents; }

void append_ubl_cents(std::string& out, UblCents cents) {
  if (cents < 0) out += '-';
  UblCents magnitude = cents_magnitude(cents);
  char digits[48];  // least significant first
  std::size_t count = 0;
  // Runs until there are at least three digits, which gives small amounts their zeros: 5 cents are
  // stored as 5, 0, 0 and written as 0.05. The digits above the last two then go out in reverse,
  // before the point.
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude > 0 || count < 3);
  while (count > 2) out += digits[--count];
  out += '.';
  out += digits[1];
  out += digits[0];
}

void append_cents_element(std::string& out, std::string_view tag, std::string_view currency, UblCents cents) {
  append_currency_element(out, tag, currency, [cents](std::string& text) { append_ubl_cents(text, cents); });
}

void append_cents_line(std::string& out, std::string_view indent, std::string_view tag, std::string_view currency,
                       UblCents cents) {
  append_currency_line(out, indent, tag, currency, [cents](std::string& text) { append_ubl_cents(text, cents); });
}

// A rate below zero marks an exempt line. NaN fails both comparisons and is exempt as well.
std::string_view tax_category_code(double rate) {
  if (rate > 0) return "01";
  if (rate == 0) return "06";
  return "E";
}

// Forbidden characters go before the lookup, since a code with one inside would not be recognised.
std::string ubl_country_code(std::string_view country) { return country_code_alpha3(xml_forbidden_removed(country)); }

std::string telephone_digits(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    shared::Utf8Step step = shared::utf8_step(text);
    // Besides ASCII blanks this drops other Unicode white space. Letters, a plus sign and bytes
    // that are not valid UTF-8 stay, so the result is not limited to digits and still has to be
    // escaped. It may be empty; the caller then supplies the fallback.
    bool dropped = step.valid && (step.scalar == U'-' || shared::is_white_space(step.scalar));
    if (!dropped) out.append(text.substr(0, step.length));
    text.remove_prefix(step.length);
  }
  return out;
}

// The match is exact and case-sensitive: "-d" is an ordinary item. Rows with these codes get no
// line in the document, and the line numbers skip them.
bool is_excluded_item_code(std::string_view itemcode) {
  return itemcode == "-D" || itemcode == "_REDEMPTPOINT" || itemcode == "RTN5Cents";
}

// The fields of the head are inserted unescaped. The spaces and line breaks in the literals are
// part of the document's fixed text, so reformatting them changes its hash.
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

UblParty supplier_party(const Json& company) {
  UblParty party;
  party.industry_code = xml_escape(shared::field_text_or_default(shared::json_text_field(company, "msic"), "47191"));
  party.identifications = {
      {"TIN", xml_escape(first_nonempty(company, "tin", "companyTin", "C00000000000"))},
      {"BRN", xml_escape(first_nonempty(company, "registerNo", "brn", "NA"))},
      {"SST", xml_escape(shared::field_text_or_default(shared::json_text_field(company, "sstNo"), "NA"))},
  };
  party.city = escaped_field(company, "city");
  party.postcode = escaped_field(company, "postcode");
  party.state_code = xml_escape(malaysia_state_code(shared::json_text_field(company, "state")));
  for (std::string_view key : {"address1", "address2", "address3"}) {
    // Cut before escaping, so that the limit counts the characters typed and cannot split an
    // entity such as "&amp;". An empty address line is added too and gives an empty element.
    std::string line = shared::json_text_field(company, key);
    party.address_lines.push_back(xml_escape(shared::utf8_prefix(line, address_line_limit)));
  }
  party.country = xml_escape(ubl_country_code(shared::json_text_field(company, "country")));
  party.name = xml_escape(shared::field_text_or_default(shared::json_text_field(company, "companyName"), "Company"));
  // Stripped first and replaced after, so a phone made of dashes and blanks gets the fallback as
  // well.
  party.telephone = xml_escape(
      shared::field_text_or_default(telephone_digits(shared::json_text_field(company, "phone")), "NA000000"));
  party.email = escaped_field(company, "email");
  return party;
}

// `role` is the name of the enclosing element, used for its opening and closing tag. The UBL
// schema fixes the order of the parts: identifications, address, legal entity, contact.
void append_party(std::string& out, std::string_view role, const UblParty& party) {
  out += "  <";
  out += role;
  out += ">\n    <cac:Party>\n";
  // No value means no element. An empty text is still a value and gives an empty element, as with
  // the e-mail below when the seller has none.
  if (party.industry_code) {
    out += "      <cbc:IndustryClassificationCode name=\"Retail\">";
    out += *party.industry_code;
    out += "</cbc:IndustryClassificationCode>\n";
  }
  for (const UblParty::Identification& identification : party.identifications) {
    out += "      <cac:PartyIdentification><cbc:ID schemeID=\"";
    out += identification.scheme;
    out += "\">";
    out += identification.id;
    out += "</cbc:ID></cac:PartyIdentification>\n";
  }
  out += "      <cac:PostalAddress>\n        <cbc:CityName>";
  out += party.city;
  out += "</cbc:CityName>\n        <cbc:PostalZone>";
  out += party.postcode;
  out += "</cbc:PostalZone>\n        <cbc:CountrySubentityCode>";
  out += party.state_code;
  out += "</cbc:CountrySubentityCode>\n";
  for (const std::string& line : party.address_lines) {
    out += "        <cac:AddressLine><cbc:Line>";
    out += line;
    out += "</cbc:Line></cac:AddressLine>\n";
  }
  out += "        <cac:Country><cbc:IdentificationCode listID=\"ISO3166-1\" listAgencyID=\"6\">";
  out += party.country;
  out += "</cbc:IdentificationCode></cac:Country>\n      </cac:PostalAddress>\n"
         "      <cac:PartyLegalEntity><cbc:RegistrationName>";
  out += party.name;
  out += "</cbc:RegistrationName></cac:PartyLegalEntity>\n      <cac:Contact>\n        <cbc:Telephone>";
  out += party.telephone;
  out += "</cbc:Telephone>\n";
  if (party.email) {
    out += "        <cbc:ElectronicMail>";
    out += *party.email;
    out += "</cbc:ElectronicMail>\n";
  }
  out += "      </cac:Contact>\n    </cac:Party>\n  </";
  out += role;
  out += ">\n";
}

}  // namespace vontrel::einvoice
