/*
 * Writes one bill as its sales document, receivable, ledger lines, stock movements, payments and
 * loyalty rows, inside a transaction the caller owns. bill_documents_write opens a statement
 * batch, runs bill_documents_steps and finishes the batch; it neither commits nor rolls back, so
 * after a failure the caller must roll back the rows already written. Amounts, date and area are
 * derived once into BillFigures and the shared keys are drawn once into BillKeys, which keeps the
 * rows consistent with each other. A cash sale and a credit note take the same path and differ by
 * the document set in the input. bill_settlement_check is a separate call that
 * bill_documents_write does not make.
 */
#include "accounting/bill_posting/bill_documents_writer.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "accounting/access/sql_literals.hpp"
#include "accounting/bill_posting/bill_lines_writer.hpp"
#include "accounting/bill_posting/cash_book.hpp"
#include "accounting/bill_posting/integer_text.hpp"
#include "accounting/bill_posting/ledger_lines.hpp"
#include "accounting/bill_posting/posting_money.hpp"
#include "accounting/access/statement_batch.hpp"
#include "accounting/bill_posting/statement_runners.hpp"
#include "shared/json_readers.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

// The tables whose column lists a caller loads into the ColumnCache before writing. A table newly
// written through that cache has to be added here, and the array's size with it: a size larger
// than the list would leave empty names at the end.
const std::array<std::string, 20> column_tables = {
    "SL_CS", "SL_CSDTL", "SL_CN",       "SL_CNDTL", "AR_IV", "AR_IVDTL",   "AR_CN",    "AR_CNDTL", "GL_CB",  "GL_CBDTL",
    "AR_PM", "AR_CF",    "AR_KNOCKOFF", "GL_TRANS", "ST_TR", "ST_TR_CALC", "ST_TR_SN", "SL_PT",    "GL_ACC", "TAX",
};

// The values the steps share, derived once.
struct BillFigures {
  // The day part of docdate, used for the document, posting, tax and due dates alike.
  std::string date;
  double amount = 0;  // A
  double paid = 0;    // P
  double credit = 0;  // C, the part left on the customer's account
  std::string area;
  // -10 for a cancelled bill and 0 otherwise, on both the header and the receivable.
  std::int64_t status = 0;
};

// The amounts come from bill_settlement, the same function the settlement check uses, so what was
// checked is what gets written. The customer's own area wins; the bill's area is used when the
// customer has none.
BillFigures bill_figures(const BillDocumentsInput& input) {
  const BillPostingRequest& request = *input.request;
  BillFigures figures;
  figures.date = shared::text_first_10(request.sl_cs.docdate);
  const BillSettlement settlement = bill_settlement(request);
  figures.amount = settlement.amount;
  figures.paid = settlement.paid;
  figures.credit = settlement.credit;
  figures.area = input.customer.area.empty() ? request.sl_cs.area : input.customer.area;
  figures.status = request.sl_cs.cancelled ? -10 : 0;
  return figures;
}

// One payment paid the cash sale: its method goes on the header.
bool single_counted_payment(const BillDocumentsInput& input) {
  // Both counts must be one: a single resolved method and a single row that is not credit term.
  // Two cash rows sharing a method therefore do not qualify. The size check is also what makes
  // front() valid for the caller.
  if (input.request->sl_cs.cancelled || input.payment_methods.size() != 1) return false;
  std::size_t paying_rows = 0;
  for (const BillPaymentRow& payment : input.request->payment_received) {
    if (!payment_is_credit_term(payment)) ++paying_rows;
  }
  return paying_rows == 1;
}

void cash_sale_header_columns(AccRow& row, const BillDocumentsInput& input, const BillFigures& figures);

