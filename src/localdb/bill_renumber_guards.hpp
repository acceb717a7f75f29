#pragma once
// The checks that refuse renumbering a bill: the center agent's live posting
// leases, linked tables that carry a bill number, acknowledged tenant
// submissions and payments that no single bill owns. They only read, on the
// caller's connection under the caller's lock, and a missing table or
// column switches its check off.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "localdb/bill_renumber_steps.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

inline constexpr const char* authorization_required_text = "System administrator authorization is required.";
inline constexpr const char* posting_in_progress_text = "Bill posting is in progress.";
inline constexpr const char* tenant_acknowledged_text =
    "Bill has an acknowledged tenant submission and cannot be renumbered.";
inline constexpr const char* linked_record_text = "A linked record cannot be matched to a single bill.";
inline constexpr const char* unmatched_payment_text = "A payment cannot be matched to a single bill.";
inline constexpr const char* einvoice_submitted_text = "Bill has already been submitted as an E-Invoice.";
inline constexpr const char* voucher_issued_text = "Bill has an issued external voucher and cannot be renumbered.";

// The `selection` texts of the leases whose `expires_at` is not below
// `now_seconds`.
using LeaseSet = std::set<std::string, std::less<>>;
Result<LeaseSet> live_posting_leases(Connection& db, std::int64_t now_seconds);
// "bill:{dockey}" or "close:{session id}", both in decimal.
bool lease_covers(const LeaseSet& leases, std::int64_t dockey, std::int64_t session_id);

// A (table, column) pair that carries bill numbers.
struct NumberColumn {
  const char* table;
  const char* column;
};
// The linked columns present in this database, in their fixed order.
Result<std::vector<NumberColumn>> linked_number_columns(Connection& db);
// Some row holds the number in that column (both trimmed, ASCII case
// ignored). The names come from this library's fixed lists only.
Result<bool> linked_number_exists(Connection& db, const NumberColumn& where, std::string_view number);

// Whether tenant_document_log can be checked here.
Result<bool> tenant_log_present(Connection& db);

// One bill of a duplicate group, as the guard reads it.
struct GroupBill {
  std::int64_t dockey = 0;
  std::string docno;
  std::int64_t session_id = 0;
};

// What the group guard needs, gathered once per preview.
struct GuardContext {
  LeaseSet leases;
  std::vector<NumberColumn> linked;
  ColumnSet payment_received;
  bool tenant_check = false;
};
Result<GuardContext> guard_context(Connection& db, std::int64_t now_seconds);

// The reason the group may not be renumbered, empty when it may; or a
// database error.
Result<std::string> duplicate_group_guard(Connection& db, const std::vector<GroupBill>& group,
                                          const GuardContext& context);

}  // namespace vontrel::localdb
