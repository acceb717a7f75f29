#pragma once
// The money documents of an earlier posting of a bill, found before a void
// or a removal changes anything: its receivables, its payments (or
// refunds), their cash books and knock-offs, and its ledger groups. Each of
// them goes whole or stays whole.
//
// The posting's documents are a closure, found by keys: the header, its
// one receivable under the number, and the ledger pair (the receivable's
// GLTRANSID G and G + 1). A payment is the posting's when it carries the
// bill's number or one of its "-n" numbers and the header's customer: in
// G + 1 whether or not a knock-off still ties it to the receivable (the
// accountant may have unapplied it), or in a group of its own when the
// accountant re-saved it there with the amount the posting wrote (its group
// then goes with it). A cash book is the posting's when a line of one of
// those groups points at it. When the receivable is gone, the payment under
// the bill's own number gives G + 1; only when nothing is left are the
// groups read by the number from the whole ledger.
//
// A document is the posting's only while it is what the posting wrote: the
// receivable's amount is the header's, a payment's is the header's P_AMOUNT
// where P_DOCNO names it, else its cash book's; a cash book's is P_AMOUNT
// where P_DOCNO names it, else its payment's while the payment's knock-off
// still settles that amount. The whole closure is checked
// before anything is written, and any doubt refuses the operation, naming
// the document and what to do: a second receivable under the number (of
// any customer); a receivable, payment or cash book of this bill whose
// amount or group changed; a line of G or of a payment group that is not the posting's; a
// line that points at a document that does not exist, or at one that is not
// in its group; a payment of another customer in a payment group; for a
// cash sale, a receipt line among those it would delete that is bank
// reconciled. The lines are locked after the receivables, payments and
// cash books and read again under that lock, and what was judged of them
// must still hold there, so a save of the accountant's (a reconciliation,
// a moved date) either is seen or waits for the posting to end. A cash book
// of G + 1 whose payment is not found by its number has it found by the
// payment table read by G + 1 (a payment the accountant renumbered), and
// both go.
//
// The accounting database is shared with the accountant, who may have
// settled the bill with a document the posting did not write, or applied
// the bill's payment elsewhere. Taking that knock-off away would leave the
// other document's paid and unapplied amounts wrong, so the read refuses
// instead: "This Doc: {bill} is knocked off with {type} {docno}. Unapply it
// before void/repost.". Before the knock-offs are read the receivables and
// payments are locked, so that a knock-off the accountant writes meanwhile
// either is seen (and refuses) or waits for the posting to end.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/bill_posting/earlier_posting.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

struct EarlierKnockOff {
  std::int64_t key = 0;
  std::string from_type;
  std::int64_t from_key = 0;
  std::string to_type;
  std::int64_t to_key = 0;
  double amount = 0;
};

struct EarlierMoneyRows {
  std::vector<std::int64_t> receivable_keys;
  std::vector<std::int64_t> payment_keys;
  std::vector<std::int64_t> cash_book_keys;
  // The posting's ledger groups: each receivable's pair, and the groups
  // the accountant re-saved the bill's payments under.
  std::vector<std::int64_t> gltransids;
  // The lines of those groups the closure read and judged, locked: the
  // take-back deletes these, so that a line the accountant adds to a group
  // after the read (no lock reaches a row not yet written) stays. One the
  // accountant changed or deleted between the read and the lock ends the
  // attempt as a lost lock does (ErrorKind::lock_conflict), and the next
  // attempt judges the lines as they are.
  std::vector<std::int64_t> ledger_line_keys;
  // Between the posting's own documents only, since any other refuses.
  std::vector<EarlierKnockOff> knock_offs;
};

// What a refusal of the closure answers for: `refused` (a refusal, not a
// failed statement), the posting's documents its text names (by table and
// key), the ledger groups of their lines, and the documents whose
// knock-offs it names, so that the posting's record names beside it only
// the changes it does not answer for.
struct ClosureRefusal {
  bool refused = false;
  std::vector<std::pair<std::string, std::int64_t>> documents;
  std::vector<std::int64_t> groups;
  std::vector<std::pair<std::string, std::int64_t>> knocked_off;
  // The text names documents that disagree with each other without
  // knowing which of them the accountant changed (a payment and its cash
  // book, nothing settled siding with either): what the posting wrote of
  // each, where its record says, tells.
  bool which_changed_unknown = false;
};

// The bill's number itself or "{bill}-{n}", the numbers its cash book
// writes; "{bill}-X" or "{bill}-2A" belong to someone else.
bool bill_payment_number(std::string_view number, std::string_view bill_no);

// The money rows of `earlier`, its receivables and payments locked; a
// refusal above ("This Doc: {bill} ...", told in `refusal` when given), or
// "{} | SQL: {}" for a failed statement. `columns` tells which columns the
// layout has: a check whose column it lacks has nothing to check. Nothing
// is written.
Result<EarlierMoneyRows> earlier_money_rows_read(Transaction& transaction, const ColumnCache& columns,
                                                 std::string_view bill_no, const EarlierPosting& earlier,
                                                 ClosureRefusal* refusal = nullptr);

}  // namespace vontrel::accounting::bill_posting