AccRow header_row(const BillDocumentsInput& input, const BillFigures& figures, std::int64_t header_key) {
  const BillPostingRequest& request = *input.request;
  const BillPostingHeader& header = request.sl_cs;
  // Signs are dropped here and in the figures, so a return is stored with positive amounts and its
  // direction follows from the document type.
  const double taxamt = std::fabs(header.taxamt);
  AccRow row = {
      {"DOCKEY", AccValue::Int(header_key)},
      {"DOCNO", AccValue::Text(request.billNo)},
      {"DOCDATE", AccValue::Date(figures.date)},
      {"POSTDATE", AccValue::Date(figures.date)},
      {"TAXDATE", AccValue::Date(figures.date)},
      {"CODE", AccValue::Text(header.code)},
      {"COMPANYNAME", AccValue::Text(header.companyname)},
      {"SHIPPER", AccValue::Text("----")},
      {"ADDRESS1", AccValue::Text(header.address1)},
      {"ADDRESS2", AccValue::Text(header.address2)},
      {"ADDRESS3", AccValue::Text(header.address3)},
      {"ADDRESS4", AccValue::Text(header.address4)},
      {"POSTCODE", AccValue::Text(header.postcode)},
      {"CITY", AccValue::Text(header.city)},
      {"STATE", AccValue::Text(header.state)},
      {"COUNTRY", AccValue::Text(header.country)},
      {"PHONE1", AccValue::Text(header.phone1)},
      {"MOBILE", AccValue::Text(header.mobile)},
      {"FAX1", AccValue::Text(header.fax1)},
      {"TIN", AccValue::Text(header.tin)},
      {"SALESTAXNO", AccValue::Text(header.salestaxno)},
      {"ATTENTION", AccValue::Text(header.attention)},
      {"IDTYPE", integer_text_value(text_i64_parse(header.idtype))},
      {"IDNO", AccValue::Text(header.idno)},
      {"DOCREF1", AccValue::Text(header.docref1)},
      {"DOCREF2", AccValue::Text(header.docref2)},
      {"DOCREF3", AccValue::Text(header.docref3)},
      {"DOCREF4", AccValue::Text(header.docref4)},
      {"PROJECT", AccValue::Text(header.project)},
      {"AGENT", AccValue::Text(header.agent)},
      {"AREA", AccValue::Text(figures.area)},
      {"CURRENCYCODE", AccValue::Text("----")},
      {"CURRENCYRATE", AccValue::Float(1)},
      {"TERMS", AccValue::Text(input.customer.credit_term)},
      {"DESCRIPTION", AccValue::Text(std::string(input.documents->document_description))},
      {"DOCAMT", AccValue::Float(figures.amount)},
      {"LOCALDOCAMT", AccValue::Float(figures.amount)},
      {"TAXAMT", AccValue::Float(taxamt)},
      {"LOCALTAXAMT", AccValue::Float(taxamt)},
      {"CANCELLED", AccValue::Bool(header.cancelled)},
      {"IRBM_UUID", AccValue::Text(header.irbm_uuid)},
      {"IRBM_LONGID", AccValue::Text(header.irbm_longid)},
      {"IRBM_STATUS", AccValue::Float(header.irbm_status)},
      {"IRBM_INTERNALID", AccValue::Text(header.irbm_internalid)},
      {"DOCNOEX", AccValue::Text(header.docnoex)},
      {"BRANCHNAME", AccValue::Text("BILLING")},
      {"SUBMISSIONTYPE", integer_text_value(text_i64_parse(header.submissiontype))},
      {"STATUS", AccValue::Int(figures.status)},
  };
  // The transfer and payment columns belong to the cash sale's header alone; a credit note's row
  // is complete without them.
  if (input.documents->document_type != "CN") cash_sale_header_columns(row, input, figures);
  return row;
}

