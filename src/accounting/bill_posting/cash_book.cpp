#include "accounting/bill_posting/cash_book.hpp"

#include <fmt/format.h>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/ledger_lines.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// The columns a cash book and a payment document share, in their order.
AccRow payment_money_columns(const ResolvedPaymentMethod& method, std::int64_t gltransid, double amount,
                             const BillPostingHeader& header) {
  return {
      {"JOURNAL", AccValue::Text(method.journal)},
      {"GLTRANSID", AccValue::Int(gltransid)},
      {"CANCELLED", AccValue::Bool(false)},
      {"DOCAMT", AccValue::Float(amount)},
      {"LOCALDOCAMT", AccValue::Float(amount)},
      {"BANKCHARGE", AccValue::Float(0)},
      {"CHEQUENUMBER", AccValue::Text(header.p_chequenumber)},
      {"PROJECT", AccValue::Text(header.project)},
  };
}

}  // namespace

std::string cash_book_number(std::string_view bill_number, std::size_t position) {
  if (position <= 1) return std::string(bill_number);
  return fmt::format("{}-{}", bill_number, position);
}

Result<void> cash_book_post(PostingStatementBatch& batch, const ColumnCache& cache, const CashBookInput& input) {
  const BillPostingRequest& request = *input.request;
  const BillDocumentSet& documents = *input.documents;
  const BillPostingHeader& header = request.sl_cs;
  if (header.cancelled) return {};
  const bool refund = documents.document_type == "CN";
  const std::string date = shared::text_first_10(header.docdate);
  const std::string description = refund ? std::string("Refund (VONTREL)") : header.companyname;
  const std::string payment_table(documents.payment_table);

  std::size_t position = 0;
  for (const BillPaymentRow& payment : counted_payments(request.payment_received)) {
    ++position;
    if (input.methods.size() < position) return fail("Internal payment preflight mismatch");
    const ResolvedPaymentMethod& method = input.methods[position - 1];
    const double amount = cents_money(std::llabs(money_cents(payment.amount)));
    const std::string number = cash_book_number(request.billNo, position);

    auto cash_book_key = ardenoacc_gen_id_batch(batch, "GL_CB", 1);
    if (!cash_book_key) return std::unexpected(cash_book_key.error());
    auto detail_key = ardenoacc_gen_id_batch(batch, "GL_CB", 1);
    if (!detail_key) return std::unexpected(detail_key.error());
    auto payment_key = ardenoacc_gen_id_batch(batch, payment_table, 1);
    if (!payment_key) return std::unexpected(payment_key.error());

    const AccRow money = payment_money_columns(method, input.second_gltransid, amount, header);
    AccRow cash_book = {
        {"DOCKEY", AccValue::Int(*cash_book_key)},
        {"DOCNO", AccValue::Text(number)},
        {"DOCTYPE", AccValue::Text(std::string(documents.cash_book_document_type))},
        {"DOCDATE", AccValue::Date(date)},
        {"POSTDATE", AccValue::Date(date)},
        {"TAXDATE", AccValue::Date(date)},
    };
    cash_book.insert(cash_book.end(), money.begin(), money.end());
    cash_book.insert(cash_book.end(), {
        {"AGENT", AccValue::Text(header.agent)},
        {"AREA", AccValue::Text(std::string(input.area))},
        {"PRINTCOUNT", AccValue::Int(0)},
        {"FROMDOCTYPE", AccValue::Text(std::string(documents.payment_document_type))},
        {"DESCRIPTION", AccValue::Text(description)},
        {"PAYMENTMETHOD", AccValue::Text(method.code)},
        {"CURRENCYCODE", AccValue::Text("----")},
        {"CURRENCYRATE", AccValue::Float(1)},
        {"DESCRIPTION2", AccValue::Text(std::string(documents.document_description))},
        {"TIN", AccValue::Text("")},
        {"IDTYPE", AccValue::Int(0)},
        {"IDNO", AccValue::Text("")},
        {"TOURISMNO", AccValue::Text("")},
        {"SIC", AccValue::Text("")},
        {"SUBMISSIONTYPE", AccValue::Int(0)},
        {"IRBM_INTERNALID", AccValue::Text("")},
        {"IRBM_UUID", AccValue::Text("")},
        {"IRBM_LONGID", AccValue::Text("")},
        {"STATUS", AccValue::Int(0)},
    });
    if (auto done = ardenoacc_insert_batch(batch, cache, "GL_CB", cash_book); !done) return done;

    GlTransLine line;
    line.date = date;
    line.project = header.project;
    line.agent = header.agent;
    line.area = std::string(input.area);
    line.ref1 = number;
    line.ref2 = header.docref1;
    line.fromdoctype = refund ? "PV" : "OR";
    line.journal = method.journal;
    line.gltransid = input.second_gltransid;

    GlTransLine payment_line = line;
    payment_line.code = method.code;
    payment_line.description = header.companyname;
    payment_line.description2 = refund ? "CREDIT NOTE REFUND" : "CASH SALES PAYMENT";
    payment_line.fromkey = *cash_book_key;
    payment_line.tabletype = "M";
    (refund ? payment_line.credit : payment_line.debit) = amount;
    if (auto done = gl_trans_line_insert(batch, cache, payment_line); !done) return done;

    AccRow payment_row = {
        {"DOCKEY", AccValue::Int(*payment_key)},
        {"DOCNO", AccValue::Text(number)},
        {"DOCDATE", AccValue::Date(date)},
        {"POSTDATE", AccValue::Date(date)},
        {"TAXDATE", AccValue::Date(date)},
        {"CODE", AccValue::Text(header.code)},
    };
    payment_row.insert(payment_row.end(), money.begin(), money.end());
    payment_row.insert(payment_row.end(), {
        {"PAYMENTPROJECT", AccValue::Text(header.project)},
        {"AGENT", AccValue::Text(header.agent)},
        {"AREA", AccValue::Text(std::string(input.area))},
        {"DESCRIPTION", AccValue::Text(description)},
        {"PAYMENTMETHOD", AccValue::Text(method.code)},
        {"CURRENCYCODE", AccValue::Text("----")},
        {"CURRENCYRATE", AccValue::Float(1)},
        {"UPDATECOUNT", AccValue::Int(1)},
        {"UNAPPLIEDAMT", AccValue::Float(0)},
        {"FROMDOCTYPE", AccValue::Text(std::string(documents.document_type))},
        {"STATUS", AccValue::Int(0)},
    });
    if (auto done = ardenoacc_insert_batch(batch, cache, payment_table, payment_row); !done) return done;

    auto knock_off_key = ardenoacc_gen_id_batch(batch, "AR_KNOCKOFF", 1);
    if (!knock_off_key) return std::unexpected(knock_off_key.error());
    auto target_key = ardenoacc_query_batch(batch, fmt::format("SELECT FIRST 1 DOCKEY FROM {} WHERE DOCNO={}",
                                                               documents.receivable_table, sql_quote(request.billNo)));
    if (!target_key) return std::unexpected(target_key.error());
    // A knock-off against key 0 would leave the payment applied to nothing
    // and the customer's balance wrong; refuse the bill instead.
    if (*target_key == 0) {
      return fail(fmt::format("Receivable {} {} was not found for its payment", documents.receivable_table,
                              request.billNo));
    }
    const AccRow knock_off = {
        {"DOCKEY", AccValue::Int(*knock_off_key)},
        {"FROMDOCTYPE", AccValue::Text(std::string(documents.payment_document_type))},
        {"TODOCTYPE", AccValue::Text(std::string(documents.receivable_document_type))},
        {"FROMDOCKEY", AccValue::Int(*payment_key)},
        {"TODOCKEY", AccValue::Int(*target_key)},
        {"KOAMT", AccValue::Float(amount)},
        {"ACTUALLOCALKOAMT", AccValue::Float(amount)},
        {"LOCALKOAMT", AccValue::Float(amount)},
        {"GAINLOSS", AccValue::Float(0)},
        {"KOTAXDATE", AccValue::Date(date)},
    };
    if (auto done = ardenoacc_insert_batch(batch, cache, "AR_KNOCKOFF", knock_off); !done) return done;

    const AccRow detail = {
        {"DTLKEY", AccValue::Int(*detail_key)},
        {"DOCKEY", AccValue::Int(*cash_book_key)},
        {"AMOUNT", AccValue::Float(amount)},
        {"LOCALAMOUNT", AccValue::Float(amount)},
        {"SEQ", AccValue::Int(static_cast<std::int64_t>(position))},
        {"TAXAMT", AccValue::Float(0)},
        {"LOCALTAXAMT", AccValue::Float(0)},
        {"TAX", AccValue::Text("")},
        {"TAXINCLUSIVE", AccValue::Bool(false)},
        {"TAXRATE", AccValue::Text("")},
        {"PROJECT", AccValue::Text(header.project)},
        {"AREA", AccValue::Text(std::string(input.area))},
        {"AGENT", AccValue::Text(header.agent)},
        {"CODE", AccValue::Text(std::string(input.control_account))},
        {"CURRENCYCODE", AccValue::Text("----")},
        {"CURRENCYRATE", AccValue::Float(1)},
        {"CURRENCYAMOUNT", AccValue::Float(amount)},
        {"DESCRIPTION", AccValue::Text("Paid by :" + payment.payment_name)},
        {"COMPANYNAME", AccValue::Text(header.companyname)},
    };
    if (auto done = ardenoacc_insert_batch(batch, cache, "GL_CBDTL", detail); !done) return done;

    GlTransLine customer_line = line;
    customer_line.code = std::string(input.control_account);
    customer_line.description = std::string(documents.document_description);
    customer_line.description2 = std::string(documents.payment_description);
    customer_line.fromkey = *detail_key;
    customer_line.tabletype = "S";
    (refund ? customer_line.debit : customer_line.credit) = amount;
    if (auto done = gl_trans_line_insert(batch, cache, customer_line); !done) return done;
  }
  return {};
}

}  // namespace vontrel::accounting::bill_posting
