/*
 * Posts the payment or refund documents that belong to a bill's sale document. The kind, chosen by
 * the sign of the bill's amount, supplies the path, the texts and the index name, so one routine
 * serves both. Each payment row becomes one document that is knocked off against the bill's
 * number, and the rows are posted in order until one fails.
 */
#include "accounting/cloud_api/payment_documents.hpp"

#include <fmt/format.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "accounting/bill_posting/cloud_document.hpp"
#include "accounting/cloud_api/cloud_answer.hpp"
#include "shared/text_tests.hpp"

namespace vontrel::accounting::cloud_api {

using bill_posting::BillPaymentRow;
using bill_posting::BillPostingRequest;

// A docamt of -12.50 gives the credit note, 0.0 and 12.50 the cash sale. The reference is to a
// constant of the program, so it stays valid after the bill is gone.
const CloudDocumentKind& cloud_document_kind(const BillPostingRequest& bill) {
  return bill.sl_cs.docamt < 0.0 ? cloud_sales_credit_note : cloud_cash_sale;
}

Json ardeno_api_payment_docs(const BillPostingRequest& bill, const BillPaymentRow& row,
                             const std::string& document_number, const CloudDocumentKind& kind) {
  // Amounts are sent without a sign, because the kind already says whether money came in or went
  // out: a refund row of -12.5 goes out as 12.5. Infinity and NaN become 0.
  const double magnitude = std::isfinite(row.amount) ? std::fabs(row.amount) : 0.0;
  const std::string amount = bill_posting::cloud_number_text(magnitude, 2);
  Json doc = Json::object();
  doc["dockey"] = 0;
  doc["docno"] = document_number;
  doc["code"] = bill.sl_cs.code;
  doc["docdate"] = bill.sl_cs.docdate;
  doc["postdate"] = bill.sl_cs.docdate;
  doc["taxdate"] = bill.sl_cs.docdate;
  doc["description"] = kind.payment_description;
  doc["paymentmethod"] = bill_posting::cloud_payment_method(row);
  doc["chequenumber"] = bill.sl_cs.p_chequenumber;
  doc["docamt"] = amount;
  doc["bankcharge"] = "0.00";
  // Ties the payment to the sale document through the bill's number, for the same amount as the
  // payment itself; `doctype` must therefore match the kind that the bill was posted as.
  Json knockoff = Json::object();
  knockoff["doctype"] = kind.knockoff_doctype;
  knockoff["docno"] = bill.billNo;
  knockoff["koamt"] = amount;
  knockoff["knockoff"] = true;
  doc["sdsknockoff"] = Json::array({std::move(knockoff)});
  return doc;
}

Result<void> ardeno_api_payment_docs_post(const ArdenoApi& api, const BillPostingRequest& bill,
                                          const CloudDocumentKind& kind, const ArdenoApiCredentials& credentials) {
  if (bill.sl_cs.cancelled) return {};
  // The same count as the sale document's: a payment it carries inside, or
  // one it leaves out as empty, never gets a document here as well.
  const std::vector<BillPaymentRow> rows = bill_posting::bill_cloud_payment_rows(bill);
  const std::size_t n = rows.size();
  // A single payment of a cash sale travels inside the sale document. A credit note's single
  // refund does not, so it is posted here.
  if (n == 0 || (n == 1 && !kind.sales_return)) return {};
  for (std::size_t i = 0; i < n; ++i) {
    const BillPaymentRow& row = rows[i];
    // Bill "B7" with one row uses "B7"; with three rows it uses "B7-1", "B7-2" and "B7-3". The
    // numbers depend only on the row count and order, so a repeated run arrives at the same ones.
    const std::string number = n == 1 ? bill.billNo : fmt::format("{}-{}", bill.billNo, i + 1);
    const Json body = ardeno_api_payment_docs(bill, row, number, kind);
    auto answer = api.post(kind.payment_path, body, credentials);
    // Stops at the first failure; documents posted for earlier rows stay in place.
    if (!answer) return fail(answer.error().message);
    auto refusal = ardeno_api_answer_refusal(answer->root().to_json(), kind.payment_path);
    if (!refusal) continue;
    // A refusal under the payment number's unique index means that this number is already there,
    // so the row counts as posted and the next one follows. This lets a run that stopped halfway
    // be repeated.
    if (shared::unique_value_insert(*refusal, kind.payment_number_index)) continue;
    return fail(fmt::format("{} Payment method code: {} Payment name: {} Payment doc no: {}", *refusal,
                            bill_posting::cloud_payment_method(row), row.payment_name, number));
  }
  return {};
}

}  // namespace vontrel::accounting::cloud_api