// A cash sale's header also carries its transfer flag and the payment that
// paid it, when one did.
void cash_sale_header_columns(AccRow& row, const BillDocumentsInput& input, const BillFigures& figures) {
  const BillPostingRequest& request = *input.request;
  const BillPostingHeader& header = request.sl_cs;
  row.emplace_back("TRANSFERABLE", AccValue::Bool(true));
  row.emplace_back("D_AMOUNT", AccValue::Float(0));
  // There are three outcomes. A cancelled bill gets zeros and blanks, a bill paid by one payment
  // gets that payment, and any other bill leaves the P_ columns out, so that the header does not
  // name one method for a bill paid by several.
  if (header.cancelled) {
    row.emplace_back("P_AMOUNT", AccValue::Float(0));
    row.emplace_back("P_PAIDAMOUNT", AccValue::Float(0));
    row.emplace_back("P_PAYMENTPROJECT", AccValue::Text(""));
    row.emplace_back("P_PAYMENTMETHOD", AccValue::Text(""));
    row.emplace_back("P_BANKCHARGE", AccValue::Null());
    row.emplace_back("P_DOCNO", AccValue::Text(""));
    row.emplace_back("P_CHEQUENUMBER", AccValue::Text(""));
  } else if (single_counted_payment(input)) {
    // The paid part, not the bill amount: a bill of 10 with 6 in cash and 4 on credit term has 6
    // here.
    row.emplace_back("P_AMOUNT", AccValue::Float(figures.paid));
    row.emplace_back("P_PAIDAMOUNT", AccValue::Float(figures.paid));
    row.emplace_back("P_PAYMENTPROJECT", AccValue::Text(header.project));
    row.emplace_back("P_PAYMENTMETHOD", AccValue::Text(input.payment_methods.front().code));
    row.emplace_back("P_BANKCHARGE", AccValue::Float(0));
    row.emplace_back("P_DOCNO", AccValue::Text(request.billNo));
    row.emplace_back("P_CHEQUENUMBER", AccValue::Text(header.p_chequenumber));
  }
}

// Carries the first ledger number, the one the bill's own ledger lines use, which ties the two
// together. The due date is the bill's date whatever the customer's terms say.
AccRow receivable_row(const BillDocumentsInput& input, const BillFigures& figures, std::int64_t receivable_key,
                      std::int64_t first_gltransid) {
  const BillPostingRequest& request = *input.request;
  const BillPostingHeader& header = request.sl_cs;
  // A credit note has no payment recorded against it, so its PAYMENTAMT is 0. For a sale of 914.80
  // with 114.80 on credit, DOCAMT is 914.80 and PAYMENTAMT 800.
  const bool credit_note = input.documents->document_type == "CN";
  return {
      {"DOCKEY", AccValue::Int(receivable_key)},
      {"DOCNO", AccValue::Text(request.billNo)},
      {"DOCDATE", AccValue::Date(figures.date)},
      {"POSTDATE", AccValue::Date(figures.date)},
      {"TAXDATE", AccValue::Date(figures.date)},
      {"CODE", AccValue::Text(header.code)},
      {"DOCNOEX", AccValue::Text("")},
      {"JOURNAL", AccValue::Text("SALES")},
      {"GLTRANSID", AccValue::Int(first_gltransid)},
      {"CURRENCYCODE", AccValue::Text("----")},
      {"CURRENCYRATE", AccValue::Float(1)},
      {"PROJECT", AccValue::Text(header.project)},
      {"DOCAMT", AccValue::Float(figures.amount)},
      {"LOCALDOCAMT", AccValue::Float(figures.amount)},
      {"FROMDOCTYPE", AccValue::Text(std::string(input.documents->document_type))},
      {"AGENT", AccValue::Text(header.agent)},
      {"AREA", AccValue::Text(figures.area)},
      {"DESCRIPTION", AccValue::Text(std::string(input.documents->document_description))},
      {"CANCELLED", AccValue::Bool(header.cancelled)},
      {"PAYMENTAMT", AccValue::Float(credit_note ? 0 : figures.paid)},
      {"TERMS", AccValue::Text(input.customer.credit_term)},
      {"DUEDATE", AccValue::Date(figures.date)},
      {"UNAPPLIEDAMT", AccValue::Float(0)},
      {"DOCTYPE", AccValue::Int(0)},
      {"STATUS", AccValue::Int(figures.status)},
  };
}

// The ledger fields every line of the bill's own group shares.
GlTransLine bill_ledger_base(const BillDocumentsInput& input, const BillFigures& figures,
                             std::int64_t first_gltransid) {
  // Leaves out what differs from line to line: the account, the source key and type, the
  // descriptions and the amounts. Callers set those on the copy they get.
  const BillPostingHeader& header = input.request->sl_cs;
  GlTransLine line;
  line.date = figures.date;
  line.project = header.project;
  line.agent = header.agent;
  line.area = figures.area;
  line.ref1 = input.request->billNo;
  line.ref2 = header.docref1;
  line.journal = "SALES";
  // Lines count as one group by this number, so a line given another one would no longer balance
  // against the rest.
  line.gltransid = first_gltransid;
  return line;
}

