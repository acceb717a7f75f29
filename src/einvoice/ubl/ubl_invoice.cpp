#include "einvoice/ubl/ubl_invoice.hpp"

#include <cmath>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codes/country_codes.hpp"
#include "einvoice/ubl/ubl_document_allowance.hpp"
#include "einvoice/ubl/ubl_text.hpp"
#include "shared/ascii.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::einvoice {
namespace {

using shared::json_number_field;
using shared::json_text_field;

// A discount below half a cent is a rounding remainder, not a discount.
constexpr double smallest_discount = 0.005;

std::string currency_of(const Json& bill) {
  std::string code = json_text_field(bill, "currencycode");
  if (code.empty() || code == "----") return "MYR";
  return code;
}

std::string buyer_id_scheme(const Json& bill) {
  std::string type = json_text_field(bill, "idtype");
  if (type.empty() || type == "1") return "BRN";
  if (type == "2") return "NRIC";
  if (type == "3") return "PASSPORT";
  if (type == "4") return "ARMY";
  return type;
}

std::string escaped_or(const Json& bill, std::string_view key, std::string_view fallback) {
  return xml_escape(shared::field_text_or_default(json_text_field(bill, key), fallback));
}

UblParty buyer_of(const Json& bill) {
  UblParty buyer;
  buyer.identifications = {
      {"TIN", escaped_or(bill, "tin", "EI00000000010")},
      // The identification type lands in an attribute: escaped like every
      // other text, so that a quote cannot end the attribute early.
      {xml_escape(buyer_id_scheme(bill)), escaped_or(bill, "idno", "NA")},
      {"SST", escaped_or(bill, "salestaxno", "NA")},
  };
  buyer.city = escaped_or(bill, "city", "NA");
  buyer.postcode = xml_escape(json_text_field(bill, "postcode"));
  buyer.state_code = xml_escape(malaysia_state_code(json_text_field(bill, "state")));
  buyer.address_lines = {escaped_or(bill, "address1", "NA")};
  buyer.country = xml_escape(ubl_country_code(json_text_field(bill, "country")));
  buyer.name = escaped_or(bill, "companyname", "Walk-in Customer");
  std::string phone = telephone_digits(json_text_field(bill, "phone1"));
  if (phone.empty()) phone = telephone_digits(json_text_field(bill, "mobile"));
  buyer.telephone = xml_escape(shared::field_text_or_default(phone, "NA000000"));
  return buyer;
}

// One selected row as its line is written. Amounts are written in the
// document's sign: a credit note's lines lose theirs, and a line of the
// other sign (a return on a sale bill, a sale on a return) is written as a
// negative line, so that the lines add up to the document's totals.
struct LineFigures {
  const Json* row = nullptr;
  int sign = 1;      // -1 for a line of the other sign than the document
  UblCents net = 0;  // the amount less the tax
  UblCents tax = 0;
  std::string_view category;
  std::string percent;
};

LineFigures line_figures(const Json& row, int document_sign) {
  LineFigures line;
  line.row = &row;
  const UblCents amount = ubl_cents(json_number_field(row, "amount"));
  const UblCents tax = ubl_cents(json_number_field(row, "taxamt"));
  // A line of amount 0 goes with the document.
  line.sign = amount == 0 || (amount < 0) == (document_sign < 0) ? 1 : -1;
  line.net = document_sign * (amount - tax);
  line.tax = document_sign * tax;
  const double rate = json_number_field(row, "taxrate");
  line.category = tax_category_code(rate);
  line.percent = ubl_percent_text(rate);
  return line;
}

// The tax of one category at one rate, summed over its lines (the texts
// are views into the lines' figures).
struct SubtotalFigures {
  std::string_view category;
  std::string_view percent;
  UblCents taxable = 0;
  UblCents tax = 0;
};

// In the order in which the lines first show each category and rate.
std::vector<SubtotalFigures> subtotals_of(const std::vector<LineFigures>& lines) {
  std::vector<SubtotalFigures> subtotals;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> position;
  for (const LineFigures& line : lines) {
    auto [found, added] = position.try_emplace({line.category, line.percent}, subtotals.size());
    if (added) subtotals.push_back({line.category, line.percent});
    SubtotalFigures& subtotal = subtotals[found->second];
    subtotal.taxable += line.net;
    subtotal.tax += line.tax;
  }
  return subtotals;
}

void append_tax_category(std::string& out, std::string_view indent, std::string_view category,
                         std::string_view percent) {
  fmt::format_to(std::back_inserter(out),
                 "{0}<cac:TaxCategory>\n{0}  <cbc:ID>{1}</cbc:ID>\n{0}  <cbc:Percent>{2}</cbc:Percent>\n{0}  {3}\n"
                 "{0}</cac:TaxCategory>\n",
                 indent, category, percent, ubl_tax_scheme);
}

void append_line(std::string& out, const LineFigures& line, int number, std::string_view currency) {
  const Json& row = *line.row;
  double qty = json_number_field(row, "qty");
  if (qty == 0) qty = 1;
  double unit_price = json_number_field(row, "unitprice");

  out += "  <cac:InvoiceLine>\n    <cbc:ID>";
  out += std::to_string(number);
  out += "</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">";
  append_ubl_quantity(out, line.sign * std::fabs(qty));
  out += "</cbc:InvoicedQuantity>\n";
  append_cents_line(out, "    ", "cbc:LineExtensionAmount", currency, line.net);
  out += "    ";
  if (!json_text_field(row, "disc").empty()) {
    // On magnitudes, so that a returned line keeps its discount. The
    // half-cent threshold is a rule on the binary values themselves.
    double discount = std::fabs(qty) * std::fabs(unit_price) -
                      std::fabs(json_number_field(row, "amount") - json_number_field(row, "taxamt"));
    if (discount < smallest_discount) discount = 0;
    if (discount > 0) {
      // With the line's sign: quantity times price less the discount is
      // the line's amount on a negative line too.
      out += "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
             "<cbc:AllowanceChargeReason>Discount</cbc:AllowanceChargeReason>";
      append_amount_element(out, "cbc:Amount", currency, line.sign * discount);
      out += "</cac:AllowanceCharge>";
    }
  }
  out += "\n    <cac:TaxTotal>\n";
  append_cents_line(out, "      ", "cbc:TaxAmount", currency, line.tax);
  out += "      <cac:TaxSubtotal>\n";
  append_cents_line(out, "        ", "cbc:TaxableAmount", currency, line.net);
  append_cents_line(out, "        ", "cbc:TaxAmount", currency, line.tax);
  append_tax_category(out, "        ", line.category, line.percent);
  out += "      </cac:TaxSubtotal>\n    </cac:TaxTotal>\n"
         "    <cac:Item>\n      <cbc:Description>";
  std::string description = json_text_field(row, "description");
  append_xml_escaped(out, description.empty() ? json_text_field(row, "itemcode") : description);
  out += "</cbc:Description>\n      <cac:CommodityClassification>\n"
         "        <cbc:ItemClassificationCode listID=\"CLASS\">";
  out += escaped_or(row, "irbm_classification", "022");
  out += "</cbc:ItemClassificationCode>\n      </cac:CommodityClassification>\n    </cac:Item>\n    <cac:Price>\n";
  append_amount_line(out, "      ", "cbc:PriceAmount", currency, std::fabs(unit_price));
  out += "    </cac:Price>\n    <cac:ItemPriceExtension>\n";
  append_cents_line(out, "      ", "cbc:Amount", currency, line.net);
  out += "    </cac:ItemPriceExtension>\n  </cac:InvoiceLine>\n";
}

// The document's figures in its own sign: the lines written, the tax
// subtotals with the document's allowance shared over them, and the totals.
struct InvoiceFigures {
  std::vector<LineFigures> lines;
  std::vector<SubtotalFigures> subtotals;
  UblCents payable = 0;
  UblCents rounding = 0;
  UblCents total_tax = 0;
  UblCents line_extension = 0;
  UblCents allowance = 0;
};

InvoiceFigures invoice_figures(const Json& bill, std::span<const Json> details, int document_sign) {
  InvoiceFigures figures;
  figures.lines.reserve(details.size());
  for (const Json& row : details) {
    if (!is_excluded_item_code(json_text_field(row, "itemcode")))
      figures.lines.push_back(line_figures(row, document_sign));
  }
  figures.subtotals = subtotals_of(figures.lines);

  figures.payable = cents_magnitude(ubl_cents(json_number_field(bill, "docamt")));
  figures.rounding = document_sign * ubl_cents(json_number_field(bill, "usc_rounding"));
  for (const LineFigures& line : figures.lines) {
    figures.total_tax += line.tax;
    figures.line_extension += line.net;
  }
  // What the lines do not account for: the left-out lines (a bill discount
  // or points line), an allowance when positive, a charge when negative.
  figures.allowance = figures.line_extension + figures.total_tax + figures.rounding - figures.payable;
  std::vector<UblCents> taxables;
  for (const SubtotalFigures& subtotal : figures.subtotals) taxables.push_back(subtotal.taxable);
  share_document_allowance(taxables, figures.allowance);
  for (std::size_t i = 0; i < figures.subtotals.size(); ++i) figures.subtotals[i].taxable = taxables[i];
  return figures;
}

void append_billing_reference(std::string& out, const Json& bill) {
  out += "  <cac:BillingReference>\n    <cac:InvoiceDocumentReference>\n      <cbc:ID>";
  out += escaped_or(bill, "docref1", "NA");
  out += "</cbc:ID>\n      <cbc:UUID>NA</cbc:UUID>\n    </cac:InvoiceDocumentReference>\n"
         "  </cac:BillingReference>\n";
}

void append_invoice_tax_total(std::string& out, std::string_view currency, const InvoiceFigures& figures) {
  out += "  <cac:TaxTotal>\n";
  append_cents_line(out, "    ", "cbc:TaxAmount", currency, figures.total_tax);
  for (const SubtotalFigures& subtotal : figures.subtotals) {
    out += "    <cac:TaxSubtotal>\n";
    append_cents_line(out, "      ", "cbc:TaxableAmount", currency, subtotal.taxable);
    append_cents_line(out, "      ", "cbc:TaxAmount", currency, subtotal.tax);
    append_tax_category(out, "      ", subtotal.category, subtotal.percent);
    out += "    </cac:TaxSubtotal>\n";
  }
  out += "  </cac:TaxTotal>\n";
}

void append_invoice_monetary_total(std::string& out, std::string_view currency, const InvoiceFigures& figures) {
  out += "  <cac:LegalMonetaryTotal>\n";
  append_cents_line(out, "    ", "cbc:LineExtensionAmount", currency, figures.line_extension);
  append_cents_line(out, "    ", "cbc:TaxExclusiveAmount", currency, figures.line_extension - figures.allowance);
  append_cents_line(out, "    ", "cbc:TaxInclusiveAmount", currency, figures.payable - figures.rounding);
  // An absent total leaves its line behind as four spaces.
  if (figures.allowance == 0) out += "    \n";
  append_document_allowance_total(out, currency, figures.allowance);
  append_cents_line(out, "    ", "cbc:PayableRoundingAmount", currency, figures.rounding);
  append_cents_line(out, "    ", "cbc:PayableAmount", currency, figures.payable);
  out += "  </cac:LegalMonetaryTotal>\n\n";
}

}  // namespace

