/*
 * Moves a bill to a new number inside a single write transaction and can set its posting status
 * along with it. The request's own values are checked before the database is touched; then the
 * stored bill is compared with the request, posting leases and renumbering guards may refuse, and
 * only after that are rows updated and an audit row added. Each step hands back a Result, and an
 * early return leaves the transaction uncommitted, which undoes what was written so far. The
 * commit at the end is what makes a change last.
 */
#include "localdb/bill_number_change.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>

#include "localdb/bill_renumber_guards.hpp"
#include "localdb/bill_renumber_steps.hpp"
#include "localdb/local_db.hpp"
#include "shared/json_writer.hpp"
#include "shared/utc_time_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace {

// Used for a key below 1 or a blank old number as well as for a key without a row, so the three
// get the same answer.
constexpr const char* bill_not_found_text = "Bill was not found.";

// The other places that carry a bill's number, rewritten with it.
constexpr NumberColumn related_number_list[] = {
    {"payment_received", "docNo"},
    {"calendar_booking", "docNo"},
    {"payment_type_change_log", "docno"},
    {"sl_cs_so", "usc_depositDocNo"},
};

// What the checks need to know about the bill. The session id is matched against leases on a whole
// session and handed on when the posting status is set.
struct StoredBill {
  std::string docno;
  bool einvoiced = false;
  bool voucher_issued = false;
  std::int64_t session_id = 0;
};

// The flag expressions are built from the columns sl_cs really has, so the statement still
// prepares in a database without an optional one such as usc_freeqr. An empty optional means that
// no row has this key, which the caller can tell from a database error.
Result<std::optional<StoredBill>> read_stored_bill(Connection& db, const ColumnSet& sl_cs, std::int64_t dockey) {
  // The columns are read back by position, 0 to 3, so their order here has to match the StoredBill
  // built below.
  auto stmt =
      db.prepare(fmt::format("SELECT docno,({}),({}),{} FROM sl_cs WHERE dockey=?", einvoice_flag_expression(sl_cs),
                             voucher_flag_expression(sl_cs), close_counter_expression(sl_cs)));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_int64(1, dockey); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredBill>{};
  return StoredBill{stmt->column_text(0), stmt->column_int64(1) != 0, stmt->column_int64(2) != 0,
                    stmt->column_int64(3)};
}

// Compares whole numbers with a plain `=`: when CS-0001 becomes CS-0100, a payment stored under
// 'CS-0001 ' with a trailing space keeps its text.
Result<void> related_numbers_rewrite(Connection& db, std::string_view old_docno, std::string_view new_docno) {
  for (const auto& pair : related_number_list) {
    auto columns = table_columns(db, pair.table);
    if (!columns) return std::unexpected(columns.error());
    // An absent table ends up here too, as one without the column, and is skipped instead of
    // failing the change.
    if (!has_column(*columns, pair.column)) continue;
    // Names of tables and columns cannot be bound as parameters, so they are formatted in from the
    // constant list; both numbers are bound.
    if (auto done = execute_with_values(
            db, fmt::format("UPDATE \"{0}\" SET \"{1}\"=? WHERE \"{1}\"=?", pair.table, pair.column),
            {std::string(new_docno), std::string(old_docno)});
        !done)
      return done;
  }
  return {};
}

Result<void> bill_number_audit(Connection& db, const records::ChangeBillNumberRequest& request,
                               std::string_view stored_docno, std::string_view new_docno, std::string_view time_text) {
  Json extra = audit_extra({request.dockey, "oldDocNo", stored_docno, "newDocNo", new_docno, request.authorizer_id,
                            request.authorizer_name});
  // Null records that the request left the posting status alone, which differs from an explicit
  // false.
  extra["postingStatus"] = request.posting_status ? Json(*request.posting_status) : Json(nullptr);
  return execute_with_values(db,
                             "INSERT INTO log_audit (datetime,userId,userName,activityType,detail,refNo,extra) "
                             "VALUES (?,?,?,'BILL_NUMBER_CHANGE',?,?,?)",
                             {std::string(time_text), request.cashier_id, request.cashier_name,
                              fmt::format("{} -> {}; authorized by {}", stored_docno, new_docno, request.authorizer_id),
                              std::string(new_docno), shared::to_compact_json(extra)});
}

// The new number trimmed: 1 to 20 characters without % or control
// characters, for a bill the request names.
Result<std::string> new_number_read(const records::ChangeBillNumberRequest& request) {
  // Comes before the other checks, so a request with several mistakes gets this answer first. The
  // word must match exactly: "change" and " CHANGE" are refused.
  if (request.confirmation != "CHANGE") return fail("Type CHANGE to confirm.");
  std::string new_docno(shared::trim(request.new_docno));
  // Counts characters and not bytes, so 20 letters É pass although they take 40 bytes in UTF-8.
  const auto length = shared::utf8_count(new_docno);
  if (length < 1 || length > 20 || holds_control_characters(new_docno, true))
    return fail("Enter a new bill number of 1 to 20 characters without % or control characters.");
  if (request.dockey < 1 || shared::trim(request.old_docno).empty()) return fail(bill_not_found_text);
  return new_docno;
}

// The bill as stored, still under the number the request was made for.
Result<StoredBill> stored_bill_settle(Connection& db, const ColumnSet& sl_cs,
                                      const records::ChangeBillNumberRequest& request) {
  auto bill = read_stored_bill(db, sl_cs, request.dockey);
  if (!bill) return std::unexpected(bill.error());
  if (!*bill) return fail(bill_not_found_text);
  // An exact comparison without trimming or case folding: 'cs-0001' and 'CS-0001 ' are both
  // refused for a stored 'CS-0001'. It stops a request that was prepared before the number
  // changed.
  if ((*bill)->docno != request.old_docno) return fail("Bill number has changed. Apply the filters again.");
  return std::move(**bill);
}