// The part of the bill left on the customer's account raises its
// outstanding amount.
bool customer_credit_raised(const BillDocumentsInput& input, const BillFigures& figures) {
  // Asked twice, once to decide whether stock rows must be locked first and once before the update
  // itself. Keeping one condition for both is what keeps the lock order right.
  return input.documents->document_type != "CN" && !input.request->sl_cs.cancelled && figures.credit > 0;
}

// Adds to the stored value within the statement rather than reading it first, so an amount read
// earlier cannot overwrite a newer one. COALESCE makes a customer without an outstanding amount
// start at 0, since NULL plus a number stays NULL.
Result<void> customer_credit_raise(PostingStatementBatch& batch, const BillDocumentsInput& input,
                                   const BillFigures& figures) {
  const BillPostingHeader& header = input.request->sl_cs;
  if (!customer_credit_raised(input, figures)) return {};
  auto raised = ardenoacc_execute_batch(
      batch, fmt::format("UPDATE AR_CUSTOMER SET OUTSTANDING=COALESCE(OUTSTANDING,0)+{} WHERE CODE={}",
                         ardenoacc_sql_literal(AccValue::Float(figures.credit)), sql_quote(header.code)));
  if (!raised) return std::unexpected(raised.error());
  // An UPDATE that matches no row is not an error in SQL, so a missing customer shows only in the
  // row count. An unknown count is treated as 0 and refused as well.
  if (raised->rows_changed.value_or(0) == 0)
    return fail(fmt::format("fail to update ar_customer Outstanding: {}", header.code));
  return {};
}

// The keys the bill's rows share, drawn before any of them is written.
struct BillKeys {
  // The first number is for the receivable and the bill's own ledger lines, the second for the
  // cash book's lines.
  GlTransIdPair gltransids;
  std::int64_t header = 0;
  std::int64_t receivable = 0;
};

// The keys drawn, then the header and the receivable written under them.
Result<BillKeys> bill_headers_write(PostingStatementBatch& batch, const ColumnCache& columns,
                                    const BillDocumentsInput& input, const BillFigures& figures) {
  const BillDocumentSet& documents = *input.documents;
  BillKeys keys;
  // Drawn ahead of the rows because they refer to each other: the receivable stores the ledger
  // number, and the ledger and detail rows written later point back to the header and receivable
  // keys.
  auto gltransids = gl_trans_id_next(batch);
  if (!gltransids) return std::unexpected(gltransids.error());
  keys.gltransids = *gltransids;
  auto header_key = ardenoacc_gen_id_batch(batch, documents.header_table, 1);
  if (!header_key) return std::unexpected(header_key.error());
  keys.header = *header_key;
  auto receivable_key = ardenoacc_gen_id_batch(batch, documents.receivable_table, 1);
  if (!receivable_key) return std::unexpected(receivable_key.error());
  keys.receivable = *receivable_key;
  if (auto done = ardenoacc_insert_batch(batch, columns, documents.header_table,
                                         header_row(input, figures, keys.header));
      !done) {
    return std::unexpected(done.error());
  }
  if (auto done = ardenoacc_insert_batch(batch, columns, documents.receivable_table,
                                         receivable_row(input, figures, keys.receivable, keys.gltransids.first));
      !done) {
    return std::unexpected(done.error());
  }
  // Returned only when both rows are in place, so the later steps can rely on them.
  return keys;
}

// The customer's side of the bill: debited by a sale, credited by a return.
Result<void> debtor_line_write(PostingStatementBatch& batch, const ColumnCache& columns,
                               const BillDocumentsInput& input, const BillFigures& figures, const BillKeys& keys) {
  const bool credit_note = input.documents->document_type == "CN";
  // Goes into the bill's own group, where the sales lines on the other side have to add up to the
  // same amount. A sale of 10 to 300-C0001 gives a debit of 10 on the customer's control account.
  GlTransLine debtor = bill_ledger_base(input, figures, keys.gltransids.first);
  debtor.fromdoctype = credit_note ? "CN" : "IV";
  debtor.description = credit_note ? std::string("Sales Returned posted from Vontrel Mobile")
                                   : std::string(input.documents->document_description);
  debtor.description2 = credit_note ? "CREDIT NOTE" : "CASH SALES";
  // Points to the receivable itself, marked 'M', whereas the balancing line points to one of its
  // detail rows.
  debtor.fromkey = keys.receivable;
  debtor.tabletype = 'M';
  debtor.code = input.control_account;
  (credit_note ? debtor.credit : debtor.debit) = figures.amount;
  return gl_trans_line_insert(batch, columns, debtor);
}

