#include "einvoice/ubl/ubl_invoice.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "codes/country_codes.hpp"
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
  buyer.country = xml_escape(country_code_alpha3(json_text_field(bill, "country")));
  buyer.name = escaped_or(bill, "companyname", "Walk-in Customer");
  std::string phone = telephone_digits(json_text_field(bill, "phone1"));
  if (phone.empty()) phone = telephone_digits(json_text_field(bill, "mobile"));
  buyer.telephone = xml_escape(shared::field_text_or_default(phone, "NA000000"));
  return buyer;
}

void append_line(std::string& out, const Json& row, int number, std::string_view currency) {
  double qty = json_number_field(row, "qty");
  if (qty == 0) qty = 1;
  double unit_price = json_number_field(row, "unitprice");
  double amount = json_number_field(row, "amount");
  double tax = json_number_field(row, "taxamt");
  double rate = json_number_field(row, "taxrate");
  double net = amount - tax;

  out += "  <cac:InvoiceLine>\n    <cbc:ID>";
  out += std::to_string(number);
  out += "</cbc:ID>\n    <cbc:InvoicedQuantity unitCode=\"C62\">";
  append_ubl_amount(out, std::fabs(qty));
  out += "</cbc:InvoicedQuantity>\n";
  append_amount_line(out, "    ", "cbc:LineExtensionAmount", currency, std::fabs(net));
  out += "    ";
  if (!json_text_field(row, "disc").empty()) {
    double discount = qty * unit_price - net;
    if (discount < smallest_discount) discount = 0;
    if (discount > 0) {
      out += "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
             "<cbc:AllowanceChargeReason>Discount</cbc:AllowanceChargeReason>";
      append_amount_element(out, "cbc:Amount", currency, discount);
      out += "</cac:AllowanceCharge>";
    }
  }
  out += "\n    <cac:TaxTotal>\n";
  append_amount_line(out, "      ", "cbc:TaxAmount", currency, std::fabs(tax));
  out += "      <cac:TaxSubtotal>\n";
  append_amount_line(out, "        ", "cbc:TaxableAmount", currency, std::fabs(net));
  append_amount_line(out, "        ", "cbc:TaxAmount", currency, std::fabs(tax));
  out += "        <cac:TaxCategory>\n          <cbc:ID>";
  out += tax_category_code(rate);
  out += "</cbc:ID>\n          <cbc:Percent>";
  append_ubl_amount(out, rate);
  out += "</cbc:Percent>\n          ";
  out += ubl_tax_scheme;
  out += "\n        </cac:TaxCategory>\n      </cac:TaxSubtotal>\n    </cac:TaxTotal>\n"
         "    <cac:Item>\n      <cbc:Description>";
  std::string description = json_text_field(row, "description");
  append_xml_escaped(out, description.empty() ? json_text_field(row, "itemcode") : description);
  out += "</cbc:Description>\n      <cac:CommodityClassification>\n"
         "        <cbc:ItemClassificationCode listID=\"CLASS\">";
  out += escaped_or(row, "irbm_classification", "022");
  out += "</cbc:ItemClassificationCode>\n      </cac:CommodityClassification>\n    </cac:Item>\n    <cac:Price>\n";
  append_amount_line(out, "      ", "cbc:PriceAmount", currency, std::fabs(unit_price));
  out += "    </cac:Price>\n    <cac:ItemPriceExtension>\n";
  append_amount_line(out, "      ", "cbc:Amount", currency, std::fabs(net));
  out += "    </cac:ItemPriceExtension>\n  </cac:InvoiceLine>\n";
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
  std::vector<const Json*> lines;
  lines.reserve(details.size());
  for (const Json& row : details) {
    if (!is_excluded_item_code(json_text_field(row, "itemcode"))) lines.push_back(&row);
  }
  double total_tax = 0;
  for (const Json* row : lines) total_tax += json_number_field(*row, "taxamt");
  double docamt = json_number_field(bill, "docamt");
  double net = std::fabs(docamt - total_tax);
  double rounding = json_number_field(bill, "usc_rounding");
  bool credit_note = docamt < 0;

  std::string out;
  out.reserve(6000 + lines.size() * 1600);
  std::string id = xml_escape(json_text_field(bill, "docno"));
  append_document_head(out, {id, issued, credit_note ? "02" : "01", currency, issued.date, issued.date});
  if (credit_note) {
    out += "  <cac:BillingReference>\n    <cac:InvoiceDocumentReference>\n      <cbc:ID>";
    out += escaped_or(bill, "docref1", "NA");
    out += "</cbc:ID>\n      <cbc:UUID>NA</cbc:UUID>\n    </cac:InvoiceDocumentReference>\n"
           "  </cac:BillingReference>\n";
  }
  append_party(out, "cac:AccountingSupplierParty", supplier_party(company));
  append_party(out, "cac:AccountingCustomerParty", buyer_of(bill));
  out += "  <cac:PaymentMeans>\n    <cbc:PaymentMeansCode>";
  out += payment_means_code(payments);
  out += "</cbc:PaymentMeansCode>\n  </cac:PaymentMeans>\n  <cac:TaxTotal>\n";
  append_amount_line(out, "    ", "cbc:TaxAmount", currency, std::fabs(total_tax));
  out += "    <cac:TaxSubtotal>\n";
  append_amount_line(out, "      ", "cbc:TaxableAmount", currency, net);
  append_amount_line(out, "      ", "cbc:TaxAmount", currency, std::fabs(total_tax));
  out += "      <cac:TaxCategory>\n        <cbc:ID>01</cbc:ID>\n        ";
  out += ubl_tax_scheme;
  out += "\n      </cac:TaxCategory>\n    </cac:TaxSubtotal>\n  </cac:TaxTotal>\n  <cac:LegalMonetaryTotal>\n";
  append_amount_line(out, "    ", "cbc:LineExtensionAmount", currency, net);
  append_amount_line(out, "    ", "cbc:TaxExclusiveAmount", currency, net);
  append_amount_line(out, "    ", "cbc:TaxInclusiveAmount", currency, std::fabs(docamt));
  if (rounding != 0) {
    append_amount_line(out, "    ", "cbc:AllowanceTotalAmount", currency, std::fabs(rounding));
  } else {
    out += "    \n";
  }
  append_amount_line(out, "    ", "cbc:PayableRoundingAmount", currency, rounding);
  append_amount_line(out, "    ", "cbc:PayableAmount", currency, std::fabs(docamt));
  out += "  </cac:LegalMonetaryTotal>\n\n";
  int number = 0;
  for (const Json* row : lines) append_line(out, *row, ++number, currency);
  out += "</Invoice>";
  return out;
}

}  // namespace vontrel::einvoice
