/*
 * Finds bills whose trimmed numbers are equal apart from letter case, judges each one, and writes
 * new numbers for those that may change. The preview reads the bills sorted by number and age,
 * cuts them into groups, and lets one proposer draw numbers for all groups, so two proposals are
 * never the same. The repair takes the write lock first, runs that same preview again, and goes on
 * only if the result equals the rows the caller confirmed. Each bill is then rewritten together
 * with its deposit lines, payments, posting status and audit row, and the running number is stored
 * last, before the commit.
 */
#include "localdb/bill_duplicate_repair.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <utility>

#include "localdb/bill_renumber_guards.hpp"
#include "localdb/bill_renumber_steps.hpp"
#include "localdb/local_db.hpp"
#include "shared/json_writer.hpp"
#include "shared/utc_time_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace {

// One bill of a duplicated number with what the preview judges it by.
struct Candidate {
  records::RepairRow row;
  bool einvoiced = false;
  bool voucher_issued = false;
  // The trimmed, upper-cased number: 'c7-2610/00010' and 'C7-2610/00010 ' both give
  // 'C7-2610/00010'. Neighbouring rows with equal keys form one group.
  std::string group_key;
};

// Reads the bills of all duplicated numbers in one query. Callers rely on its order: the bills of
// one number stand next to each other, oldest first, with dockey settling ties. Blank and NULL
// numbers fail the TRIM test and are left out, so two bills without a number are not duplicates.
Result<std::vector<Candidate>> duplicate_candidates(Connection& db) {
  auto sl_cs = table_columns(db, "sl_cs");
  if (!sl_cs) return std::unexpected(sl_cs.error());
  // A database without docref4 still has to give the query a fourth column, so the constant ''
  // takes its place and the order within a date falls to dockey.
  const char* bill_time = has_column(*sl_cs, "docref4") ? "COALESCE(docref4,'')" : "''";
  // COALESCE turns a missing date or time into '', which sorts first, so a bill without a date
  // counts as the oldest of its number. The docno is read untrimmed because later steps and the
  // audit row need it exactly as stored.
  auto stmt = db.prepare(fmt::format(
      "WITH duplicates AS (SELECT TRIM(docno) COLLATE NOCASE AS number FROM sl_cs\n"
      "    WHERE TRIM(docno)<>'' GROUP BY TRIM(docno) COLLATE NOCASE HAVING COUNT(*)>1)\n"
      "SELECT dockey, docno, COALESCE(docdate,''), {} AS bill_time, {}, ({}), ({}), ({}), UPPER(TRIM(docno))\n"
      "  FROM sl_cs WHERE TRIM(docno) COLLATE NOCASE IN (SELECT number FROM duplicates)\n"
      "  ORDER BY TRIM(docno) COLLATE NOCASE, COALESCE(docdate,''), bill_time, dockey",
      bill_time, close_counter_expression(*sl_cs), posted_flag_expression(*sl_cs), einvoice_flag_expression(*sl_cs),
      voucher_flag_expression(*sl_cs)));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<Candidate> candidates;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    Candidate candidate;
    candidate.row.dockey = stmt->column_int64(0);
    candidate.row.docno = stmt->column_text(1);
    candidate.row.docdate = stmt->column_text(2);
    candidate.row.docref4 = stmt->column_text(3);
    candidate.row.counter_id = stmt->column_int64(4);
    candidate.row.posted = stmt->column_int64(5) != 0;
    candidate.einvoiced = stmt->column_int64(6) != 0;
    candidate.voucher_issued = stmt->column_int64(7) != 0;
    candidate.group_key = stmt->column_text(8);
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Accepts the key "CS", or "CS" and six digits such as CS202610; the comparison is case-sensitive.
// The lower bound on width also keeps the later cast to an unsigned type from wrapping.
bool numbering_valid(const records::BillSequence& sequence) {
  const auto& key = sequence.key;
  bool key_ok = key == "CS";
  if (key.size() == 8 && key.starts_with("CS")) {
    key_ok = true;
    for (char c : key.substr(2))
      if (c < '0' || c > '9') key_ok = false;
  }
  return key_ok && sequence.width >= 1 && sequence.width <= 20 && !holds_control_characters(sequence.prefix, true) &&
         !holds_control_characters(sequence.suffix, true);
}

// Despite its name, nextno holds the last number used: with 149 stored, 150 is the first one
// tried. A missing row, NULL and values below 1 all become 0, so numbering then starts at 1.
Result<std::int64_t> stored_last_number(Connection& db, const std::string& key) {
  auto stmt = db.prepare("SELECT CAST(COALESCE(nextno,0) AS INTEGER) FROM numbering WHERE typeno=?");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_text(1, key); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  const auto value = stmt->column_int64(0);
  return value < 1 ? 0 : value;
}

// Draws new numbers from the running number, skipping every number that a
// bill, a payment, a linked record or the tenant log already carries: a
// bill given such a number would be mistaken for the other record's bill.
class NumberProposer {
 public:
  // Keeps references to the connection, sequence and guard context, so all three must outlive the
  // proposer.
  NumberProposer(Connection& db, const records::BillSequence& sequence, const GuardContext& context,
                 std::int64_t running)
      : db_(db), sequence_(sequence), context_(context), running_(running) {}

  // Must succeed before the first call of next(), which runs the statement made here. It is apart
  // from the constructor because preparing can fail and a constructor cannot return that error.
  Result<void> prepare() {
    auto stmt = db_.prepare("SELECT EXISTS(SELECT 1 FROM sl_cs WHERE TRIM(docno)=? COLLATE NOCASE)");
    if (!stmt) return std::unexpected(stmt.error());
    bill_number_used_ = std::move(*stmt);
    return {};
  }

  // Counts up until a number is free. With 149 stored and C7-2610/00150 on another bill, the first
  // call returns C7-2610/00151. The counter stays there, so the next call starts at 152 although
  // nothing has been written yet.
  Result<std::string> next() {
    for (;;) {
      // Tested before the increment, since overflowing a signed integer is undefined behaviour.
      if (running_ == std::numeric_limits<std::int64_t>::max()) return fail("Cash Sales numbering is exhausted.");
      ++running_;
      // The width is a minimum, filled with zeros: at width 5, 151 becomes 00151, but 123456 keeps
      // its six digits. The arguments must stay in this order, as the width is taken right after
      // the number it belongs to.
      std::string candidate = fmt::format("{}{:0{}}{}", sequence_.prefix, running_,
                                          static_cast<std::size_t>(sequence_.width), sequence_.suffix);
      // Checked for each candidate, because the text grows with the running number. Length is
      // counted in characters, not bytes.
      if (shared::trim(candidate) != candidate || shared::utf8_count(candidate) > 20)
        return fail("The next Cash Sales number must be 20 characters or fewer without surrounding spaces.");
      auto used = carried_elsewhere(candidate);
      if (!used) return std::unexpected(used.error());
      if (!*used) return candidate;
    }
  }

  std::int64_t running() const { return running_; }

 private:
  // Stops at the first hit or the first error; both leave through the same return, and next()
  // tells them apart.
  Result<bool> carried_elsewhere(const std::string& candidate) {
    auto used = step_bool(bill_number_used_, {candidate});
    if (!used || *used) return used;
    if (has_column(context_.payment_received, "docno")) {
      used = linked_number_exists(db_, {"payment_received", "docNo"}, candidate);
      if (!used || *used) return used;
    }
    for (const auto& pair : context_.linked) {
      used = linked_number_exists(db_, pair, candidate);
      if (!used || *used) return used;
    }
    // A logged number blocks the candidate whatever status the log gives it, even a failed one.
    // Without the tenant check, the false of the earlier lookups is returned.
    if (context_.tenant_check) used = linked_number_exists(db_, {"tenant_document_log", "docno"}, candidate);
    return used;
  }

  Connection& db_;
  const records::BillSequence& sequence_;
  const GuardContext& context_;
  std::int64_t running_;
  Statement bill_number_used_;
};

// Judges the bills from first up to, but not including, end. The guard sees the whole group, so a
// reason found on one bill, even the one that keeps its number, blocks the renumbering of all the
// others.
Result<void> judge_group(Connection& db, std::vector<Candidate>& candidates, std::size_t first, std::size_t end,
                         const GuardContext& context, NumberProposer& proposer) {
  std::vector<GroupBill> group;
  for (std::size_t i = first; i < end; ++i)
    group.push_back({candidates[i].row.dockey, candidates[i].row.docno, candidates[i].row.counter_id});
  auto reason = duplicate_group_guard(db, group, context);
  if (!reason) return std::unexpected(reason.error());
  for (std::size_t i = first; i < end; ++i) {
    auto& candidate = candidates[i];
    // The oldest bill keeps its number before any other test, so it may be posted or submitted
    // itself.
    if (i == first) {
      candidate.row.status = keep_original_text;
    } else if (!reason->empty()) {
      candidate.row.status = *reason;
    } else if (candidate.einvoiced) {
      candidate.row.status = einvoice_submitted_text;
    } else if (candidate.voucher_issued) {
      candidate.row.status = voucher_issued_text;
    } else if (candidate.row.posted) {
      candidate.row.status = already_posted_text;
    } else {
      // A number is drawn only here, so refused bills use none up and leave no gaps.
      auto number = proposer.next();
      if (!number) return std::unexpected(number.error());
      candidate.row.newdocno = std::move(*number);
      candidate.row.status = ready_to_fix_text;
    }
  }
  return {};
}

// Needs a row with a proposed number. The cashier is logged as the user, while the authorizer
// appears in the detail text and the extra data.
Result<void> renumber_audit(Connection& db, const records::RepairRow& row, const records::RepairAuthorizer& authorizer,
                            std::string_view time_text) {
  Json extra = audit_extra({row.dockey, "oldDocNo", row.docno, "newDocNo", *row.newdocno, authorizer.authorizer_id,
                            authorizer.authorizer_name});
  extra["postingStatus"] = false;
  extra["source"] = "duplicate repair";
  return execute_with_values(
      db,
      "INSERT INTO log_audit(datetime,userId,userName,activityType,detail,refNo,extra)\n"
      "    VALUES(?,?,?,'BILL_NUMBER_CHANGE',?,?,?)",
      {std::string(time_text), authorizer.cashier_id, authorizer.cashier_name,
       fmt::format("{} -> {}; duplicate repair authorized by {}", row.docno, *row.newdocno, authorizer.authorizer_id),
       *row.newdocno, shared::to_compact_json(extra)});
}

// The columns found in each table, read once per repair so that the rewrites can adapt to columns
// a database lacks.
struct RenumberColumns {
  ColumnSet sl_cs;
  ColumnSet sl_csdtl;
  ColumnSet payment_received;
};

// Leaves at the first failed step without undoing earlier ones; that is left to the caller's
// transaction.
Result<void> renumber_bill(Connection& db, const RenumberColumns& columns, const records::RepairRow& row,
                           const records::RepairAuthorizer& authorizer, std::string_view time_text) {
  const std::string& old_docno = row.docno;
  const std::string& new_docno = *row.newdocno;
  if (auto done = bill_docno_rewrite(db, columns.sl_cs, row.dockey, old_docno, new_docno); !done) return done;
  if (auto done = deposit_line_rewrite(db, columns.sl_csdtl, row.dockey, old_docno, new_docno); !done) return done;
  // Both the bill key and the old number must match, so a payment of another bill with the same
  // number keeps it.
  if (has_column(columns.payment_received, "docno") && has_column(columns.payment_received, "sl_cs_dockey")) {
    if (auto done = execute_with_values(
            db, "UPDATE payment_received SET docNo=? WHERE sl_cs_dockey=? AND TRIM(docNo)=TRIM(?) COLLATE NOCASE",
            {new_docno, row.dockey, old_docno});
        !done)
      return done;
  }
  // The false marks the bill as not posted, and its closed session with it, so that it can be
  // posted under the new number.
  if (auto done = posting_status_repair(db, columns.sl_cs, row.dockey, row.counter_id, false, time_text); !done)
    return done;
  return renumber_audit(db, row, authorizer, time_text);
}

}  // namespace

