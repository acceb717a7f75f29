#pragma once
// Whether a header row already under the bill's number is an earlier
// posting of the same bill (same date, amount, customer and time) or a
// different document that must never be touched. Reads only, apart from
// the number locks that keep two counters from deciding on one number at
// once.
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/own_locks.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// What identifies a bill's document.
struct DocumentIdentity {
  std::string_view docno;
  std::string_view docdate;
  double docamt = 0;
  std::string_view code;
  std::string_view docref4;
};

// Dates equal (first 10 characters, trimmed); amounts equal in magnitude
// within 0.004 (NaN never); customers equal ignoring ASCII case; times equal
// ignoring ASCII case when both are given.
bool document_identity_matches(std::string_view stored_date, double stored_amount, std::string_view stored_customer,
                               std::string_view stored_time, std::string_view local_date, double local_amount,
                               std::string_view local_customer, std::string_view local_time);

Result<void> document_number_conflict_check(Transaction& transaction, std::string_view header_table,
                                            const DocumentIdentity& identity);

// The check on the bill's header; for a cancelled or re-posted bill whose
// amount the point redemption corrected, once more on the amount as sent.
Result<void> document_number_conflict_resolve(Transaction& transaction, std::string_view header_table,
                                              const BillPostingRequest& request);

// The numbers a bill's documents carry: the bill number, then, unless the
// bill is cancelled, "{bill}-2" and on for its second and later counted
// payments.
std::vector<std::string> bill_numbers_written(const BillPostingRequest& request);

// The lock family of document numbers in the program's own lock table.
inline constexpr std::string_view document_number_lock_family = "DOCNO";

// How a posting takes its locks: only-if-missing postings run with table
// stability (see the posting run), the others read committed.
OwnLockStatement posting_lock_statement(const BillPostingRequest& request);

// Locks every number the bill writes until the posting transaction ends. A
// second counter posting one of these numbers waits here, and only then
// counts what the number already holds, so it sees the first counter's
// committed documents instead of deciding on the same empty number. Takes
// the locks before anything else of the posting, so it never waits on them
// while it holds another row.
Result<void> document_numbers_lock(Transaction& transaction, const BillPostingRequest& request);

}  // namespace vontrel::accounting::bill_posting
