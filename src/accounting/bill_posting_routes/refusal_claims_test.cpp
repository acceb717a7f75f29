// The accountant play's reading of refusals and its check of their claims,
// on texts as the program gives them: every document named with its kind,
// number, customer and amount, what each entry lists as changed and what
// it asks; and a claim the play's log does not hold found out, as last
// turn's advice to delete the live refund of a kind change was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/bill_posting_routes/refusal_claim_check.hpp"
#include "accounting/bill_posting_routes/refusal_claims.hpp"

namespace vontrel::accounting::bill_posting_routes::test {
namespace {

using Action = NamedDocument::Action;

// One refusal text and what reading it must give. The documents are listed in the order the text
// names them, since the test compares them by position. Leaving out first_changes asks for a first
// document with no changes at all: in the ledger group case the group's changed lines belong to
// the second document, so the list stays empty there and those changes are not compared.
struct ReadCase {
  const char* name;
  std::string text;
  RefusalAdvice advice;
  // Each document named: table, number, customer, amount, group, what it asks.
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string, Action>> documents;
  // The changes listed on the first document named, by fact.
  std::vector<std::string> first_changes = {};
};

// Strings in one source file are built in the order they stand, so this must stay above the texts
// and tables that are joined from it while the program starts.
const std::string handler = "/post_bill direct handler failed: ";
// The text asks nothing of the accountant: its one document, the SL_CN, carries Action::none and
// the advice is counter_acts. Both case tables use it, and the reading test compares against this
// very string to know where repost_then_void must be set.
const std::string half_posting =
    handler +
    "This Doc: CS-K: the number holds the sales return CN CS-K without its receivable, and a void cancels the two "
    "together. Nothing was written. Re-Post the bill at the counter, which takes back what stands and posts the bill "
    "whole, then void it again.";
// Here the accountant's undo comes first and the counter's Re-Post after it. The advice expected
// is accountant_acts, while repost_then_void must still be set, so the first part may not hide the
// second. The documents follow the text: ledger group 12, then the cash sale with nothing asked of
// it.
const std::string half_posting_beside =
    handler +
    "This Doc: CS-P4-9 was changed in Ardeno-Account after it was posted: the ledger group 12 (line of account "
    "320-000: posting date 2024-06-05, posted 2024-06-01): undo the change to its lines in Ardeno-Account. Nothing "
    "was written; do each of these, then void/repost again. Then, as the number holds the cash sale CS CS-P4-9 "
    "without its receivable: Re-Post the bill at the counter, which takes back what stands and posts the bill whole, "
    "then void it again.";

// Each text as the program gives it, with what it names and asks.
const std::vector<ReadCase> read_cases = {
    {"another customer's receivable under the number",
     handler + "This Doc: CS-P1-0 shares its number with IV CS-P1-0 of customer M001, amount 40.00. Renumber or "
               "delete that IV in Ardeno-Account before void/repost.",
     RefusalAdvice::accountant_acts,
     {{"AR_IV", "CS-P1-0", "M001", "40.00", "", Action::renumber_or_delete}}},
    {"renumbered documents beside a changed cash book",
     handler + "This Doc: CS-P2-0 was changed in Ardeno-Account after it was posted: the receivable IV INV-890160 "
               "(number INV-890160, posted CS-P2-0): change its number back to CS-P2-0 or delete the receivable in "
               "Ardeno-Account | the cash book CS-P2-0 (amount 11.00, posted 10.00): undo the change or delete the "
               "cash book in Ardeno-Account. Nothing was written; do each of these, then void/repost again.",
     RefusalAdvice::accountant_acts,
     {{"AR_IV", "INV-890160", "", "", "", Action::undo}, {"GL_CB", "CS-P2-0", "", "", "", Action::undo}},
     {"number"}},
    {"a receivable the record does not name beside renumbered documents",
     handler + "This Doc: CS-P2-1 was changed in Ardeno-Account after it was posted: the receivable IV cs-p2-1 "
               "(number cs-p2-1, posted CS-P2-1): change its number back to CS-P2-1 or delete the receivable in "
               "Ardeno-Account | the receivable IV CS-P2-1 of customer 300-C0001, amount 40.00, which the bill's "
               "posting never wrote: renumber or delete it in Ardeno-Account. Nothing was written; do each of "
               "these, then void/repost again.",
     RefusalAdvice::accountant_acts,
     {{"AR_IV", "cs-p2-1", "", "", "", Action::undo},
      {"AR_IV", "CS-P2-1", "300-C0001", "40.00", "", Action::renumber_or_delete}},
     {"number"}},
    {"a renumbered payment, as a renumbered receivable is named",
     handler + "This Doc: CS-P0-4 was changed in Ardeno-Account after it was posted: the payment PM OR-891750 "
               "(number OR-891750, posted CS-P0-4): change its number back to CS-P0-4 or delete the payment in "
               "Ardeno-Account | the knock-off 96 of PM 30 with IV 891750 (amount 500, posted 600): undo the change "
               "to the knock-off in Ardeno-Account. Nothing was written; do each of these, then void/repost again.",
     RefusalAdvice::accountant_acts,
     {{"AR_PM", "OR-891750", "", "", "", Action::undo}, {"AR_KNOCKOFF", "96", "", "", "", Action::undo}},
     {"number"}},
    {"a ledger group's lines, and a closure refusal beside the record's",
     handler + "This Doc: CS-P2-0 shares its number with IV CS-P2-0 of customer M001, amount 40.00. Renumber or "
               "delete that IV in Ardeno-Account before void/repost. Beside it, this bill was changed in "
               "Ardeno-Account after it was posted: the ledger group 11 (line of account 300-C0001: debit 35.35, "
               "posted 34.35; line of account 500-200: credit 32.35, posted 31.35): undo the change to its lines in "
               "Ardeno-Account. Nothing was written; do each of these too, then void/repost again.",
     RefusalAdvice::accountant_acts,
     {{"AR_IV", "CS-P2-0", "M001", "40.00", "", Action::renumber_or_delete},
      {"GL_TRANS", "11", "", "", "11", Action::undo}}},
    {"one document of the bill changed",
     handler + "This Doc: CS-P1-3: the cash book PV CS-P1-3 of this bill was changed in Ardeno-Account: amount "
               "35.35, posted 34.35. Undo the change, or delete the cash book there, before void/repost.",
     RefusalAdvice::accountant_acts,
     {{"GL_CB", "CS-P1-3", "", "", "", Action::undo}},
     {"amount"}},
    {"a payment re-saved under another ledger group",
     handler + "This Doc: CS-P3-1: the payment PM CS-P3-1 of this bill was changed in Ardeno-Account: ledger group "
               "890640, posted 10. Undo the change, or delete the payment there, before void/repost.",
     RefusalAdvice::accountant_acts,
     {{"AR_PM", "CS-P3-1", "", "", "", Action::undo}},
     {"group"}},
    {"a knock-off with the accountant's receipt",
     handler + "This Doc: CS-P0-2 is knocked off with PM OR-890980. Unapply it before void/repost.",
     RefusalAdvice::accountant_acts,
     {{"AR_PM", "OR-890980", "", "", "", Action::unapply}}},
    {"knock-offs with two of the accountant's documents",
     handler + "This Doc: CS-P0-2 is knocked off with PM OR-890980 and with CN CN-890870. Unapply it from each in "
               "Ardeno-Account before void/repost.",
     RefusalAdvice::accountant_acts,
     {{"AR_PM", "OR-890980", "", "", "", Action::unapply}, {"AR_CN", "CN-890870", "", "", "", Action::unapply}}},
    {"a line of the accountant's in the bill's group",
     handler + "This Doc: CS-P0-1 has ledger group 43, which holds a line of JE ADJ-890470. Void/repost is blocked "
               "to protect it: move the line of JE ADJ-890470 out of ledger group 43 in Ardeno-Account, then "
               "void/repost again.",
     RefusalAdvice::accountant_acts,
     {{"GL_TRANS", "ADJ-890470", "", "", "43", Action::move_out}}},
    {"lines of two of the accountant's documents in the bill's group",
     handler + "This Doc: CS-P0-1 has ledger group 43, which holds a line of JE ADJ-890470, and has ledger group 43, "
               "which holds a line of JE ADJ-890480. Void/repost is blocked to protect them: move the line of JE "
               "ADJ-890470 out of ledger group 43, and move the line of JE ADJ-890480 out of ledger group 43 in "
               "Ardeno-Account, then void/repost again.",
     RefusalAdvice::accountant_acts,
     {{"GL_TRANS", "ADJ-890470", "", "", "43", Action::move_out},
      {"GL_TRANS", "ADJ-890480", "", "", "43", Action::move_out}}},
    {"a kind change beside the accountant's receivable",
     handler + "This Doc: CS-P3-0 is the bill's sales return CN by its record, and the number also holds the "
               "receivable IV CS-P3-0 of customer M001, amount 40.00, which the bill's posting never wrote and a "
               "cash sale under the number would stand beside. Nothing was written. Renumber or delete that IV in "
               "Ardeno-Account before void/repost.",
     RefusalAdvice::accountant_acts,
     {{"AR_IV", "CS-P3-0", "M001", "40.00", "", Action::renumber_or_delete}}},
    {"a number the books hold incomplete",
     handler + "Document number conflict: CS-P1-2 already has an incomplete Ardeno-Account record. A new document "
               "number is required; Re-Post is blocked from normal posting to protect existing data.",
     RefusalAdvice::new_number,
     {}},
    {"the link ended under the posting",
     handler + "sql error -902: connection shutdown | SQL: SELECT DOCKEY FROM SL_CS WHERE DOCNO='CS-P1-1' WITH LOCK",
     RefusalAdvice::send_again,
     {}},
    {"another writer in the way",
     handler + "This Doc: CS-P1-1: another writer holds this bill's documents in Ardeno-Account, and 5 attempts of "
               "this posting each gave way to it; nothing was posted. Post it again once the other save is done. "
               "(last: lock conflict on no wait transaction)",
     RefusalAdvice::send_again,
     {}},
    {"the counter's body from before the kind change",
     handler + "This Doc: CS-P3-22: the books hold the sales return CN CS-P3-22 and the receivable CN CS-P3-22 of this "
               "bill's posting, which a new posting under the number would leave live beside its own. Nothing was "
               "written. Send the bill as Re-Post (with previousPosting naming the posting the books hold, or none) or "
               "as a void: either takes back what the books hold for it.",
     RefusalAdvice::counter_acts,
     {{"SL_CN", "CS-P3-22", "", "", "", Action::none}, {"AR_CN", "CS-P3-22", "", "", "", Action::none}}},
    {"a reconciled receipt",
     handler + "This Doc: CS-P0-4 is done Bank Reconciliation. Cannot void/repost.",
     RefusalAdvice::none,
     {}},
    {"a reconciled receipt beside a renumbered receivable",
     handler + "This Doc: KR-8991 is done Bank Reconciliation. Cannot void/repost. Beside it, this bill was changed "
               "in Ardeno-Account after it was posted: the receivable IV INV-8991 (number INV-8991, posted KR-8991): "
               "change its number back to KR-8991 or delete the receivable in Ardeno-Account. Nothing was written; do "
               "each of these too, then void/repost again.",
     RefusalAdvice::none,
     {{"AR_IV", "INV-8991", "", "", "", Action::undo}},
     {"number"}},
    {"a void of a sale whose receivable is gone",
     half_posting,
     RefusalAdvice::counter_acts,
     {{"SL_CN", "CS-K", "", "", "", Action::none}}},
    {"a change to undo, then the half of the posting",
     half_posting_beside,
     RefusalAdvice::accountant_acts,
     {{"GL_TRANS", "12", "", "", "12", Action::undo}, {"SL_CS", "CS-P4-9", "", "", "", Action::none}},
     {"line"}},
    {"a text no reader knows", handler + "Post verification failed: SL_CSDTL details=4/3", RefusalAdvice::unread, {}},
};

// Runs each text through refusal_claim_read alone, with no books or log, so only the reading is
// tested here and not whether the claim is true.
TEST(RefusalClaims, EachTextOfTheProgramIsReadWithWhatItNamesAndAsks) {
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(c.name);
    const RefusalClaim claim = refusal_claim_read(c.text);
    // A reconciliation outweighs what else the text asks: for KR-8991 the advice must be none,
    // though the renumbered receivable beside it is still listed with Action::undo.
    EXPECT_EQ(claim.advice, c.advice);
    // An ASSERT because the loop below indexes claim.documents by the expected count, and a
    // shorter list would be read past its end. When it fails it leaves the whole test, so the
    // cases after it are not run.
    ASSERT_EQ(claim.documents.size(), c.documents.size());
    for (std::size_t at = 0; at < c.documents.size(); ++at) {
      // The names here follow the order of the tuple. The first five are all strings, so swapping
      // two of them still compiles and would compare the wrong fields.
      const auto& [table, number, customer, amount, group, action] = c.documents[at];
      const NamedDocument& document = claim.documents[at];
      // The table follows the kind in words as well as its code: "sales return CN" must give SL_CN
      // and "receivable CN" AR_CN, both for the one number CS-P3-22.
      EXPECT_EQ(document.table, table);
      // The number expected is the one the document carries now, not the one it was posted under:
      // INV-890160 rather than CS-P2-0. Letter case is kept, so cs-p2-1 and CS-P2-1 stay two
      // different receivables.
      EXPECT_EQ(document.number, number);
      EXPECT_EQ(document.customer, customer);
      // Filled only where the text gives the amount to tell the document by, as in "of customer
      // M001, amount 40.00". An amount given as a change, such as "amount 35.35, posted 34.35",
      // leaves this empty and belongs among the changes.
      EXPECT_EQ(document.amount, amount);
      // For a changed ledger group the number and the group are the same, 11 and 11. For an
      // accountant's line inside the bill's group they differ: number ADJ-890470, group 43.
      EXPECT_EQ(document.group, group);
      // The number is added to the message because the trace names only the case, and a case may
      // name several documents.
      EXPECT_EQ(document.action, action) << number;
    }
    // Only the names of the facts are gathered and their values dropped, so "ledger group 890640,
    // posted 10" is checked here as "group" alone. The values are compared in the test of
    // documents moved apart.
    std::vector<std::string> facts;
    // Several texts name no document, and front() on an empty vector is undefined. For those the
    // list stays empty, which is what their cases expect.
    if (!claim.documents.empty())
      for (const auto& [fact, value] : claim.documents.front().changes) facts.push_back(fact);
    EXPECT_EQ(facts, c.first_changes);
    // The expected flag comes from which text it is, not from a field of the case. A new case
    // whose text also ends in a Re-Post followed by a void has to be added to this condition.
    EXPECT_EQ(claim.repost_then_void, c.text == half_posting || c.text == half_posting_beside);
  }
}

// The bill CS-K as a kind change left it: its return, receivable, refund,
// cash book and knock-off live, as its postings wrote them.
ClaimBooks kind_changed_books(std::vector<const LoggedRow*> log) {
  ClaimBooks books;
  // The bill the claims are checked against. The texts of check_cases that name a bill name CS-K,
  // save the one on CS-L, which must fail for naming another bill.
  books.bill = "CS-K";
  // The rows are keyed by table and DOCKEY, as in "AR_CF|7". The knock-off has no DOCNO and is
  // known by its key alone, which is how the text names it: "the knock-off 9 of CF 7 with CN 6".
  // The logged changes are not applied to these rows, so the refund reads CS-K and 10.45 here even
  // when the log has it renumbered or its amount changed.
  books.live = {
      {"SL_CN|5", {{"DOCKEY", "5"}, {"DOCNO", "CS-K"}, {"CODE", "300-C0001"}, {"DOCAMT", "10.45"}}},
      {"AR_CN|6", {{"DOCKEY", "6"}, {"DOCNO", "CS-K"}, {"CODE", "300-C0001"}, {"DOCAMT", "10.45"}}},
      {"AR_CF|7", {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"CODE", "300-C0001"}, {"DOCAMT", "10.45"}}},
      {"GL_CB|8", {{"DOCKEY", "8"}, {"DOCNO", "CS-K"}, {"DOCAMT", "10.45"}}},
      {"AR_KNOCKOFF|9", {{"DOCKEY", "9"}, {"FROMDOCTYPE", "CF"}, {"TODOCTYPE", "CN"}, {"KOAMT", "10.45"}}},
  };
  // Only the pointers are moved in. The books do not own the logged rows, so the rows must outlive
  // them: those at file scope do, and a test with rows of its own must declare them before the
  // books.
  books.log = std::move(log);
  // The table name is ignored since the rows given here use DOCKEY as their key in each table. A
  // row without that column gives an empty key.
  books.key_of = [](const std::string&, const LoggedColumns& row) {
    return check_detail::value_of(row, "DOCKEY").value_or("");
  };
  return books;
}

