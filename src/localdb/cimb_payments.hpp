#pragma once
// Binding the CIMB terminal's approvals to a saved bill, each approval once.
// The front end logs every terminal exchange in cimb_terminal_log; recording
// claims each approval's log row (savedDocNo NULL -> the bill's number) and
// inserts its payment_received row, all in one transaction: one approval
// that is missing, not approved, for another bill, amount or terminal, or
// already claimed leaves nothing recorded.
//
// Lock order: takes the shared connection's lock (pos_db_connection.hpp) for
// the whole transaction and no other.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "localdb/sqlite.hpp"
#include "records/receipt_payment.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// "CIMB approval {} was already used or does not match this payment"
inline constexpr const char* cimb_approval_unusable_text =
    "CIMB approval {} was already used or does not match this payment";

// The transaction on an open connection.
Result<void> cimb_apply_payments(Connection& db, const std::string& doc_no, std::int64_t dockey,
                                 const std::vector<records::ReceiptPayment>& payments);

// Opens the shared connection when needed and records under its lock.
Result<void> record_cimb_payments(LocalDb& local_db, const std::string& doc_no, std::int64_t dockey,
                                  const std::vector<records::ReceiptPayment>& payments);

// Entry of `pos_db_record_cimb_payments`: docNo, dockey, payments.
void pos_db_record_cimb_payments_entry(commands::CommandCall call);

}  // namespace vontrel::localdb
