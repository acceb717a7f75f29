#pragma once
// The posting's own record of what it wrote for a bill, kept in a table of
// the program's own in the accounting database, VONTREL_POSTING_RECORD
// (BILLNO, ROWTABLE, ROWKEY, FACTS): one row per document it holds (the
// header, the receivable, each payment and cash book) and one per line of
// its ledger groups, each with what the document means to the books
// (number, customer, cancelled flag, status, amount in cents, date, and the
// accounts and amounts of its lines as a digest; a ledger line's account,
// debit, credit and dates), one per stock movement (ST_TR by its TRANSNO:
// its document, item, location, quantity, cost and price as the database
// holds them) and one per knock-off (AR_KNOCKOFF by its DOCKEY: its two
// documents and its amount in cents), both under keys the writer drew. It
// is written in the posting transaction, after the documents, so it
// commits and rolls back with them; the accounting product's own tables
// gain nothing.
//
// The take-back of an earlier posting (a re-post, a void, a kind change)
// first locks the documents under the bill's numbers and every row the
// record names, then reads them under those locks and judges: a row that
// is gone was deleted by the accountant, a row that is there with other
// facts was changed by the accountant, and the operation refuses before
// anything is written, naming every such document, what changed and what
// clears it. A change the closure judges with a text of its own (an
// amount) waits for the closure: its refusal, word for word, stands for the
// documents it names, and the record's other changes come beside it in the
// one refusal. A document the accountant renumbered is still found by its
// key, and so is a stock movement whose header the accountant deleted.
// Before anything is judged, every row of the record must hold for the
// documents the bill's numbers find: a row that does not was not written
// by this bill's posting (only a hand edit of the program's own table makes
// one), and the take-back refuses naming the program's record, with
// nothing taken back. A bill posted before the record existed has none:
// its take-back rests on the closure by keys (earlier_money_rows.hpp) and
// on what its documents say of each other (unrecorded_take_back_check),
// and one whose record names no stock movement takes its movements back by
// its headers' keys (earlier_posting.hpp), the fallback for a record
// written before the movements were recorded.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/own_tables.hpp"
#include "accounting/bill_posting/earlier_money_rows.hpp"
#include "accounting/bill_posting/earlier_posting.hpp"
#include "accounting/bill_posting/posting_connection.hpp"
#include "accounting/bill_posting/request.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

using accounting::posting_record_table;

// Creates the table when it is missing, in a transaction of its own that
// ends completely; a table another counter created meanwhile is taken as
// it is. A login that may not create tables fails here, naming the table,
// and nothing is posted: without the record the posting could not later
// tell its own documents from the accountant's.
Result<void> posting_record_prepare(Connection& connection);

// The keys of what the posting holds for the bill: its headers, its
// receivables and their ledger groups G (the payments' are G + 1), its
// stock movements and its knock-offs. `earlier_kept`: the posting changed
// an earlier one in place, and the movements and knock-offs the bill's
// record names are what it holds of them (those still there).
struct PostingRecordKeys {
  std::vector<std::int64_t> headers;
  std::vector<std::int64_t> receivables;
  std::vector<std::int64_t> first_groups;
  std::vector<std::int64_t> stock_rows;
  std::vector<std::int64_t> knock_offs;
  bool earlier_kept = false;
};

// Replaces the bill's record with what the transaction holds for the bill
// now (the documents just written, or the posting just voided in place),
// read back by `keys`, the payments by the bill's numbers in the groups
// G + 1, and the cash books by the lines of those groups. A header or
// receivable the record named that still stands under the bill's number
// and that the new record would not name refuses, naming it and what to
// send: the caller rolls the posting back whole, so the record never loses
// what the bill holds.
Result<void> posting_record_write(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                  const BillDocumentSet& documents, const PostingRecordKeys& keys);

// The take-back's locks and judgement, before anything of the earlier
// posting is read for the closure: the headers, receivables and payments
// under the bill's numbers of both kinds locked, then every row the record
// names locked and read, and a refusal listing every document the
// accountant changed. `voiding`: the bill comes back cancelled, and a
// document the accountant cancelled is what the void makes of it anyway.
// Nothing is written.
struct RecordJudgement {
  // The changes the accountant made when each is one whose document the
  // closure judges with a text of its own (an amount), or one named only
  // beside another: answered once the closure has judged, with the
  // closure's refusal (record_refusal_beside) or alone
  // (record_refusal_after_closure).
  struct Change {
    std::string entry;     // the document, what changed and what clears it
    bool refuses = false;  // false: named only beside another change
    // The documents (table, key) the change is of, a knock-off's two
    // sides, and the ledger group of a line's change.
    std::vector<std::pair<std::string, std::int64_t>> documents;
    std::vector<std::pair<std::string, std::int64_t>> knocked_off;
    std::int64_t group = 0;
  };
  std::vector<Change> after_closure;
  // The record's payments, refunds and cash books that are still there,
  // each with its table, its key and its name for the accountant: the
  // closure must take every one of them back, or a re-post would leave it
  // beside the documents it writes anew.
  struct Document {
    std::string table;
    std::int64_t key = 0;
    std::string name;
  };
  std::vector<Document> money_documents;
  // The record's receipt lines still there that are bank reconciled: the
  // closure refuses those it reaches, and those it leaves refuse with the
  // record's changes, so that numbering a renumbered payment back does not
  // meet a refusal the first answer never gave.
  std::vector<std::int64_t> reconciled_lines;
  // The record names stock movements: the take-back moves back exactly
  // `movements` (the recorded ones still there, as they are now, an
  // accountant's edit of their quantities taken back whole) and the serial
  // numbers of `headers` (the recorded headers, whether still there or
  // not), instead of what the headers' keys find.
  bool stock_recorded = false;
  std::vector<EarlierMovement> movements;
  std::vector<std::pair<std::string, std::int64_t>> headers;
  // The recorded headers and receivables still there (table, key): the
  // kind of bill the books hold for it, whatever kind a request names.
  std::vector<std::pair<std::string, std::int64_t>> standing;
  // The receivables the record names (table, key), still there or not.
  std::vector<std::pair<std::string, std::int64_t>> receivables;
  // Whether the bill has a record at all; for one without, what the
  // fallback judges by (unrecorded_take_back_check): whether the bill comes
  // back cancelled, and the earlier posting's own identity where the
  // request carries it.
  bool recorded = false;
  bool voiding = false;
  std::optional<PreviousPostingIdentity> previous;
};
Result<RecordJudgement> posting_record_take_back_check(Transaction& transaction, const ColumnCache& columns,
                                                       std::string_view bill_no, bool voiding,
                                                       const PreviousPostingIdentity* previous = nullptr);