// Last turn's refusal of a void with the sale's body after the kind
// change: the live refund, cash book and knock-off named for deletion.
const std::string live_refund_deleted =
    handler +
    "This Doc: CS-K: the refund CF CS-K, the cash book CS-K, the knock-off 9 of CF 7 with CN 6 of this bill no longer "
    "stand with its documents in Ardeno-Account (no longer under its numbers or in its ledger groups, or its sale "
    "and receivable are gone), and a re-post would leave them beside the documents it writes. Nothing was written; "
    "give them back their numbers or delete them in Ardeno-Account (with the sale and receivable gone, delete "
    "them), then void/repost again.";

// The rows of the accountant's changes the cases log, and the texts they give.
const LoggedRow return_deleted{1, "SL_CN", {{"DOCKEY", "5"}, {"DOCNO", "CS-K"}}, {}, true};
// An empty second set of columns stands for a deleted row. This shares the change number 1 with
// return_deleted, so the two deletions count as one change.
const LoggedRow receivable_deleted{1, "AR_CN", {{"DOCKEY", "6"}, {"DOCNO", "CS-K"}}, {}, true};
// A change that touches the refund but neither its number nor its group. It shows that having
// touched a document is not enough when the text claims a particular change to it.
const LoggedRow refund_amount{2,
                              "AR_CF",
                              {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"DOCAMT", "10.45"}},
                              {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"DOCAMT", "11.45"}},
                              true};
