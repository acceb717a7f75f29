#pragma once
// The pieces that both UBL documents write the same way: the text escape,
// the issue date and time, the amount format, the tax category of a rate
// and the two party blocks.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::einvoice {

// "&", "<", ">" and the double quote as entities; the characters XML 1.0
// forbids (C0 controls other than tab, LF and CR; U+FFFE, U+FFFF) dropped;
// everything else, apostrophes included, unchanged.
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

// The text without the characters XML 1.0 forbids, as `xml_escape` leaves
// them out and nothing else changed: a number that names a document outside
// it (the submission's code number) is the one the document shows.
std::string xml_forbidden_removed(std::string_view text);

struct IssueDateTime {
  std::string date;  // 2025-03-01
  std::string time;  // 07:59:00Z
};

// One minute before `now`, in UTC: the tax authority refuses documents
// dated even slightly in its future, and counter clocks drift.
IssueDateTime einvoice_issue_datetime(std::chrono::system_clock::time_point now);
IssueDateTime einvoice_issue_datetime();

// Two decimals, correctly rounded from the double's exact value (ties to
// even), no exponent, a "-" kept also when the value rounds to zero;
// infinity and not-a-number are written as 0.00.
std::string ubl_amount_text(double value);
void append_ubl_amount(std::string& out, double value);

// A quantity: four decimals, rounded as amounts are, then the zeros past
// the second decimal dropped (2 gives 2.00, 1.255 gives 1.255, 1.23456
// gives 1.2346). Scales weigh to three decimals and the accounting quantity
// column holds four; two would lose what was sold.
void append_ubl_quantity(std::string& out, double value);

// The rate written for a line's tax category: the rate itself for sales
// tax, 0 for the exempt and not-applicable categories, where the bill's
// rate (-1 marks exempt) is a marker, not a rate.
std::string ubl_percent_text(double rate);

// <tag currencyID="...">amount</tag>, alone, or on a line of its own.
void append_amount_element(std::string& out, std::string_view tag, std::string_view currency, double value);
void append_amount_line(std::string& out, std::string_view indent, std::string_view tag, std::string_view currency,
                        double value);

// Money of a document in whole cents, so that totals written from sums add
// up to the cent. Wide enough that no sum of a bill's amounts can overflow.
using UblCents = __int128;

// The value's cents exactly as the amount format writes it (0.125 gives 12,
// 2.675 gives 267, -0.001 gives 0); a magnitude beyond the accounting
// amount columns (NUMERIC(18,2)) is held at their largest value.
UblCents ubl_cents(double value);
UblCents cents_magnitude(UblCents cents);
// The amount format for cents: 1234 is 12.34, -5 is -0.05.
void append_ubl_cents(std::string& out, UblCents cents);
void append_cents_element(std::string& out, std::string_view tag, std::string_view currency, UblCents cents);
void append_cents_line(std::string& out, std::string_view indent, std::string_view tag, std::string_view currency,
                       UblCents cents);

inline constexpr std::string_view ubl_tax_scheme =
    "<cac:TaxScheme><cbc:ID schemeID=\"UN/ECE 5153\" schemeAgencyID=\"6\">OTH</cbc:ID></cac:TaxScheme>";

// "01" above 0, "06" at exactly 0, "E" below 0 or not a number.
std::string_view tax_category_code(double rate);

// From the XML declaration to the end of the invoice period: every value
// is written as given, so the caller escapes what needs it.
struct DocumentHead {
  std::string_view id;
  IssueDateTime issued;
  std::string_view type_code;
  std::string_view currency;
  std::string_view period_start;
  std::string_view period_end;
};
void append_document_head(std::string& out, const DocumentHead& head);

// Bill discount, points redemption and cash rounding lines, which neither
// document reports (compared exactly, case included).
bool is_excluded_item_code(std::string_view itemcode);

// A party as written into a document; every text is already escaped or a
// fixed code. The seller has an industry code and an e-mail element, the
// buyer neither.
struct UblParty {
  std::optional<std::string> industry_code;
  struct Identification {
    std::string scheme;
    std::string id;
  };
  std::vector<Identification> identifications;
  std::string city;
  std::string postcode;
  std::string state_code;
  std::vector<std::string> address_lines;
  std::string country;
  std::string name;
  std::string telephone;
  std::optional<std::string> email;
};

// `role` is the element around the party: "cac:AccountingSupplierParty" or
// "cac:AccountingCustomerParty". Indented as a child of the root.
void append_party(std::string& out, std::string_view role, const UblParty& party);

// The seller, from the company information, with a default for every
// missing identifier.
UblParty supplier_party(const Json& company);

// The three-letter country code of a party's country text, looked up on the
// text as the document would show it (without the characters XML forbids),
// so that a stray control character cannot turn "MY" into a two-letter code.
std::string ubl_country_code(std::string_view country);

// Telephone text with every white-space character and every "-" taken out.
std::string telephone_digits(std::string_view text);

}  // namespace vontrel::einvoice