// A recorded bill's posting wrote the receivables its record names and no
// other: one of the bill's customer under the number that the record does
// not name is the accountant's, and refuses, naming it, once the closure
// has locked it; nothing is written. Nothing for a bill without a record, or whose record
// names no receivable of `earlier`'s kind.
Result<void> unrecorded_receivables_check(std::string_view bill_no, const RecordJudgement& judgement,
                                          const EarlierPosting& earlier);

// The kind of bill whose headers or receivables the record names still
// standing, when they are all of one kind; none without a record, or when
// nothing it names stands.
const BillDocumentSet* recorded_kind(const RecordJudgement& judgement);

// The fallback's judgement of a bill posted before the record existed,
// once the closure has read `money` of `earlier`: what needs no record to
// be seen. The posting writes every document and ledger line of a bill at
// one date and one customer, live (not cancelled, status 0), and cancels
// them only in a void, in the void's own shape (the headers and
// receivables cancelled with status -10, the payments and ledger lines
// gone). A document the closure found (its headers, receivables, payments,
// cash books) cancelled by its flag or status in any other shape, or whose
// date or customer, or a ledger line whose dates, differ from the earlier
// posting's own identity (`judgement.previous`) or, without it, from what
// most of the bill's documents and ledger groups hold (the header's on a
// tie) refuses with the texts of a recorded bill's; a date or customer
// left empty says nothing. A receivable under the number of a posting whose
// header is gone, of another amount than the previous posting's identity
// names, was never the bill's: it refuses as the accountant's; so does a
// payment or cash book under the bill's numbers larger than that amount,
// or of a kind whose documents add up to more (a posting shares the bill's
// amount out between its payments). The new
// request is never judged against: a re-post may carry another date or
// customer.
// Nothing when the bill has a record; nothing is written.
Result<void> unrecorded_take_back_check(Transaction& transaction, const ColumnCache& columns, std::string_view bill_no,
                                        const RecordJudgement& judgement, const EarlierPosting& earlier,
                                        const EarlierMoneyRows& money);

// The closure's failure `closure`, with what `refusal` says it answers for.
// A refusal stands word for word as the entry of the documents it names;
// the record's changes of other documents come beside it, so that one
// refusal says every change. With no such change, or for a failed
// statement, the closure's failure as it is. Where the closure's text
// cannot tell which of the documents it names the accountant changed, and
// the record's changes are of them, the record's changes are the refusal.
Error record_refusal_beside(std::string_view bill_no, const RecordJudgement& judgement, const Error& closure,
                            const ClosureRefusal& refusal);

// The half of a posting left under the number (its sale without its
// receivable, or its receivable without its sale), as a void's refusal
// names it; what lets the void through then (the counter's re-post, which
// takes back what stands and posts the bill whole, then the void); and the
// two said after a refusal whose advice comes first.
std::string half_posting_named(std::string_view bill_no, const EarlierPosting& own);
std::string_view half_posting_advice();
std::string half_posting_then(std::string_view bill_no, const EarlierPosting& own);

// The record's money documents and knock-offs the closure takes back.
struct ClosureTaken {
  std::vector<std::int64_t> payments;
  std::vector<std::int64_t> cash_books;
  std::vector<std::int64_t> knock_offs;
  std::vector<std::int64_t> ledger_lines;
};
// The record's refusal once the closure, which takes back `taken`, has
// found nothing to refuse: the record's changes, with the money documents
// and knock-offs the closure leaves (which would stay beside the bill
// written anew) named beside them, so that one refusal lists all; or those
// left alone; none when there is neither.
std::optional<std::string> record_refusal_after_closure(std::string_view bill_no, const RecordJudgement& judgement,
                                                        const ClosureTaken& taken);
// What the closures `money` (those read) take back together.
ClosureTaken closure_taken(std::initializer_list<const EarlierMoneyRows*> money);

// The movements and serial-number headers the record gives the earlier
// posting of `earlier`'s kind, when the record names movements; false (and
// nothing set) when it names none.
bool recorded_movements_give(const RecordJudgement& judgement, EarlierPosting& earlier);

}  // namespace vontrel::accounting::bill_posting