// The key 7 stays while the number goes from CS-K to CF-1, so the key is what ties the renumbered
// refund to the bill's own.
const LoggedRow refund_renumbered{3,
                                  "AR_CF",
                                  {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"DOCAMT", "10.45"}},
                                  {{"DOCKEY", "7"}, {"DOCNO", "CF-1"}, {"DOCAMT", "10.45"}},
                                  true};
// An empty first set of columns stands for a row newly written. The log has the amount as 40 where
// the text says 40.00, and the claim must still hold, so the two cannot be compared as plain text.
const LoggedRow other_receivable{
    4, "AR_IV", {}, {{"DOCKEY", "40"}, {"DOCNO", "CS-K"}, {"CODE", "M001"}, {"DOCAMT", "40"}}};
// The date goes from the text NULL to a day, which is what a reconciliation looks like in the log.
// The refusal it answers for names no document, only the bill.
const LoggedRow reconciled{
    5, "GL_TRANS", {{"DOCKEY", "50"}, {"RECONDATE", "NULL"}}, {{"DOCKEY", "50"}, {"RECONDATE", "2024-06-30"}}, true};
const std::string other = handler + "This Doc: CS-K shares its number with IV CS-K of customer M001, amount 40.00. "
                                    "Renumber or delete that IV in Ardeno-Account before void/repost.";