// The line that makes the bill's own group balance, on the last line's
// sales account.
Result<void> balancing_line_write(PostingStatementBatch& batch, const ColumnCache& columns,
                                  const BillDocumentsInput& input, const BillFigures& figures, const BillKeys& keys,
                                  const BillLinesResult& lines) {
  // No amount is set: cash_sale_gl_balance is handed the fields a line would need and settles the
  // amount from the group. It must therefore run after the debtor and sales lines are written.
  GlTransLine balancing = bill_ledger_base(input, figures, keys.gltransids.first);
  balancing.fromdoctype = std::string(input.documents->receivable_document_type);
  balancing.description = input.request->sl_cs.companyname;
  balancing.fromkey = lines.last_receivable_detail_key;
  balancing.code = lines.last_sales_account;
  return cash_sale_gl_balance(batch, columns, balancing);
}

// The member's point rows and the vouchers the bill redeems.
Result<void> bill_loyalty_write(PostingStatementBatch& batch, const ColumnCache& columns,
                                const BillDocumentsInput& input, const BillFigures& figures, double voucher_points,
                                const LoyaltyPostingServices& loyalty) {
  const BillPostingRequest& request = *input.request;
  // Point rows are written when the bill brings its own or when the redemption check returned
  // points. This comes before the test for a cancelled bill, so point rows are handled for those
  // too.
  if (request.sl_pt || voucher_points > 0) {
    const BillLoyaltyInput points{&request, input.documents, figures.date, figures.amount, figures.area};
    if (auto done = bill_point_rows_write(batch, columns, points, voucher_points); !done) return done;
  }
  // A cancelled bill must not use up vouchers.
  if (request.sl_cs.cancelled || request.vouchers.empty()) return {};
  return bill_vouchers_redeem(batch, columns, request, loyalty);
}

// The order of the steps matters: rows are locked first, the receivable exists before payments are
// knocked off against it, and balances are checked last. The first failure returns at once and
// leaves the earlier rows in the transaction for the caller to undo.
Result<void> bill_documents_steps(PostingStatementBatch& batch, const ColumnCache& columns,
                                  SalesAccountCache& sales_accounts, const BillDocumentsInput& input,
                                  const LoyaltyPostingServices& loyalty, BillWrittenKeys& written) {
  const BillPostingRequest& request = *input.request;
  const bool cancelled = request.sl_cs.cancelled;
  const BillFigures figures = bill_figures(input);
  // The customer's row is changed before the stock movements: the items
  // come first (stock_rows_lock.hpp). Without a way to tell whether the
  // redemption locks the member, it is taken to.
  const bool member_locked = !loyalty.redemption_locks_member || loyalty.redemption_locks_member(request);
  // Without stock_rows there is nothing to take early. When neither the member nor the customer's
  // balance is touched, the locking is left to the lines writer, which receives the same object.
  if (input.stock_rows != nullptr && (member_locked || customer_credit_raised(input, figures))) {
    if (auto locked = input.stock_rows->take(batch.transaction()); !locked) return locked;
  }
  // Checked before anything is posted; the points it returns are kept for the loyalty step near
  // the end.
  auto voucher_points = loyalty.point_redemption_check(batch, request);
  if (!voucher_points) return std::unexpected(voucher_points.error());
  // Done before any key is drawn, so a bill on credit for an unknown customer is refused without
  // having inserted a row.
  if (auto done = customer_credit_raise(batch, input, figures); !done) return done;
  auto keys = bill_headers_write(batch, columns, input, figures);
  if (!keys) return std::unexpected(keys.error());
  // Stock and knock-off keys start empty and are filled in below. The cash book writes into
  // written.knock_offs directly, so assigning the whole struct any later would wipe them.
  written = {keys->header, keys->receivable, keys->gltransids.first, {}, {}};
  // A cancelled bill still gets its header and receivable and still goes through the lines and the
  // cash book, but has no debtor line and so nothing to balance it against.
  if (!cancelled) {
    if (auto done = debtor_line_write(batch, columns, input, figures, *keys); !done) return done;
  }
  // Filled by position, so a change to the order of the struct's fields has to be followed here.
  // It takes the first ledger number, which puts the sales lines in the debtor line's group.
  const BillLinesInput lines_input{&request,         input.documents,        keys->header,
                                   keys->receivable, figures.date,           figures.amount,
                                   figures.area,     keys->gltransids.first, input.stock_rows};
  auto lines = bill_lines_write(batch, columns, sales_accounts, lines_input);
  if (!lines) return std::unexpected(lines.error());
  if (!cancelled) {
    if (auto done = balancing_line_write(batch, columns, input, figures, *keys, *lines); !done) return done;
  }
  written.stock_rows = lines->stock_keys;
  // Takes the second ledger number, so payments form a group apart from the sale and each can be
  // balanced by itself.
  const CashBookInput cash_book{&request,         input.documents,         input.control_account, figures.area,
                                keys->receivable, keys->gltransids.second, input.payment_methods, &written.knock_offs};
  if (auto done = cash_book_post(batch, columns, cash_book); !done) return done;
  if (auto done = bill_loyalty_write(batch, columns, input, figures, *voucher_points, loyalty); !done) return done;
  // Covers both ledger numbers and stands last, when the sale and its payments are both posted. A
  // group that does not balance refuses the whole bill.
  return gl_trans_balance_check(batch, request.billNo, keys->gltransids);
}

}  // namespace