Result<DuplicatePreview> duplicate_bills_find(Connection& db, const records::BillSequence& sequence,
                                              std::int64_t now_seconds) {
  auto candidates = duplicate_candidates(db);
  if (!candidates) return std::unexpected(candidates.error());
  // Returns before the numbering is looked at, so a bad format matters only when there is
  // something to renumber.
  if (candidates->empty()) return DuplicatePreview{};
  if (!numbering_valid(sequence)) return fail("Cash Sales numbering format is invalid.");
  auto running = stored_last_number(db, sequence.key);
  if (!running) return std::unexpected(running.error());
  auto context = guard_context(db, now_seconds);
  if (!context) return std::unexpected(context.error());
  NumberProposer proposer(db, sequence, *context, *running);
  if (auto prepared = proposer.prepare(); !prepared) return std::unexpected(prepared.error());

  auto& rows = *candidates;
  for (std::size_t first = 0; first < rows.size();) {
    // For six rows in two numbers of three bills each, this gives the ranges 0 to 3 and 3 to 6.
    std::size_t end = first + 1;
    while (end < rows.size() && rows[end].group_key == rows[first].group_key) ++end;
    if (auto judged = judge_group(db, rows, first, end, *context, proposer); !judged)
      return std::unexpected(judged.error());
    first = end;
  }
  DuplicatePreview preview;
  preview.running_number = proposer.running();
  for (auto& candidate : rows) preview.rows.push_back(std::move(candidate.row));
  return preview;
}