// Names the refund by CF-1, a number the live rows never hold, so only the log can bear this claim
// out.
const std::string refund_changed = handler +
                                   "This Doc: CS-K was changed in Ardeno-Account after it was posted: the refund CF "
                                   "CF-1 (number CF-1, posted CS-K): change its number back to CS-K or delete the "
                                   "refund in Ardeno-Account. Nothing was written; do each of these, then "
                                   "void/repost again.";
// Names neither bill nor document, so whether it holds turns on attachment_ended alone.
const std::string link = handler + "sql error -902: connection shutdown";
const std::string reconciliation = handler + "This Doc: CS-K is done Bank Reconciliation. Cannot void/repost.";
// The refund and cash book moved to a ledger group of their own, their
// lines left in the bill's, as the log holds and as the closure names them.
const LoggedRow cash_book_moved{6,
                                "GL_CB",
                                {{"DOCKEY", "8"}, {"DOCNO", "CS-K"}, {"GLTRANSID", "12"}},
                                {{"DOCKEY", "8"}, {"DOCNO", "CS-K"}, {"GLTRANSID", "890060"}},
                                true};
// Carries the same change number as cash_book_moved, as both moves belong to one change. The cases
// can still log either one without the other, to see that each document is checked by itself.
const LoggedRow refund_moved{6,
                             "AR_CF",
                             {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"GLTRANSID", "12"}},
                             {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"GLTRANSID", "890060"}},
                             true};
