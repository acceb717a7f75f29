#include "einvoice/ubl/ubl_conso_invoice.hpp"

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "einvoice/ubl/consolidation_lines.hpp"
#include "einvoice/ubl/ubl_document_allowance.hpp"
#include "einvoice/ubl/ubl_text.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::einvoice {
namespace {

// A consolidation line as written, in cents, so that the totals written
// from sums add up to the cent.
struct ConsoLineFigures {
  const ConsolidationLine* line = nullptr;
  UblCents net = 0;
  UblCents tax = 0;
  std::string_view category;
};

ConsoLineFigures conso_line_figures(const ConsolidationLine& line) {
  const UblCents tax = ubl_cents(line.taxamt);
  return {&line, ubl_cents(line.amount) - tax, tax, tax_category_code(line.taxrate)};
}

struct CategorySums {
  UblCents taxable = 0;
  UblCents tax = 0;
};

const UblParty& general_public() {
  static const UblParty buyer = [] {
    UblParty party;
    party.identifications = {{"TIN", "EI00000000010"}, {"BRN", "NA"}, {"SST", "NA"}};
    party.city = "NA";
    party.postcode = "NA";
    party.state_code = "17";
    party.address_lines = {"NA"};
    party.country = "MYS";
    party.name = "General Public";
    party.telephone = "NA";
    return party;
  }();
  return buyer;
}

void append_line(std::string& out, const ConsoLineFigures& figures, std::size_t number) {
  out += "  <cac:InvoiceLine>\n    <cbc:ID>";
  out += std::to_string(number);
  out += "</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">1</cbc:InvoicedQuantity>\n";
  append_cents_line(out, "    ", "cbc:LineExtensionAmount", "MYR", figures.net);
  out += "    <cac:TaxTotal>\n";
  append_cents_line(out, "      ", "cbc:TaxAmount", "MYR", figures.tax);
  out += "      <cac:TaxSubtotal>\n";
  append_cents_line(out, "        ", "cbc:TaxableAmount", "MYR", figures.net);
  append_cents_line(out, "        ", "cbc:TaxAmount", "MYR", figures.tax);
  out += "        <cbc:Percent>";
  out += ubl_percent_text(figures.line->taxrate);
  out += "</cbc:Percent>\n        <cac:TaxCategory>\n          <cbc:ID>";
  out += figures.category;
  out += "</cbc:ID>\n          ";
  out += ubl_tax_scheme;
  out += "\n        </cac:TaxCategory>\n      </cac:TaxSubtotal>\n    </cac:TaxTotal>\n"
         "    <cac:Item>\n      <cbc:Description>";
  append_xml_escaped(out, figures.line->description);
  out += "</cbc:Description>\n      <cac:CommodityClassification>\n"
         "        <cbc:ItemClassificationCode listID=\"CLASS\">004</cbc:ItemClassificationCode>\n"
         "      </cac:CommodityClassification>\n    </cac:Item>\n    <cac:Price>\n";
  append_cents_line(out, "      ", "cbc:PriceAmount", "MYR", figures.net);
  out += "    </cac:Price>\n    <cac:ItemPriceExtension>\n";
  append_cents_line(out, "      ", "cbc:Amount", "MYR", figures.net);
  out += "    </cac:ItemPriceExtension>\n  </cac:InvoiceLine>\n";
}

}  // namespace

std::string ubl_conso_invoice_xml_build(std::span<const Json> bills, std::span<const Json> details,
                                        const Json& company, std::string_view period_start,
                                        std::string_view period_end, std::string_view docno,
                                        std::chrono::system_clock::time_point now) {
  IssueDateTime issued = einvoice_issue_datetime(now);
  std::vector<ConsolidationLine> lines = consolidation_lines_build(bills, details);
  std::vector<ConsoLineFigures> written;
  written.reserve(lines.size());
  for (const ConsolidationLine& line : lines) written.push_back(conso_line_figures(line));
  UblCents bills_amount = 0;
  UblCents bills_rounding = 0;
  for (const Json& bill : bills) {
    bills_amount += ubl_cents(shared::json_number_field(bill, "docamt"));
    bills_rounding += ubl_cents(shared::json_number_field(bill, "usc_rounding"));
  }
  UblCents line_tax = 0;
  UblCents line_extension = 0;
  // Ordered by the code's bytes: "01", "06", "E".
  std::map<std::string_view, CategorySums> categories;
  for (const ConsoLineFigures& line : written) {
    line_tax += line.tax;
    line_extension += line.net;
    CategorySums& sums = categories[line.category];
    sums.taxable += line.net;
    sums.tax += line.tax;
  }
  const UblCents tax_inclusive = bills_amount - bills_rounding;
  const UblCents tax_exclusive = tax_inclusive - line_tax;
  // Where the bills' amounts and their lines part by a few cents of
  // rounding, the difference is an allowance (or a charge) of the document.
  const UblCents allowance = line_extension - tax_exclusive;
  std::vector<UblCents> taxables;
  for (const auto& [code, sums] : categories) taxables.push_back(sums.taxable);
  share_document_allowance(taxables, allowance);
  auto taxable = taxables.begin();
  for (auto& [code, sums] : categories) sums.taxable = *taxable++;

  std::string out;
  out.reserve(8000 + lines.size() * 1500);
  std::string id = xml_escape(docno);
  std::string start = xml_escape(period_start);
  std::string end = xml_escape(period_end);
  append_document_head(out, {id, issued, "01", "MYR", start, end});
  append_party(out, "cac:AccountingSupplierParty", supplier_party(company));
  append_party(out, "cac:AccountingCustomerParty", general_public());
  out += "  <cac:PaymentMeans>\n    <cbc:PaymentMeansCode>01</cbc:PaymentMeansCode>\n  </cac:PaymentMeans>\n";
  append_document_allowance(out, "MYR", allowance);
  out += "  <cac:TaxTotal>\n";
  append_cents_line(out, "    ", "cbc:TaxAmount", "MYR", line_tax);
  out += "    ";
  for (const auto& [code, sums] : categories) {
    out += "<cac:TaxSubtotal>";
    append_cents_element(out, "cbc:TaxableAmount", "MYR", sums.taxable);
    append_cents_element(out, "cbc:TaxAmount", "MYR", sums.tax);
    out += "<cac:TaxCategory><cbc:ID>";
    out += code;
    out += "</cbc:ID>";
    out += ubl_tax_scheme;
    out += "</cac:TaxCategory></cac:TaxSubtotal>";
  }
  out += "\n  </cac:TaxTotal>\n  <cac:LegalMonetaryTotal>\n";
  append_cents_line(out, "    ", "cbc:LineExtensionAmount", "MYR", line_extension);
  append_cents_line(out, "    ", "cbc:TaxExclusiveAmount", "MYR", tax_exclusive);
  append_cents_line(out, "    ", "cbc:TaxInclusiveAmount", "MYR", tax_inclusive);
  append_document_allowance_total(out, "MYR", allowance);
  append_cents_line(out, "    ", "cbc:PayableRoundingAmount", "MYR", bills_rounding);
  append_cents_line(out, "    ", "cbc:PayableAmount", "MYR", bills_amount);
  out += "  </cac:LegalMonetaryTotal>\n\n";
  std::size_t number = 0;
  for (const ConsoLineFigures& line : written) append_line(out, line, ++number);
  out += "</Invoice>";
  return out;
}

}  // namespace vontrel::einvoice