Result<std::uint64_t> duplicate_bills_repair(Connection& db, const records::BillSequence& sequence,
                                             const std::vector<records::RepairRow>& confirmed,
                                             const records::RepairAuthorizer& authorizer, std::int64_t now_seconds,
                                             std::string_view time_text) {
  // Refused before the transaction begins, so such a call never waits for the write lock.
  if (!authorizer.master_authorized) return fail(authorization_required_text);
  auto transaction = WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  // Inside the write lock: no other connection can change the bills, the
  // leases or the numbering between this check and the updates.
  auto fresh = duplicate_bills_find(db, sequence, now_seconds);
  if (!fresh) return std::unexpected(fresh.error());
  // The status texts are compared as well as the numbers, so a new lease on a bill is enough to
  // make the preview stale.
  if (fresh->rows != confirmed) return fail(preview_stale_text);

  RenumberColumns columns;
  for (auto [table, into] : {std::pair{"sl_cs", &columns.sl_cs}, std::pair{"sl_csdtl", &columns.sl_csdtl},
                             std::pair{"payment_received", &columns.payment_received}}) {
    auto read = table_columns(db, table);
    if (!read) return std::unexpected(read.error());
    *into = std::move(*read);
  }
  std::uint64_t count = 0;
  for (const auto& row : fresh->rows) {
    if (!row.newdocno) continue;
    if (auto done = renumber_bill(db, columns, row, authorizer, time_text); !done) return std::unexpected(done.error());
    ++count;
  }
  // Without this test, a repair that found no duplicates would overwrite the stored number with
  // the empty preview's 0.
  if (count > 0) {
    if (auto done = execute_with_values(db,
                                        "INSERT INTO numbering (typeno,nextno) VALUES (?,?)\n"
                                        "    ON CONFLICT(typeno) DO UPDATE SET nextno=excluded.nextno",
                                        {sequence.key, fresh->running_number});
        !done)
      return std::unexpected(done.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return count;
}

Result<DuplicateRepairOutcome> duplicate_bills_repair_run(LocalDb& local_db, const records::RepairRequest& request,
                                                          std::chrono::system_clock::time_point now) {
  return with_shared_connection(local_db, [&](Connection& db) -> Result<DuplicateRepairOutcome> {
    // What selects the preview is the absence of the list; an empty list is still a repair and
    // needs an authorizer.
    if (!request.confirmed_rows) {
      auto preview = duplicate_bills_find(db, request.sequence, unix_seconds(now));
      if (!preview) return std::unexpected(preview.error());
      return DuplicateRepairOutcome(std::move(preview->rows));
    }
    if (!request.authorizer) return fail(authorization_required_text);
    auto count = duplicate_bills_repair(db, request.sequence, *request.confirmed_rows, *request.authorizer,
                                        unix_seconds(now), shared::utc_time_text(now));
    if (!count) return std::unexpected(count.error());
    return DuplicateRepairOutcome(*count);
  });
}

}  // namespace vontrel::localdb