// Gives the group each document is in now, 890060, and the group of its lines, 12, which is where
// it must go back. Both occur in the logged rows, as the new and the old GLTRANSID.
const std::string moved_apart = handler +
                                "This Doc: CS-K: the cash book PV CS-K (ledger group 890060) and the refund CF CS-K "
                                "(ledger group 890060) of this bill lie apart from their ledger lines, which are in "
                                "ledger group 12. Nothing was written; move them to ledger group 12 in "
                                "Ardeno-Account, then void/repost again.";
// One claim, the log it is held against, and the outcome. The same text recurs with different
// logs, so that what makes a claim true or false is the log and not the wording.
struct CheckCase {
  const char* name;
  std::string text;
  // Pointers to the file's logged rows, in the order they are to stand in the log. An empty list
  // means the accountant changed nothing.
  std::vector<const LoggedRow*> log;
  // Whether the accountant ended the link, copied to attachment_ended. Only the two link cases
  // differ by it.
  bool ended;
  // What the failure names; empty: the claim holds.
  std::string unfounded;
};
// Where several documents are named, the failure expected is the first one not borne out. With
// nothing logged the live refund's text fails at AR_CF; with the refund's amount changed it passes
// that one and fails at GL_CB. Once the return and receivable are deleted it holds, though nothing
// touched the refund itself, since the text gives their absence as its reason.
const std::vector<CheckCase> check_cases = {
    {"the live refund named for deletion, nothing of the bill's touched",
     live_refund_deleted,
     {},
     false,
     "AR_CF CS-K is named"},
    {"the same while only the refund's amount changed",
     live_refund_deleted,
     {&refund_amount},
     false,
     "GL_CB CS-K is named"},
    {"the same once the accountant deleted the return and receivable",
     live_refund_deleted,
     {&return_deleted, &receivable_deleted},
     false,
     ""},
    {"another customer's receivable the accountant wrote", other, {&other_receivable}, false, ""},
    {"another customer's receivable nobody wrote", other, {}, false, "AR_IV CS-K is named"},
    {"the refund renumbered, as the log holds", refund_changed, {&refund_renumbered}, false, ""},
    {"the refund said renumbered while only its amount changed",
     refund_changed,
     {&refund_amount},
     false,
     "AR_CF CF-1 is named"},
    {"the link failed while the accountant ended it", link, {}, true, ""},
    {"the link failed while nothing ended it", link, {}, false, "a link failure while nothing ended the link"},
    {"half of the posting, its receivable deleted by the accountant", half_posting, {&receivable_deleted}, false, ""},
    {"half of the posting, nothing of the bill's touched",
     half_posting,
     {},
     false,
     "a counter's mistake named while the counter sent the bill as it stands"},
    {"a reconciliation the accountant did", reconciliation, {&reconciled}, false, ""},
    {"a reconciliation nobody did", reconciliation, {}, false, "a bank reconciliation the accountant never did"},
    {"the refund and cash book moved, as the log holds", moved_apart, {&cash_book_moved, &refund_moved}, false, ""},
    {"the refund said moved while only its amount changed",
     moved_apart,
     {&cash_book_moved, &refund_amount},
     false,
     "AR_CF CS-K is said to have its group changed"},
    {"the cash book said moved while only the refund moved",
     moved_apart,
     {&refund_moved},
     false,
     "GL_CB CS-K is named"},
    {"another bill's refusal",
     handler + "This Doc: CS-L is done Bank Reconciliation. Cannot void/repost.",
     {&reconciled},
     false,
     "another bill, CS-L"},
};

