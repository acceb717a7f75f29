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

// What every payment of one bill shares.
struct CashBookBill {
  const CashBookInput& input;
  const BillPostingRequest& request;
  const BillDocumentSet& documents;
  const BillPostingHeader& header;
  bool refund = false;
  std::string date;
  std::string description;
};

// One counted payment, with the keys its rows share.
struct CashBookPayment {
  const BillPaymentRow& payment;
  const ResolvedPaymentMethod& method;
  std::size_t position = 0;
  double amount = 0;
  std::string number;
  std::int64_t cash_book_key = 0;
  std::int64_t detail_key = 0;
  std::int64_t payment_key = 0;
};

// Taken before any row is written, in this order, so a payment's rows can
// point at each other.
Result<void> payment_keys_take(PostingStatementBatch& batch, const CashBookBill& bill, CashBookPayment& entry) {
  auto cash_book_key = ardenoacc_gen_id_batch(batch, "GL_CB", 1);
  if (!cash_book_key) return std::unexpected(cash_book_key.error());
  auto detail_key = ardenoacc_gen_id_batch(batch, "GL_CB", 1);
  if (!detail_key) return std::unexpected(detail_key.error());
  auto payment_key = ardenoacc_gen_id_batch(batch, std::string(bill.documents.payment_table), 1);
  if (!payment_key) return std::unexpected(payment_key.error());
  entry.cash_book_key = *cash_book_key;
  entry.detail_key = *detail_key;
  entry.payment_key = *payment_key;
  return {};
}

