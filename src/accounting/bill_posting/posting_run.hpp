#pragma once
// The bill posting library, in the order a bill flows through it.
// Open first: this file, then posting_sequence.hpp.
//   posting_run (this file), posting_connection, posting_batch: which
//   database, which connection, which batch
//   request, request_rows: the body read into one record
//   posting_sequence, document_conflicts, posted_header_update,
//   posted_bill_removal: skip, refresh, void or remove an earlier posting;
//   posting_record: the posting's own record of what it wrote, locked and
//   judged before anything earlier is read: posting_record_rows (its rows
//   and the facts they name, as read), posting_record_write (the record
//   written), posting_record_proof and posting_record_take_back (a recorded
//   bill judged), posting_record_unrecorded (a bill without a record
//   judged), posting_record_refusals (the texts refused with);
//   take_back_hooks: the points a test makes the accountant's save or
//   another counter's posting land at
//   stock_rows_lock: the stock items' lock, and the order of a posting's
//   locks
//   earlier_posting, earlier_money_rows (with removal_reads): what the
//   earlier posting left, and whether the accountant's knock-offs refuse it
//   bill_documents_writer: the documents of one bill; it runs the loyalty
//   checks (given as services), then bill_lines_writer (with ledger_accounts
//   and stock_balance_updates), ledger_lines, cash_book and points_vouchers
//   statement_runners, database_failures: the statements run (through the
//   accounting library's statement batch)
//   post_verification: the posting read back before its commit
//   posting_money, integer_text: amounts and texts as the database holds them
//   cloud_document, cloud_detail_rows.cpp, cloud_row_identity: the same bill
//   for the cloud API; bill_posting_commands: the batch commands
//
// One bill posted straight into the accounting database: the request's
// settings, then each alternate connection string, as candidates; for each a
// connection (the batch's open one when its settings are equal), the parsed
// request, and one posting transaction (with a one-time repair of a missing
// SL_PT generator) that reads the posting back before it commits, so that a
// posting that does not read back whole is rolled back. Each transaction
// begins afresh with its own options
// and ends for good: a batch's connection waits between two bills with no
// transaction open, so none of a bill's locks outlives it.
//
// A bill moves on to the next candidate only when its attempt never
// connected or rolled back. Once a commit has been sent, the candidate is
// the last one: a commit whose answer was lost is read back on a fresh
// connection, and the answer says what the read-back found.
#include <optional>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/posting_sequence.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::bill_posting {

// `slot`: the batch's connection slot or one of the bill's own. It is empty
// while the bill posts and holds the connection that posted it afterwards.
// Answers the verified posting ("Posted") or the skipped bill ("Skipped");
// failures are the candidates' masked errors joined with " | ".
Result<Json> bill_post_firebird(std::optional<PostingConnection>& slot, const AccountingDbSettings& settings,
                                const Json& body, const BillPostingServices& services);

// Creates the SL_PT generator at the highest SL_PT key when it is missing,
// in a transaction of its own.
Result<void> sl_pt_generator_repair(Connection& connection);

// The end of every text that cannot say whether the bill was posted: that
// it is not known, and what the shop can safely do `once` (a condition,
// such as "the accounting server answers").
std::string posting_not_known(std::string_view bill_no, std::string_view once);

// The answer of a bill skipped because its number exists.
Json bill_skipped_answer(std::string_view bill_no);

}  // namespace vontrel::accounting::bill_posting
