#include "accounting/bill_posting/cloud_document.hpp"

#include <fmt/format.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/number_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

constexpr double cloud_zero_tolerance = 0.004;

double absolute_or_zero(double value) { return std::isfinite(value) ? std::fabs(value) : 0.0; }

std::string first_50(const std::string& text) { return std::string(shared::utf8_prefix(text, 50)); }

bool cash_sale_single_payment(const BillPostingRequest& request, bool is_sales_return,
                              const std::vector<BillPaymentRow>& counted) {
  return !is_sales_return && !request.sl_cs.cancelled && counted.size() == 1;
}

}  // namespace

std::string cloud_number_text(double value, int decimals) {
  if (!std::isfinite(value) || value == 0.0) value = 0.0;
  return fmt::format("{:.{}f}", value, decimals);
}

std::vector<BillPaymentRow> bill_cloud_payment_rows(const BillPostingRequest& request) {
  return payment_rows_postable(payment_rows_skip_credit_term(request.payment_received));
}

const std::string& cloud_payment_method(const BillPaymentRow& row) {
  return row.account_code.empty() ? row.payment_name : row.account_code;
}

double bill_cloud_document_amount(const BillPostingRequest& request) {
  const double header = std::fabs(request.sl_cs.docamt);
  if (header > cloud_zero_tolerance) return absolute_or_zero(header);
  double lines = 0;
  for (const BillLineRow& line : request.sl_csdtl) lines += line.amount;
  return absolute_or_zero(lines);
}

namespace {

// The document's number, its dates and the customer it is made out to.
void party_fields_add(Json& doc, const BillPostingHeader& h, const std::string& bill_number) {
  doc["dockey"] = 0;
  doc["docno"] = bill_number;
  doc["docnoex"] = h.docnoex;
  doc["docdate"] = h.docdate;
  doc["postdate"] = h.docdate;
  doc["taxdate"] = h.docdate;
  doc["code"] = h.code;
  doc["companyname"] = h.companyname;
  doc["address1"] = h.address1;
  doc["address2"] = h.address2;
  doc["address3"] = h.address3;
  doc["address4"] = h.address4;
  doc["postcode"] = h.postcode;
  doc["city"] = h.city;
  doc["state"] = h.state;
  doc["country"] = h.country.empty() ? std::string("MY") : h.country;
  doc["phone1"] = h.phone1;
  doc["mobile"] = h.mobile;
  doc["fax1"] = h.fax1;
  doc["attention"] = h.attention;
  doc["area"] = h.area;
  doc["agent"] = h.agent;
  doc["project"] = h.project;
}

// The terms, the currency, the description and the document amount.
void terms_and_amount_add(Json& doc, const BillPostingHeader& h, bool is_sales_return, const std::string& amount) {
  doc["terms"] = "C.O.D.";
  doc["currencycode"] = "----";
  doc["currencyrate"] = "1.00";
  doc["description"] = is_sales_return ? "Sales Return posted from Vontrel" : "Cash Sales posted from Vontrel";
  doc["cancelled"] = h.cancelled;
  doc["docamt"] = amount;
  doc["localdocamt"] = amount;
  doc["d_amount"] = "0.00";
}

// The one payment a cash sale carries inside it; empty and "0.00" otherwise.
void single_payment_add(Json& doc, const BillPostingHeader& h, const std::string& bill_number,
                        const std::vector<BillPaymentRow>& counted, bool single) {
  const std::string paid = single ? cloud_number_text(absolute_or_zero(counted.front().amount), 2) : "0.00";
  doc["p_docno"] = single ? bill_number : std::string();
  doc["p_paymentmethod"] = single ? cloud_payment_method(counted.front()) : std::string();
  doc["p_chequenumber"] = h.p_chequenumber;
  doc["p_paymentproject"] = h.project;
  doc["p_amount"] = paid;
  doc["p_paidamount"] = paid;
}

// The bank charge, the references, the branch and the tax identity.
void references_and_identity_add(Json& doc, const BillPostingHeader& h) {
  doc["p_bankcharge"] = "0.00";
  doc["p_bankchargeaccount"] = "";
  doc["docref1"] = first_50(h.docref1);
  doc["docref2"] = first_50(h.docref2);
  doc["docref3"] = first_50(h.docref3);
  doc["docref4"] = h.docref4;
  doc["branchname"] = "BILLING";
  doc["tin"] = h.tin;
  doc["idtype"] = code_text_value(h.idtype);
  doc["idno"] = h.idno;
  doc["tourismno"] = "";
  doc["salestaxno"] = h.salestaxno;
  doc["submissiontype"] = code_text_value(h.submissiontype);
  doc["transferable"] = true;
}

}  // namespace

Json bill_cloud_payload_build(const BillPostingRequest& request, bool is_sales_return) {
  const BillPostingHeader& h = request.sl_cs;
  const std::string bill_number = request.billNo;
  const std::vector<BillPaymentRow> counted = bill_cloud_payment_rows(request);
  const bool single = cash_sale_single_payment(request, is_sales_return, counted);
  const std::string amount = cloud_number_text(bill_cloud_document_amount(request), 2);

  Json doc = Json::object();
  party_fields_add(doc, h, bill_number);
  terms_and_amount_add(doc, h, is_sales_return, amount);
  single_payment_add(doc, h, bill_number, counted, single);
  cancelled_flags_normalise(doc);
  references_and_identity_add(doc, h);
  doc["sdsdocdetail"] = bill_cloud_detail_rows(request, is_sales_return);
  return doc;
}

void cancelled_flags_normalise(Json& value) {
  if (value.is_array()) {
    for (Json& element : value) cancelled_flags_normalise(element);
    return;
  }
  if (!value.is_object()) return;
  std::vector<std::string> keys;
  for (const auto& member : value.items()) keys.push_back(member.key());
  for (const std::string& key : keys) {
    Json& member = value[key];
    if (shared::eq_ignore_ascii_case(key, "cancelled")) {
      member = shared::json_truthy(member, shared::TruthyWords::common);
    } else {
      cancelled_flags_normalise(member);
    }
  }
}

Json code_text_value(const std::string& text) {
  const std::string_view trimmed = shared::trim(text);
  if (trimmed.empty()) return 0;
  if (auto number = shared::parse_i64_text(trimmed)) return *number;
  return std::string(trimmed);
}

}  // namespace vontrel::accounting::bill_posting