// A bill keeps its number once it was sent as an e-invoice, issued a
// voucher or acknowledged by the tenant's log; the new number must be free
// and the old one the bill's alone.
Result<void> renumber_guards_check(Connection& db, const StoredBill& stored, const std::string& new_docno,
                                   std::int64_t dockey) {
  if (stored.einvoiced) return fail(einvoice_submitted_text);
  if (stored.voucher_issued) return fail(voucher_issued_text);
  auto tenant = tenant_log_present(db);
  if (!tenant) return std::unexpected(tenant.error());
  // The tenant log is an optional table, and querying it where it does not exist would be an
  // error. Only an entry with status 'ok' blocks the change.
  if (*tenant) {
    auto acknowledged = query_exists(
        db, "SELECT EXISTS(SELECT 1 FROM tenant_document_log WHERE docno=? AND status='ok')", {stored.docno});
    if (!acknowledged) return std::unexpected(acknowledged.error());
    if (*acknowledged) return fail(tenant_acknowledged_text);
  }
  // The new number arrives trimmed, so only the stored side needs TRIM; a bill stored as 'cs-0100
  // ' blocks CS-0100. Leaving out the bill's own key lets a number change in case alone.
  auto taken = query_exists(db, "SELECT EXISTS(SELECT 1 FROM sl_cs WHERE TRIM(docno)=? COLLATE NOCASE AND dockey<>?)",
                            {new_docno, dockey});
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return fail("New bill number already exists.");
  // The related tables are matched by number and not by key. If two bills shared the old number,
  // the rewrite could also move rows that belong to the other bill.
  auto duplicated = query_exists(
      db, "SELECT EXISTS(SELECT 1 FROM sl_cs WHERE TRIM(docno)=TRIM(?) COLLATE NOCASE AND dockey<>?)",
      {stored.docno, dockey});
  if (!duplicated) return std::unexpected(duplicated.error());
  if (*duplicated) return fail("Original bill number is duplicated. Resolve it before renumbering.");
  return {};
}

// The new number written on the bill, the places that carry it and the
// deposit lines.
Result<void> bill_numbers_rewrite(Connection& db, const ColumnSet& sl_cs, std::int64_t dockey,
                                  const std::string& old_docno, const std::string& new_docno) {
  if (auto done = bill_docno_rewrite(db, sl_cs, dockey, old_docno, new_docno); !done) return done;
  if (auto done = related_numbers_rewrite(db, old_docno, new_docno); !done) return done;
  auto sl_csdtl = table_columns(db, "sl_csdtl");
  if (!sl_csdtl) return std::unexpected(sl_csdtl.error());
  return deposit_line_rewrite(db, *sl_csdtl, dockey, old_docno, new_docno);
}

}  // namespace

Result<void> bill_number_change(Connection& db, const records::ChangeBillNumberRequest& request,
                                std::int64_t now_seconds, std::string_view time_text) {
  auto new_number = new_number_read(request);
  if (!new_number) return std::unexpected(new_number.error());
  const std::string& new_docno = *new_number;

  // The write lock is taken before the bill is read, so no other connection can change it between
  // the checks and the updates.
  auto transaction = WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  if (!request.master_authorized) return fail(authorization_required_text);

  auto sl_cs = table_columns(db, "sl_cs");
  if (!sl_cs) return std::unexpected(sl_cs.error());
  auto bill = stored_bill_settle(db, *sl_cs, request);
  if (!bill) return std::unexpected(bill.error());
  const StoredBill& stored = *bill;

  // Compared with the trimmed number: ' CS-0001 ' is the same as a stored CS-0001, while 'cs-0001'
  // is a change and has to pass the guards.
  const bool same_number = stored.docno == new_docno;
  // Nothing to change: the transaction is rolled back and no audit row made.
  if (same_number && !request.posting_status) return {};

  // The center agent may be posting this bill under its current number; a
  // new number or posting status now would make it post the bill twice.
  auto leases = live_posting_leases(db, now_seconds);
  if (!leases) return std::unexpected(leases.error());
  // Leases on the bill and on its session both count: bill:1 and close:7 each block bill 1 of
  // session 7. A lease that expires exactly at `now_seconds` is still live.
  if (lease_covers(*leases, request.dockey, stored.session_id)) return fail(posting_in_progress_text);

  // With an unchanged number the guards are not asked, so an e-invoice or a voucher does not keep
  // the function from going on to the posting status.
  if (!same_number) {
    if (auto checked = renumber_guards_check(db, stored, new_docno, request.dockey); !checked) return checked;
    if (auto done = bill_numbers_rewrite(db, *sl_cs, request.dockey, stored.docno, new_docno); !done) return done;
  }

  // Tests whether a status was given, not its value: false is a status to be written.
  if (request.posting_status) {
    if (auto done = posting_status_repair(db, *sl_cs, request.dockey, stored.session_id, *request.posting_status,
                                          time_text);
        !done)
      return done;
  }
  if (auto done = bill_number_audit(db, request, stored.docno, new_docno, time_text); !done) return done;
  return transaction->commit();
}

Result<void> bill_number_change_run(LocalDb& local_db, const records::ChangeBillNumberRequest& request,
                                    std::chrono::system_clock::time_point now) {
  // The lease check and the audit time both come from the same `now`, so they refer to one moment.
  return with_shared_connection(local_db, [&](Connection& db) {
    return bill_number_change(db, request, unix_seconds(now), shared::utc_time_text(now));
  });
}

}  // namespace vontrel::localdb