TEST(RefusalClaimCheck, AClaimIsBorneOutByThePlaysLogOrFailsNamingWhatIsNot) {
  for (const CheckCase& c : check_cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so neither the log nor the ended flag of one case reaches the
    // next.
    ClaimBooks books = kind_changed_books(c.log);
    books.attachment_ended = c.ended;
    // Reading and checking run one after the other here, so a misread text shows up in this test
    // too. The reading test above tells which of the two is at fault.
    const std::optional<std::string> unfounded = claim_unfounded(refusal_claim_read(c.text), books, c.text);
    // The empty case needs its own branch: an empty string is found in every string, so the search
    // below would accept any failure at all.
    if (c.unfounded.empty()) {
      // The message is evaluated only when the expectation fails, which is when the optional holds
      // a value, so dereferencing it here is sound.
      EXPECT_FALSE(unfounded) << *unfounded;
    } else {
      // Stops before the next line dereferences an empty optional. It leaves the test, so the
      // later cases are then not checked.
      ASSERT_TRUE(unfounded);
      // Only a part of the message is looked for, so the wording around it may change as long as
      // it still names the same document or reason.
      EXPECT_NE(unfounded->find(c.unfounded), std::string::npos) << *unfounded;
    }
  }
}

// The refund and cash book the accountant moved to a ledger group of their
// own, their lines left in the bill's: each is named with the group it is
// in now and asked to move to the lines' group (the check_cases hold the
// claim only where the log moved it).
TEST(RefusalClaims, DocumentsMovedApartFromTheirLinesAreReadWithTheGroupToMoveTo) {
  const RefusalClaim claim = refusal_claim_read(moved_apart);
  EXPECT_EQ(claim.advice, RefusalAdvice::accountant_acts);
  // Guards the two fixed indexes in the loop below.
  ASSERT_EQ(claim.documents.size(), 2U);
  // The first pair is written out so that the list's element type can be deduced from it; the
  // second, in bare braces, is converted to that type. The order is that of the text: cash book,
  // then refund.
  for (const auto& [document, table] : {std::pair{claim.documents[0], "GL_CB"}, {claim.documents[1], "AR_CF"}}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(document.table, table);
    EXPECT_EQ(document.number, "CS-K");
    // Not Action::undo, as with other changes: the document is to be moved to a named group, and
    // the target goes with it in moved_to.
    EXPECT_EQ(document.action, Action::regroup);
    EXPECT_EQ(document.moved_to, "12");
    // The change holds the group the document is in now and moved_to the one it must go to.
    // Swapped, they would send the accountant to 890060, where the document already lies.
    EXPECT_EQ(document.changes, (std::vector<std::pair<std::string, std::string>>{{"group", "890060"}}));
  }
  // The same moves named by the record beside a renumbered sale, each
  // document with the group it was posted in.
  const RefusalClaim recorded = refusal_claim_read(
      handler +
      "This Doc: CS-K was changed in Ardeno-Account after it was posted: the cash sale CS INV-9 (number INV-9, posted "
      "CS-K): change its number back to CS-K or delete the cash sale in Ardeno-Account | the refund CF CS-K (ledger "
      "group 890060, posted 12): move it to ledger group 12 in Ardeno-Account | the cash book CS-K (ledger group "
      "890061, posted 14): move it to ledger group 14 in Ardeno-Account. Nothing was written; do each of these, then "
      "void/repost again.");
  EXPECT_EQ(recorded.advice, RefusalAdvice::accountant_acts);
  // Again an ASSERT, as three fixed indexes follow.
  ASSERT_EQ(recorded.documents.size(), 3U);
  // A renumbered sale keeps Action::undo even in a text whose other parts ask for a move, so the
  // action is read for each document and not once for the text.
  EXPECT_EQ(recorded.documents[0].action, Action::undo);
  EXPECT_EQ(recorded.documents[1].moved_to, "12");
  // The refund stands before the cash book here, the reverse of moved_apart, so the table has to
  // come from the wording and not from the position.
  EXPECT_EQ(recorded.documents[2].table, "GL_CB");
  // The cash book goes to 14 while the refund goes to 12, so each target must be taken from the
  // document's own part of the text.
  EXPECT_EQ(recorded.documents[2].moved_to, "14");
  EXPECT_EQ(recorded.documents[2].changes, (std::vector<std::pair<std::string, std::string>>{{"group", "890061"}}));
}