// Views the array above, which lives as long as the program, so the span may be kept.
std::span<const std::string> bill_documents_column_tables() { return column_tables; }

// Splits the payments into paid and credit term, adding them up by absolute value: a row of -5
// counts as 5. Rounding is done once on each total and not row by row, so rounding differences do
// not pile up.
BillSettlement bill_settlement(const BillPostingRequest& request) {
  double paid = 0;
  double credit = 0;
  for (const BillPaymentRow& payment : request.payment_received) {
    (payment_is_credit_term(payment) ? credit : paid) += std::fabs(payment.amount);
  }
  return {money_round(std::fabs(request.sl_cs.docamt)), money_round(paid), money_round(credit)};
}

// Compares whole cents, because sums of doubles such as 800 + 114.8 need not equal 914.8 exactly,
// while 80000 + 11480 = 91480 does. Unlike the bill lines there is no tolerance: 9.99 paid on a
// bill of 10 is refused.
Result<void> bill_settlement_check(const BillPostingRequest& request) {
  const BillSettlement settlement = bill_settlement(request);
  const std::int64_t settled_cents = money_cents(settlement.paid) + money_cents(settlement.credit);
  if (settled_cents == money_cents(settlement.amount)) return {};
  return fail(fmt::format(
      "Payments and credit term of bill {} add up to {:.2f} but the bill amount is {:.2f}. Correct the payments "
      "and post the bill again.",
      request.billNo, cents_money(settled_cents), settlement.amount));
}

// Success means the statements went through, not that they are committed. keys may be null; when
// given, it is set on success alone and keeps its old content after a failure.
Result<void> bill_documents_write(Transaction& transaction, const ColumnCache& columns,
                                  SalesAccountCache& sales_accounts, const BillDocumentsInput& input,
                                  const LoyaltyPostingServices& loyalty, BillWrittenKeys* keys) {
  // The request chooses whether statements are grouped in EXECUTE BLOCK or sent one at a time; the
  // steps are the same for both.
  PostingStatementBatch batch(transaction, input.request->useExecuteBlock);
  BillWrittenKeys written;
  if (auto done = bill_documents_steps(batch, columns, sales_accounts, input, loyalty, written); !done) return done;
  // Finishing can fail like any other step, so its result is checked before the keys are handed
  // out.
  if (auto finished = batch.finish(); !finished) return finished;
  if (keys != nullptr) *keys = written;
  return {};
}

}  // namespace vontrel::accounting::bill_posting
