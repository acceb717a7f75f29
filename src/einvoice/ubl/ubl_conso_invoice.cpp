#include "einvoice/ubl/ubl_conso_invoice.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "einvoice/ubl/consolidation_lines.hpp"
#include "einvoice/ubl/ubl_text.hpp"
#include "shared/json_fields.hpp"

namespace vontrel::einvoice {
namespace {

struct CategorySums {
  double taxable = 0;
  double tax = 0;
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

void append_line(std::string& out, const ConsolidationLine& line, std::size_t number) {
  double tax = line.taxamt;
  double net = line.amount - line.taxamt;
  out += "  <cac:InvoiceLine>\n    <cbc:ID>";
  out += std::to_string(number);
  out += "</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">1</cbc:InvoicedQuantity>\n";
  append_amount_line(out, "    ", "cbc:LineExtensionAmount", "MYR", net);
  out += "    <cac:TaxTotal>\n";
  append_amount_line(out, "      ", "cbc:TaxAmount", "MYR", tax);
  out += "      <cac:TaxSubtotal>\n";
  append_amount_line(out, "        ", "cbc:TaxableAmount", "MYR", net);
  append_amount_line(out, "        ", "cbc:TaxAmount", "MYR", tax);
  out += "        <cbc:Percent>";
  append_ubl_amount(out, line.taxrate);
  out += "</cbc:Percent>\n        <cac:TaxCategory>\n          <cbc:ID>";
  out += tax_category_code(line.taxrate);
  out += "</cbc:ID>\n          ";
  out += ubl_tax_scheme;
  out += "\n        </cac:TaxCategory>\n      </cac:TaxSubtotal>\n    </cac:TaxTotal>\n"
         "    <cac:Item>\n      <cbc:Description>";
  append_xml_escaped(out, line.description);
  out += "</cbc:Description>\n      <cac:CommodityClassification>\n"
         "        <cbc:ItemClassificationCode listID=\"CLASS\">004</cbc:ItemClassificationCode>\n"
         "      </cac:CommodityClassification>\n    </cac:Item>\n    <cac:Price>\n";
  append_amount_line(out, "      ", "cbc:PriceAmount", "MYR", net);
  out += "    </cac:Price>\n    <cac:ItemPriceExtension>\n";
  append_amount_line(out, "      ", "cbc:Amount", "MYR", net);
  out += "    </cac:ItemPriceExtension>\n  </cac:InvoiceLine>\n";
}

}  // namespace

std::string ubl_conso_invoice_xml_build(std::span<const Json> bills, std::span<const Json> details,
                                        const Json& company, std::string_view period_start,
                                        std::string_view period_end, std::string_view docno,
                                        std::chrono::system_clock::time_point now) {
  IssueDateTime issued = einvoice_issue_datetime(now);
  std::vector<ConsolidationLine> lines = consolidation_lines_build(bills, details);
  double bills_amount = 0;
  double bills_rounding = 0;
  for (const Json& bill : bills) {
    bills_amount += shared::json_number_field(bill, "docamt");
    bills_rounding += shared::json_number_field(bill, "usc_rounding");
  }
  double line_tax = 0;
  // Ordered by the code's bytes: "01", "06", "E".
  std::map<std::string_view, CategorySums> categories;
  for (const ConsolidationLine& line : lines) {
    line_tax += line.taxamt;
    CategorySums& sums = categories[tax_category_code(line.taxrate)];
    sums.taxable += line.amount - line.taxamt;
    sums.tax += line.taxamt;
  }

  std::string out;
  out.reserve(8000 + lines.size() * 1500);
  std::string id = xml_escape(docno);
  std::string start = xml_escape(period_start);
  std::string end = xml_escape(period_end);
  append_document_head(out, {id, issued, "01", "MYR", start, end});
  append_party(out, "cac:AccountingSupplierParty", supplier_party(company));
  append_party(out, "cac:AccountingCustomerParty", general_public());
  out += "  <cac:PaymentMeans>\n    <cbc:PaymentMeansCode>01</cbc:PaymentMeansCode>\n  </cac:PaymentMeans>\n"
         "  <cac:TaxTotal>\n";
  append_amount_line(out, "    ", "cbc:TaxAmount", "MYR", line_tax);
  out += "    ";
  for (const auto& [code, sums] : categories) {
    out += "<cac:TaxSubtotal>";
    append_amount_element(out, "cbc:TaxableAmount", "MYR", sums.taxable);
    append_amount_element(out, "cbc:TaxAmount", "MYR", sums.tax);
    out += "<cac:TaxCategory><cbc:ID>";
    out += code;
    out += "</cbc:ID>";
    out += ubl_tax_scheme;
    out += "</cac:TaxCategory></cac:TaxSubtotal>";
  }
  out += "\n  </cac:TaxTotal>\n  <cac:LegalMonetaryTotal>\n";
  double tax_inclusive = bills_amount - bills_rounding;
  append_amount_line(out, "    ", "cbc:LineExtensionAmount", "MYR", tax_inclusive - line_tax);
  append_amount_line(out, "    ", "cbc:TaxExclusiveAmount", "MYR", tax_inclusive - line_tax);
  append_amount_line(out, "    ", "cbc:TaxInclusiveAmount", "MYR", tax_inclusive);
  append_amount_line(out, "    ", "cbc:PayableRoundingAmount", "MYR", bills_rounding);
  append_amount_line(out, "    ", "cbc:PayableAmount", "MYR", bills_amount);
  out += "  </cac:LegalMonetaryTotal>\n\n";
  std::size_t number = 0;
  for (const ConsolidationLine& line : lines) append_line(out, line, ++number);
  out += "</Invoice>";
  return out;
}

}  // namespace vontrel::einvoice
