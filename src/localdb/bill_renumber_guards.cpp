/*
 * Decides whether a group of bills sharing a number may be renumbered, answering a refusal text or
 * an empty string when nothing objects. guard_context gathers the live leases and finds which
 * optional tables and columns exist; duplicate_group_guard then works from that snapshot and stops
 * at the first objection, in the order leases, tenant log, linked tables, payments. Database
 * errors travel apart from refusals, as the error side of Result. The snapshot does not refresh
 * itself, so a lease taken after it was gathered goes unseen.
 */
#include "localdb/bill_renumber_guards.hpp"

#include <fmt/format.h>

namespace vontrel::localdb {

namespace {

constexpr NumberColumn linked_number_list[] = {
    {"calendar_booking", "docNo"},
    {"payment_type_change_log", "docno"},
    {"sl_cs_so", "usc_depositDocNo"},
    {"sl_qt_status_log", "bill_number"},
};

}  // namespace

Result<LeaseSet> live_posting_leases(Connection& db, std::int64_t now_seconds) {
  auto columns = table_columns(db, "roraru_posting_lease");
  if (!columns) return std::unexpected(columns.error());
  LeaseSet leases;
  // table_columns answers an empty set for a missing table, so this return covers a missing table
  // as well as a missing column. Without it the prepare below would fail and turn an absent table
  // into an error.
  if (!has_column(*columns, "selection")) return leases;
  auto stmt = db.prepare("SELECT selection FROM roraru_posting_lease WHERE expires_at>=?");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_int64(1, now_seconds); !bound) return std::unexpected(bound.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    leases.insert(stmt->column_text(0));
  }
  return leases;
}

// Matches whole texts only: dockey 12 in session 7 looks up "bill:12" and "close:7", and a lease
// on "bill:123" does not count.
bool lease_covers(const LeaseSet& leases, std::int64_t dockey, std::int64_t session_id) {
  return leases.contains(fmt::format("bill:{}", dockey)) || leases.contains(fmt::format("close:{}", session_id));
}

Result<std::vector<NumberColumn>> linked_number_columns(Connection& db) {
  std::vector<NumberColumn> present;
  for (const auto& pair : linked_number_list) {
    auto columns = table_columns(db, pair.table);
    if (!columns) return std::unexpected(columns.error());
    if (has_column(*columns, pair.column)) present.push_back(pair);
  }
  return present;
}

// Identifiers cannot be bound as parameters, so the table and column are formatted into the SQL
// while the number itself is bound. The explicit COLLATE decides the comparison whatever collation
// the column declares: " ab-1" matches "AB-1".
Result<bool> linked_number_exists(Connection& db, const NumberColumn& where, std::string_view number) {
  return query_exists(db,
                      fmt::format("SELECT EXISTS(SELECT 1 FROM \"{}\" WHERE TRIM(\"{}\")=TRIM(?) COLLATE NOCASE)",
                                  where.table, where.column),
                      {std::string(number)});
}

Result<bool> tenant_log_present(Connection& db) {
  auto columns = table_columns(db, "tenant_document_log");
  if (!columns) return std::unexpected(columns.error());
  // Both columns are required because the guard's query names both.
  return has_column(*columns, "docno") && has_column(*columns, "status");
}

Result<GuardContext> guard_context(Connection& db, std::int64_t now_seconds) {
  GuardContext context;
  auto linked = linked_number_columns(db);
  if (!linked) return std::unexpected(linked.error());
  context.linked = std::move(*linked);
  // The whole column set is kept, not just a flag, since the guard picks between two payment
  // queries by it.
  auto payments = table_columns(db, "payment_received");
  if (!payments) return std::unexpected(payments.error());
  context.payment_received = std::move(*payments);
  auto tenant = tenant_log_present(db);
  if (!tenant) return std::unexpected(tenant.error());
  context.tenant_check = *tenant;
  auto leases = live_posting_leases(db, now_seconds);
  if (!leases) return std::unexpected(leases.error());
  context.leases = std::move(*leases);
  return context;
}

Result<std::string> duplicate_group_guard(Connection& db, const std::vector<GroupBill>& group,
                                          const GuardContext& context) {
  // One leased bill blocks the whole group. The bills may belong to different sessions, so each is
  // tested with its own session id.
  for (const auto& bill : group)
    if (lease_covers(context.leases, bill.dockey, bill.session_id)) return posting_in_progress_text;
  // Must stay ahead of front(), which is undefined on an empty vector.
  if (group.empty()) return std::string();
  // Only the first bill's number is looked up below, so the caller has to pass bills whose numbers
  // are equal under the same trimming and case rule.
  const std::string& number = group.front().docno;

  if (context.tenant_check) {
    auto acknowledged = query_exists(db,
                                     "SELECT EXISTS(SELECT 1 FROM tenant_document_log WHERE TRIM(docno)=TRIM(?) "
                                     "COLLATE NOCASE AND status='ok')",
                                     {number});
    if (!acknowledged) return std::unexpected(acknowledged.error());
    if (*acknowledged) return tenant_acknowledged_text;
  }

  for (const auto& pair : context.linked) {
    auto found = linked_number_exists(db, pair, number);
    if (!found) return std::unexpected(found.error());
    if (*found) return linked_record_text;
  }

  if (has_column(context.payment_received, "docno")) {
    Result<bool> unmatched = false;
    if (has_column(context.payment_received, "sl_cs_dockey")) {
      // A payment is matched when its sl_cs_dockey is one of the bills with this number. With
      // bills 4 and 9, a payment for 9 passes, while one for 12 refuses the group. COALESCE turns
      // a NULL owner into 0; a bare NULL NOT IN (4, 9) would be NULL and the payment would slip
      // through.
      unmatched = query_exists(db,
                               "SELECT EXISTS(SELECT 1 FROM payment_received\n"
                               "    WHERE TRIM(docNo)=TRIM(?1) COLLATE NOCASE\n"
                               "      AND COALESCE(sl_cs_dockey,0) NOT IN\n"
                               "        (SELECT dockey FROM sl_cs WHERE TRIM(docno)=TRIM(?1) COLLATE NOCASE))",
                               {number});
    } else {
      // Without an owner column no payment can be tied to one bill, so any payment with this
      // number refuses the group.
      unmatched = linked_number_exists(db, {"payment_received", "docNo"}, number);
    }
    if (!unmatched) return std::unexpected(unmatched.error());
    if (*unmatched) return unmatched_payment_text;
  }
  return std::string();
}

}  // namespace vontrel::localdb