// What the accountant is to undo is every change that touched the named
// document, found by its key whatever its number was before.
TEST(RefusalClaimCheck, TheChangesToUndoAreThoseThatTouchedTheNamedDocument) {
  // The first of two changes to the refund, made while it still carried CS-K. The row after this
  // change is the row before the next one: both have the amount 11.45.
  const LoggedRow amount{1,
                         "AR_CF",
                         {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"DOCAMT", "10.45"}},
                         {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"DOCAMT", "11.45"}},
                         true};
  const LoggedRow renumbered{2,
                             "AR_CF",
                             {{"DOCKEY", "7"}, {"DOCNO", "CS-K"}, {"DOCAMT", "11.45"}},
                             {{"DOCKEY", "7"}, {"DOCNO", "CF-1"}, {"DOCAMT", "11.45"}},
                             true};
  // Another customer's receivable under the bill's number. It shares CS-K with the refund but
  // neither its table nor its key, and must not be counted among the refund's changes.
  const LoggedRow elsewhere{3, "AR_IV", {}, {{"DOCKEY", "40"}, {"DOCNO", "CS-K"}, {"CODE", "M001"}}};
  // The books point at the three local rows above, so they must not be used beyond this test.
  const ClaimBooks books = kind_changed_books({&amount, &renumbered, &elsewhere});
  NamedDocument refund{"AR_CF", "CF-1"};
  // CF-1 occurs only in the second change, which gives the key 7, and the key then brings in the
  // first change although that one shows only CS-K. Change 3 has the key 40 and stays out.
  EXPECT_EQ(changes_of(logged_keys(refund, books), books), (std::set<int>{1, 2}));
  refund.number = "CS-K";
  // CS-K is in the log as the refund's number, but a later change took it away, so no key may be
  // found by it. The receivable that does carry CS-K is in AR_IV and must not answer for AR_CF.
  EXPECT_TRUE(logged_keys(refund, books).empty()) << "the refund no longer carries the bill's number";
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes::test