AccRow cash_book_row(const CashBookBill& bill, const CashBookPayment& entry, const AccRow& money) {
  AccRow cash_book = {
      {"DOCKEY", AccValue::Int(entry.cash_book_key)},
      {"DOCNO", AccValue::Text(entry.number)},
      {"DOCTYPE", AccValue::Text(std::string(bill.documents.cash_book_document_type))},
      {"DOCDATE", AccValue::Date(bill.date)},
      {"POSTDATE", AccValue::Date(bill.date)},
      {"TAXDATE", AccValue::Date(bill.date)},
  };
  cash_book.insert(cash_book.end(), money.begin(), money.end());
  cash_book.insert(cash_book.end(),
                   {
                       {"AGENT", AccValue::Text(bill.header.agent)},
                       {"AREA", AccValue::Text(std::string(bill.input.area))},
                       {"PRINTCOUNT", AccValue::Int(0)},
                       {"FROMDOCTYPE", AccValue::Text(std::string(bill.documents.payment_document_type))},
                       {"DESCRIPTION", AccValue::Text(bill.description)},
                       {"PAYMENTMETHOD", AccValue::Text(entry.method.code)},
                       {"CURRENCYCODE", AccValue::Text("----")},
                       {"CURRENCYRATE", AccValue::Float(1)},
                       {"DESCRIPTION2", AccValue::Text(std::string(bill.documents.document_description))},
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
  return cash_book;
}

AccRow payment_row(const CashBookBill& bill, const CashBookPayment& entry, const AccRow& money) {
  AccRow row = {
      {"DOCKEY", AccValue::Int(entry.payment_key)}, {"DOCNO", AccValue::Text(entry.number)},
      {"DOCDATE", AccValue::Date(bill.date)},       {"POSTDATE", AccValue::Date(bill.date)},
      {"TAXDATE", AccValue::Date(bill.date)},       {"CODE", AccValue::Text(bill.header.code)},
  };
  row.insert(row.end(), money.begin(), money.end());
  row.insert(row.end(), {
                            {"PAYMENTPROJECT", AccValue::Text(bill.header.project)},
                            {"AGENT", AccValue::Text(bill.header.agent)},
                            {"AREA", AccValue::Text(std::string(bill.input.area))},
                            {"DESCRIPTION", AccValue::Text(bill.description)},
                            {"PAYMENTMETHOD", AccValue::Text(entry.method.code)},
                            {"CURRENCYCODE", AccValue::Text("----")},
                            {"CURRENCYRATE", AccValue::Float(1)},
                            {"UPDATECOUNT", AccValue::Int(1)},
                            {"UNAPPLIEDAMT", AccValue::Float(0)},
                            {"FROMDOCTYPE", AccValue::Text(std::string(bill.documents.document_type))},
                            {"STATUS", AccValue::Int(0)},
                        });
  return row;
}

AccRow cash_book_detail_row(const CashBookBill& bill, const CashBookPayment& entry) {
  return {
      {"DTLKEY", AccValue::Int(entry.detail_key)},
      {"DOCKEY", AccValue::Int(entry.cash_book_key)},
      {"AMOUNT", AccValue::Float(entry.amount)},
      {"LOCALAMOUNT", AccValue::Float(entry.amount)},
      {"SEQ", AccValue::Int(static_cast<std::int64_t>(entry.position))},
      {"TAXAMT", AccValue::Float(0)},
      {"LOCALTAXAMT", AccValue::Float(0)},
      {"TAX", AccValue::Text("")},
      {"TAXINCLUSIVE", AccValue::Bool(false)},
      {"TAXRATE", AccValue::Text("")},
      {"PROJECT", AccValue::Text(bill.header.project)},
      {"AREA", AccValue::Text(std::string(bill.input.area))},
      {"AGENT", AccValue::Text(bill.header.agent)},
      {"CODE", AccValue::Text(std::string(bill.input.control_account))},
      {"CURRENCYCODE", AccValue::Text("----")},
      {"CURRENCYRATE", AccValue::Float(1)},
      {"CURRENCYAMOUNT", AccValue::Float(entry.amount)},
      {"DESCRIPTION", AccValue::Text("Paid by :" + entry.payment.payment_name)},
      {"COMPANYNAME", AccValue::Text(bill.header.companyname)},
  };
}

// What the payment line and the customer line of a payment share.
GlTransLine payment_ledger_line(const CashBookBill& bill, const CashBookPayment& entry) {
  GlTransLine line;
  line.date = bill.date;
  line.project = bill.header.project;
  line.agent = bill.header.agent;
  line.area = std::string(bill.input.area);
  line.ref1 = entry.number;
  line.ref2 = bill.header.docref1;
  line.fromdoctype = bill.refund ? "PV" : "OR";
  line.journal = entry.method.journal;
  line.gltransid = bill.input.second_gltransid;
  return line;
}

// The payment account side: debited by a sale's payment, credited by a refund.
Result<void> payment_line_write(PostingStatementBatch& batch, const ColumnCache& cache, const CashBookBill& bill,
                                const CashBookPayment& entry) {
  GlTransLine line = payment_ledger_line(bill, entry);
  line.code = entry.method.code;
  line.description = bill.header.companyname;
  line.description2 = bill.refund ? "CREDIT NOTE REFUND" : "CASH SALES PAYMENT";
  line.fromkey = entry.cash_book_key;
  line.tabletype = 'M';
  (bill.refund ? line.credit : line.debit) = entry.amount;
  return gl_trans_line_insert(batch, cache, line);
}

// The control account side, the opposite of the payment line.
Result<void> customer_line_write(PostingStatementBatch& batch, const ColumnCache& cache, const CashBookBill& bill,
                                 const CashBookPayment& entry) {
  GlTransLine line = payment_ledger_line(bill, entry);
  line.code = std::string(bill.input.control_account);
  line.description = std::string(bill.documents.document_description);
  line.description2 = std::string(bill.documents.payment_description);
  line.fromkey = entry.detail_key;
  line.tabletype = 'S';
  (bill.refund ? line.debit : line.credit) = entry.amount;
  return gl_trans_line_insert(batch, cache, line);
}

// Settles the bill's receivable, the row of the key the posting drew, with
// the payment.
Result<void> knock_off_write(PostingStatementBatch& batch, const ColumnCache& cache, const CashBookBill& bill,
                             const CashBookPayment& entry) {
  auto knock_off_key = ardenoacc_gen_id_batch(batch, "AR_KNOCKOFF", 1);
  if (!knock_off_key) return std::unexpected(knock_off_key.error());
  const std::int64_t target_key = bill.input.receivable_key;
  // A knock-off against key 0 would leave the payment applied to nothing
  // and the customer's balance wrong; refuse the bill instead.
  if (target_key == 0) {
    return fail(fmt::format("Receivable {} {} was not found for its payment", bill.documents.receivable_table,
                            bill.request.billNo));
  }
  const AccRow knock_off = {
      {"DOCKEY", AccValue::Int(*knock_off_key)},
      {"FROMDOCTYPE", AccValue::Text(std::string(bill.documents.payment_document_type))},
      {"TODOCTYPE", AccValue::Text(std::string(bill.documents.receivable_document_type))},
      {"FROMDOCKEY", AccValue::Int(entry.payment_key)},
      {"TODOCKEY", AccValue::Int(target_key)},
      {"KOAMT", AccValue::Float(entry.amount)},
      {"ACTUALLOCALKOAMT", AccValue::Float(entry.amount)},
      {"LOCALKOAMT", AccValue::Float(entry.amount)},
      {"GAINLOSS", AccValue::Float(0)},
      {"KOTAXDATE", AccValue::Date(bill.date)},
  };
  if (auto done = ardenoacc_insert_batch(batch, cache, "AR_KNOCKOFF", knock_off); !done) return done;
  if (bill.input.knock_off_keys != nullptr) bill.input.knock_off_keys->push_back(*knock_off_key);
  return {};
}

// The rows of one counted payment, in the order the ledger check and the
// generators expect.
Result<void> payment_post(PostingStatementBatch& batch, const ColumnCache& cache, const CashBookBill& bill,
                          CashBookPayment& entry) {
  if (auto keys = payment_keys_take(batch, bill, entry); !keys) return keys;
  const AccRow money = payment_money_columns(entry.method, bill.input.second_gltransid, entry.amount, bill.header);
  if (auto done = ardenoacc_insert_batch(batch, cache, "GL_CB", cash_book_row(bill, entry, money)); !done) return done;
  if (auto done = payment_line_write(batch, cache, bill, entry); !done) return done;
  const std::string payment_table(bill.documents.payment_table);
  if (auto done = ardenoacc_insert_batch(batch, cache, payment_table, payment_row(bill, entry, money)); !done) {
    return done;
  }
  if (auto done = knock_off_write(batch, cache, bill, entry); !done) return done;
  if (auto done = ardenoacc_insert_batch(batch, cache, "GL_CBDTL", cash_book_detail_row(bill, entry)); !done) {
    return done;
  }
  return customer_line_write(batch, cache, bill, entry);
}

}  // namespace

std::string cash_book_number(std::string_view bill_number, std::size_t position) {
  if (position <= 1) return std::string(bill_number);
  return fmt::format("{}-{}", bill_number, position);
}

Result<void> cash_book_post(PostingStatementBatch& batch, const ColumnCache& cache, const CashBookInput& input) {
  const BillPostingRequest& request = *input.request;
  const BillPostingHeader& header = request.sl_cs;
  if (header.cancelled) return {};
  const bool refund = input.documents->document_type == "CN";
  const CashBookBill bill{
      .input = input,
      .request = request,
      .documents = *input.documents,
      .header = header,
      .refund = refund,
      .date = shared::text_first_10(header.docdate),
      .description = refund ? std::string("Refund (VONTREL)") : header.companyname,
  };

  std::size_t position = 0;
  for (const BillPaymentRow& payment : counted_payments(request.payment_received)) {
    ++position;
    if (input.methods.size() < position) return fail("Internal payment preflight mismatch");
    CashBookPayment entry{
        .payment = payment,
        .method = input.methods[position - 1],
        .position = position,
        .amount = cents_money(std::llabs(money_cents(payment.amount))),
        .number = cash_book_number(request.billNo, position),
        .cash_book_key = 0,
        .detail_key = 0,
        .payment_key = 0,
    };
    if (auto posted = payment_post(batch, cache, bill, entry); !posted) return posted;
  }
  return {};
}

}  // namespace vontrel::accounting::bill_posting
