/*
 * Changes a bill's project code in three stages. The request alone is checked first, before any
 * database work. Then a write transaction begins and the bill is read again, so that the caller's
 * document number and old code can be compared with the stored ones and posting leases looked up.
 * Only after that are the bill, its lines and the audit row written, and commit is the last step.
 * Returns between begin and commit leave the transaction object uncommitted, which is what keeps a
 * refused or failed change out of the database.
 */
#include "localdb/project_code_change.hpp"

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

// Runs inside the caller's transaction, so the audit row stands or falls with the updates. It
// takes the document number and old code as read from the row and the new code after trimming.
Result<void> project_code_audit(Connection& db, const records::ChangeProjectCodeRequest& request,
                                std::string_view stored_docno, std::string_view stored_project,
                                std::string_view new_project, std::string_view time_text) {
  // The authorizer is recorded only in this JSON; the userId and userName columns hold the
  // cashier.
  const Json extra = audit_extra({request.dockey, "oldProject", stored_project, "newProject", new_project,
                                  request.authorizer_id, request.authorizer_name});
  // The detail reads "P1 -> P2"; a bill that had no code gives " -> P3", with nothing before the
  // arrow.
  return execute_with_values(db,
                             "INSERT INTO log_audit (datetime,userId,userName,activityType,detail,refNo,extra) "
                             "VALUES (?,?,?,'PROJECT_CODE_CHANGE',?,?,?)",
                             {std::string(time_text), request.cashier_id, request.cashier_name,
                              fmt::format("{} -> {}", stored_project, new_project), std::string(stored_docno),
                              shared::to_compact_json(extra)});
}

// The payment project follows only where the bill has a payment project (or
// a payment document number) already.
std::string payment_project_assignment(const ColumnSet& sl_cs) {
  // With no such column the fragment is empty and the caller's UPDATE sets project alone; naming a
  // missing column would make the statement fail to prepare.
  if (!has_column(sl_cs, "p_paymentproject")) return {};
  // ?1 is the new code already bound for project, so the fragment adds no value to bind. NULL and
  // spaces both count as having none.
  return fmt::format(", p_paymentproject=CASE WHEN TRIM(COALESCE(p_paymentproject,''))<>''{} THEN ?1 "
                     "ELSE p_paymentproject END",
                     has_column(sl_cs, "p_docno") ? " OR TRIM(COALESCE(p_docno,''))<>''" : "");
}

}  // namespace

// Returns false only for an unchanged code; a refusal is an error carrying the text to show.
Result<bool> project_code_change(Connection& db, const records::ChangeProjectCodeRequest& request,
                                 std::int64_t now_seconds, std::string_view time_text) {
  // Comes before the confirmation check, so a request that fails both gets the authorization text.
  if (!request.master_authorized) return fail(authorization_required_text);
  if (request.confirmation != "CHANGE") return fail("Type CHANGE to confirm.");
  // Spaces alone become an empty code, which passes the next check and clears the bill's project.
  const std::string new_project(shared::trim(request.new_project));
  // The limit counts characters, not bytes: 20 two-byte letters take 40 bytes and still pass.
  if (shared::utf8_count(new_project) > 20 || holds_control_characters(new_project, false))
    return fail("Enter a project code of up to 20 characters without control characters.");

  // The write lock is taken before the reads, so no other connection can change the bill or add a
  // lease between these checks and the commit.
  auto transaction = WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  auto sl_cs = table_columns(db, "sl_cs");
  if (!sl_cs) return std::unexpected(sl_cs.error());
  // A NULL project is read as an empty string, so it equals an empty old_project in the request.
  auto stmt = db.prepare(fmt::format("SELECT docno, COALESCE(project,''), {} FROM sl_cs WHERE dockey=?",
                                     close_counter_expression(*sl_cs)));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_int64(1, request.dockey); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("Bill was not found.");
  const std::string stored_docno = stmt->column_text(0);
  const std::string stored_project = stmt->column_text(1);
  const std::int64_t session_id = stmt->column_int64(2);
  stmt->reset();
  // The comparison is exact: "p1" does not match a stored "P1", nor "CS-0001 " a stored "CS-0001".
  if (stored_docno != request.docno || stored_project != request.old_project)
    return fail("Bill or project code has changed. Apply the filters again.");
  // Placed after the stale check and before the lease check, so an unchanged code is answered with
  // false even while a lease is live.
  if (stored_project == new_project) return false;

  auto leases = live_posting_leases(db, now_seconds);
  if (!leases) return std::unexpected(leases.error());
  // Either a lease on this bill or one on the session it belongs to refuses the change.
  if (lease_covers(*leases, request.dockey, session_id)) return fail(posting_in_progress_text);

  if (auto done = execute_with_values(
          db, fmt::format("UPDATE sl_cs SET project=?1{} WHERE dockey=?2", payment_project_assignment(*sl_cs)),
          {new_project, request.dockey});
      !done)
    return std::unexpected(done.error());
  // Lines are picked by bill only, so a line that carried a different code is overwritten too.
  if (auto done = execute_with_values(db, "UPDATE sl_csdtl SET project=? WHERE dockey=?",
                                      {new_project, request.dockey});
      !done)
    return std::unexpected(done.error());
  if (auto done = project_code_audit(db, request, stored_docno, stored_project, new_project, time_text); !done)
    return std::unexpected(done.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

Result<bool> project_code_change_run(LocalDb& local_db, const records::ChangeProjectCodeRequest& request,
                                     std::chrono::system_clock::time_point now) {
  // Both time arguments come from the same now, so the lease check and the audit row agree on the
  // moment.
  return with_shared_connection(local_db, [&](Connection& db) {
    return project_code_change(db, request, unix_seconds(now), shared::utc_time_text(now));
  });
}

}  // namespace vontrel::localdb
