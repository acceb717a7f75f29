/*
 * Books card terminal approvals as payments of a saved bill, using each approval once. The command
 * entry parses its arguments and hands the work to a database run, which borrows the shared
 * connection and opens one transaction for the whole list. For each payment it first claims the
 * matching row in cimb_terminal_log, then inserts a payment_received row carrying the reference
 * that the claim returned. If any claim or insert fails, the claims and inserts before it are
 * rolled back too.
 */
#include "localdb/cimb_payments.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "records/record_io.hpp"

namespace vontrel::localdb {

namespace {

// The claim itself is the guard against double use: it changes only an
// unclaimed row and returns a value only when it did.
constexpr const char* cimb_claim_sql =
    "UPDATE cimb_terminal_log SET savedDocNo = ?1 "
    "WHERE id = ?2 AND docNo = ?3 AND amountCents = ?4 AND LOWER(terminalName) = LOWER(TRIM(?5)) "
    "AND statusCode = '00' AND savedDocNo IS NULL "
    "RETURNING COALESCE(NULLIF(refNo, ''), id)";

// The numbers ?1 to ?9 must stay in step with the bindings in cimb_insert_payment; tender is a
// fixed 0 and takes no parameter.
constexpr const char* cimb_payment_insert_sql =
    "INSERT INTO payment_received (docNo, amount, tender, sl_cs_dockey, payment_id, payment_name, account_code, "
    "account_name, payment_type, usc_transid) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The approval's reference (refNo, else the request id), or the failure.
Result<std::string> cimb_claim_approval(Statement& claim, const std::string& doc_no,
                                        const records::ReceiptPayment& payment) {
  // The same prepared statement serves every payment, so it is reset before new values are bound.
  claim.reset();
  if (auto b = claim.bind_text(1, doc_no); !b) return std::unexpected(b.error());
  if (auto b = claim.bind_text(2, payment.requestId); !b) return std::unexpected(b.error());
  // The log row is looked up by the draft number, while doc_no, bound as ?1, is the number written
  // into savedDocNo.
  if (auto b = claim.bind_text(3, payment.draftDocNo); !b) return std::unexpected(b.error());
  if (auto b = claim.bind_int64(4, payment.amountCents); !b) return std::unexpected(b.error());
  if (auto b = claim.bind_text(5, payment.paymentType); !b) return std::unexpected(b.error());
  auto row = claim.step();
  if (!row) return std::unexpected(row.error());
  // No row means that at least one condition failed: an unknown request id, a different draft
  // number, amount or terminal, a status other than '00', or an approval already claimed. All of
  // them give the same message.
  if (!*row) return fail(fmt::format(fmt::runtime(cimb_approval_unusable_text), payment.requestId));
  // Copied into a string before the statement is run on, since SQLite's column text does not
  // outlive the current row.
  std::string reference = claim.column_text(0);
  if (auto done = claim.run(); !done) return std::unexpected(done.error());
  return reference;
}

Result<void> cimb_insert_payment(Statement& insert, const std::string& doc_no, std::int64_t dockey,
                                 const records::ReceiptPayment& payment, const std::string& reference) {
  insert.reset();
  // Cents become a decimal amount only here, so 1050 is stored as 10.5; the claim above compares
  // whole cents and is not exposed to rounding.
  const double amount = static_cast<double>(payment.amountCents) / 100.0;
  if (auto b = insert.bind_text(1, doc_no); !b) return b;
  if (auto b = insert.bind_double(2, amount); !b) return b;
  if (auto b = insert.bind_int64(3, dockey); !b) return b;
  if (auto b = insert.bind_text(4, payment.paymentId); !b) return b;
  if (auto b = insert.bind_text(5, payment.paymentName); !b) return b;
  if (auto b = insert.bind_text(6, payment.accountCode); !b) return b;
  if (auto b = insert.bind_text(7, payment.accountName); !b) return b;
  if (auto b = insert.bind_text(8, payment.paymentType); !b) return b;
  if (auto b = insert.bind_text(9, reference); !b) return b;
  return insert.run();
}

// Both statements are prepared once and reused for the whole list. The claim comes before the
// insert because it supplies the reference and proves that the approval is still free. If two
// payments in the list name the same request id, the second finds savedDocNo already set and
// fails, which undoes the first as well.
Result<void> cimb_apply_in_transaction(Connection& db, const std::string& doc_no, std::int64_t dockey,
                                       const std::vector<records::ReceiptPayment>& payments) {
  auto claim = db.prepare(cimb_claim_sql);
  if (!claim) return std::unexpected(claim.error());
  auto insert = db.prepare(cimb_payment_insert_sql);
  if (!insert) return std::unexpected(insert.error());
  for (const auto& payment : payments) {
    auto reference = cimb_claim_approval(*claim, doc_no, payment);
    if (!reference) return std::unexpected(reference.error());
    if (auto inserted = cimb_insert_payment(*insert, doc_no, dockey, payment, *reference); !inserted) return inserted;
  }
  return {};
}

}  // namespace

Result<void> cimb_apply_payments(Connection& db, const std::string& doc_no, std::int64_t dockey,
                                 const std::vector<records::ReceiptPayment>& payments) {
  // A BEGIN that fails (a transaction already open) rolls nothing back: what
  // is open is not ours.
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return begun;
  auto applied = cimb_apply_in_transaction(db, doc_no, dockey, payments);
  // A failed COMMIT takes the same path as a failed step. ROLLBACK runs only while a transaction
  // is still open, and its result is ignored so that the first error is the one returned.
  if (applied) applied = db.exec("COMMIT");
  if (!applied && !db.autocommit()) (void)db.exec("ROLLBACK");
  return applied;
}

Result<void> record_cimb_payments(LocalDb& local_db, const std::string& doc_no, std::int64_t dockey,
                                  const std::vector<records::ReceiptPayment>& payments) {
  return with_shared_connection(local_db,
                                [&](Connection& db) { return cimb_apply_payments(db, doc_no, dockey, payments); });
}

// Arguments are read in a fixed order and the first bad one rejects the call, before any database
// work starts.
void pos_db_record_cimb_payments_entry(commands::CommandCall call) {
  auto doc_no = call.required("docNo", records::read_plain_value<std::string>);
  if (!doc_no) return call.reject(doc_no.error().message);
  auto dockey = call.required("dockey", records::read_plain_value<std::int64_t>);
  if (!dockey) return call.reject(dockey.error().message);
  auto payments = call.required("payments", records::read_receipt_payments);
  if (!payments) return call.reject(payments.error().message);
  LocalDb& local_db = call.state<LocalDb>();
  // The lambda owns the parsed values but holds only a reference to the LocalDb, which must
  // therefore outlive the run. Success answers JSON null.
  std::move(call).run_database(
      [&local_db, doc_no = std::move(*doc_no), dockey = *dockey, payments = std::move(*payments)]() -> Result<Json> {
        if (auto done = record_cimb_payments(local_db, doc_no, dockey, payments); !done)
          return std::unexpected(done.error());
        return Json(nullptr);
      });
}

}  // namespace vontrel::localdb
