#pragma once
// An earlier posting of a bill voided in place or removed before the bill is
// written again, and the check that nothing foreign carries the numbers a
// bill is about to write. Everything runs inside the posting transaction and
// becomes permanent only with its commit.
//
// Only rows this bill's posting wrote are touched: its receivable, its
// payment or refund documents with their cash books and knock-offs, each
// whole (earlier_money_rows.hpp), its ledger rows (by its own GLTRANSIDs),
// its stock movements
// and serial numbers (by its header keys and its document type: another
// kind of document may hold the same key) and its point rows. A document of
// another bill whose number merely starts with "{bill}-" is never touched,
// and neither is a voucher nor a voucher batch. What the posting added to
// the stock balances and to the customer's outstanding amount is taken back
// before its rows go, so a re-post never counts them twice.
//
// Statements on tables or columns an older layout may lack tolerate only
// the "unknown table" and "unknown column" errors; every other failure ends
// the operation with "{} | SQL: {}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/earlier_money_rows.hpp"
#include "accounting/bill_posting/earlier_posting.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/posting_record.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// Refuses a document whose e-invoice is submitted ("Can't Void/Delete
// Submitted E-Invoice") and, for SL_CS, a bill whose payment is bank
// reconciled, found by the bill's number (the closure read checks the
// lines it would delete by their keys). A column the layout lacks (per
// `columns`) means nothing to check, and its query is not sent; a guard
// query that fails refuses with its error.
// "Missing column cache for {}" when the header table is not cached.
Result<void> einvoice_submitted_guard(Transaction& transaction, const ColumnCache& columns,
                                      std::string_view header_table, std::string_view bill_no);

// Keeps the header and receivable, marked cancelled; removes the payments,
// cash books, ledger rows and stock movements; cancels the point rows and
// releases the vouchers the bill redeemed. The movements must have been
// read (earlier_movements_read) into `earlier`. A knock-off with a document
// the posting did not write refuses it (earlier_money_rows.hpp); the
// changes `record` (the posting's record judged, posting_record.hpp)
// leaves to the closure refuse it beside the closure's refusal, or alone,
// and so do the record's payments and cash books the closure does not take
// back, as they refuse a re-post: a void never leaves one of them live.
Result<void> posted_cash_sale_void(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                   const EarlierPosting& earlier, const RecordJudgement* record = nullptr);

// Removes every row of the earlier posting and releases its vouchers. The
// movements must have been read; refused as the void is.
Result<void> posted_documents_delete(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                     const EarlierPosting& earlier);
// The same with its money rows read and checked already
// (earlier_money_rows_read), so that a posting that takes back two
// earlier postings checks both before it writes.
Result<void> posted_documents_delete(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                     const EarlierPosting& earlier, const EarlierMoneyRows& money);

// Refuses the bill when a payment or refund document already carries one of
// the numbers its cash book is about to write (the bill number, then
// "{bill}-2" and on): the accounting product keeps those numbers unique, and
// such a document belongs to someone else. Cash books and ledger rows under
// the numbers are no conflict: this bill's own are always reached through
// its GLTRANSIDs and keys, so another document's are neither counted nor
// touched.
Result<void> bill_numbers_unused_check(Transaction& transaction, const BillPostingRequest& request,
                                       const BillDocumentSet& documents);

}  // namespace vontrel::accounting::bill_posting
