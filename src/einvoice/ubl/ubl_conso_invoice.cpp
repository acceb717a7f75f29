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

// The document's figures in cents: its lines as written, the bills' sums,
// and the tax categories with the document's allowance shared over them.
struct ConsoFigures {
  std::vector<ConsolidationLine> lines;
  std::vector<ConsoLineFigures> written;
  UblCents bills_amount = 0;
  UblCents bills_rounding = 0;
  UblCents line_tax = 0;
  UblCents line_extension = 0;
  // Ordered by the code's bytes: "01", "06", "E".
  std::map<std::string_view, CategorySums> categories;
  UblCents tax_inclusive = 0;
  UblCents tax_exclusive = 0;
  UblCents allowance = 0;
};

ConsoFigures conso_figures(std::span<const Json> bills, std::span<const Json> details) {
  ConsoFigures figures;
  figures.lines = consolidation_lines_build(bills, details);
  figures.written.reserve(figures.lines.size());
  for (const ConsolidationLine& line : figures.lines) figures.written.push_back(conso_line_figures(line));
  for (const Json& bill : bills) {
    figures.bills_amount += ubl_cents(shared::json_number_field(bill, "docamt"));
    figures.bills_rounding += ubl_cents(shared::json_number_field(bill, "usc_rounding"));
  }
  for (const ConsoLineFigures& line : figures.written) {
    figures.line_tax += line.tax;
    figures.line_extension += line.net;
    CategorySums& sums = figures.categories[line.category];
    sums.taxable += line.net;
    sums.tax += line.tax;
  }
  figures.tax_inclusive = figures.bills_amount - figures.bills_rounding;
  figures.tax_exclusive = figures.tax_inclusive - figures.line_tax;
  // Where the bills' amounts and their lines part by a few cents of
  // rounding, the difference is an allowance (or a charge) of the document.
  figures.allowance = figures.line_extension - figures.tax_exclusive;
  std::vector<UblCents> taxables;
  for (const auto& [code, sums] : figures.categories) taxables.push_back(sums.taxable);
  share_document_allowance(taxables, figures.allowance);
  auto taxable = taxables.begin();
  for (auto& [code, sums] : figures.categories) sums.taxable = *taxable++;
  return figures;
}

void append_conso_tax_total(std::string& out, const ConsoFigures& figures) {
  out += "  <cac:TaxTotal>\n";
  append_cents_line(out, "    ", "cbc:TaxAmount", "MYR", figures.line_tax);
  out += "    ";
  for (const auto& [code, sums] : figures.categories) {
    out += "<cac:TaxSubtotal>";
    append_cents_element(out, "cbc:TaxableAmount", "MYR", sums.taxable);
    append_cents_element(out, "cbc:TaxAmount", "MYR", sums.tax);
    out += "<cac:TaxCategory><cbc:ID>";
    out += code;
    out += "</cbc:ID>";
    out += ubl_tax_scheme;
    out += "</cac:TaxCategory></cac:TaxSubtotal>";
  }
  out += "\n  </cac:TaxTotal>\n";
}

void append_conso_monetary_total(std::string& out, const ConsoFigures& figures) {
  out += "  <cac:LegalMonetaryTotal>\n";
  append_cents_line(out, "    ", "cbc:LineExtensionAmount", "MYR", figures.line_extension);
  append_cents_line(out, "    ", "cbc:TaxExclusiveAmount", "MYR", figures.tax_exclusive);
  append_cents_line(out, "    ", "cbc:TaxInclusiveAmount", "MYR", figures.tax_inclusive);
  append_document_allowance_total(out, "MYR", figures.allowance);
  append_cents_line(out, "    ", "cbc:PayableRoundingAmount", "MYR", figures.bills_rounding);
  append_cents_line(out, "    ", "cbc:PayableAmount", "MYR", figures.bills_amount);
  out += "  </cac:LegalMonetaryTotal>\n\n";
}

}  // namespace

std::string ubl_conso_invoice_xml_build(std::span<const Json> bills, std::span<const Json> details, const Json& company,
                                        std::string_view period_start, std::string_view period_end,
                                        std::string_view docno, std::chrono::system_clock::time_point now) {
  IssueDateTime issued = einvoice_issue_datetime(now);
  const ConsoFigures figures = conso_figures(bills, details);

  std::string out;
  out.reserve(8000 + figures.lines.size() * 1500);
  std::string id = xml_escape(docno);
  std::string start = xml_escape(period_start);
  std::string end = xml_escape(period_end);
  append_document_head(out, {id, issued, "01", "MYR", start, end});
  append_party(out, "cac:AccountingSupplierParty", supplier_party(company));
  append_party(out, "cac:AccountingCustomerParty", general_public());
  out += "  <cac:PaymentMeans>\n    <cbc:PaymentMeansCode>01</cbc:PaymentMeansCode>\n  </cac:PaymentMeans>\n";
  append_document_allowance(out, "MYR", figures.allowance);
  append_conso_tax_total(out, figures);
  append_conso_monetary_total(out, figures);
  std::size_t number = 0;
  for (const ConsoLineFigures& line : figures.written) append_line(out, line, ++number);
  out += "</Invoice>";
  return out;
}

}  // namespace vontrel::einvoice