std::string_view payment_means_code(std::span<const Json> payments) {
  if (payments.empty()) return "01";
  std::string text = shared::ascii_lower(json_text_field(payments.front(), "payment_type") + " " +
                                         json_text_field(payments.front(), "payment_name"));
  static constexpr std::pair<std::string_view, std::string_view> rules[] = {
      {"card", "03"},        {"duitnow", "02"}, {"transfer", "02"}, {"bank", "02"},
      {"credit term", "04"}, {"ewallet", "05"}, {"e-wallet", "05"},
  };
  for (const auto& [word, code] : rules) {
    if (text.find(word) != std::string::npos) return code;
  }
  return "01";
}

std::string ubl_invoice_xml_build(const Json& bill, std::span<const Json> details, std::span<const Json> payments,
                                  const Json& company, std::chrono::system_clock::time_point now) {
  IssueDateTime issued = einvoice_issue_datetime(now);
  // Escaped like every other bill text: a quote in it would otherwise end
  // the currencyID attributes early.
  std::string currency = xml_escape(currency_of(bill));
  // The document's amounts are written in its own sign: a credit note's
  // turn with its rounding, so that payable = tax inclusive + rounding
  // still holds as written.
  const bool credit_note = json_number_field(bill, "docamt") < 0;
  const int document_sign = credit_note ? -1 : 1;
  const InvoiceFigures figures = invoice_figures(bill, details, document_sign);

  std::string out;
  out.reserve(6000 + figures.lines.size() * 1600);
  std::string id = xml_escape(json_text_field(bill, "docno"));
  append_document_head(out, {id, issued, credit_note ? "02" : "01", currency, issued.date, issued.date});
  if (credit_note) append_billing_reference(out, bill);
  append_party(out, "cac:AccountingSupplierParty", supplier_party(company));
  append_party(out, "cac:AccountingCustomerParty", buyer_of(bill));
  out += "  <cac:PaymentMeans>\n    <cbc:PaymentMeansCode>";
  out += payment_means_code(payments);
  out += "</cbc:PaymentMeansCode>\n  </cac:PaymentMeans>\n";
  append_document_allowance(out, currency, figures.allowance);
  append_invoice_tax_total(out, currency, figures);
  append_invoice_monetary_total(out, currency, figures);
  int number = 0;
  for (const LineFigures& line : figures.lines) append_line(out, line, ++number, currency);
  out += "</Invoice>";
  return out;
}

}  // namespace vontrel::einvoice
