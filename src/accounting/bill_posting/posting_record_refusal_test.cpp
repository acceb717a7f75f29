// The one refusal of a take-back: the closure's refusal word for word as
// the entry of the documents it names, the record's changes of other
// documents beside it; a failed statement, or a closure refusal with no
// other change, as it is.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounting/bill_posting/posting_record.hpp"

namespace vontrel::accounting::bill_posting {
namespace {

using Change = RecordJudgement::Change;

// The fixtures fill Change in field order: entry, refuses, documents, knocked_off, group. This one
// is answered only through its document, the pair GL_CB and 7, as its group 0 means none.
const Change cash_book_amount{"the cash book CS-1 (amount 35.00, posted 31.35): undo", true, {{"GL_CB", 7}}, {}, 0};
// Names no document, so a refusal answers it only by listing group 12.
const Change payment_group_lines{"the ledger group 12 (line of account 320-000: debit 35.00)", true, {}, {}, 12};
// Its own key, AR_KNOCKOFF 9, is in none of the refusals below, so it is answered only through
// knocked_off, when one of its two sides, AR_PM 5 or AR_IV 4, is listed there.
const Change knock_off_amount{"the knock-off 9 of PM 5 with IV 4 (amount 30.00, posted 31.35): undo",
                              true,
                              {{"AR_KNOCKOFF", 9}},
                              {{"AR_PM", 5}, {"AR_IV", 4}},
                              0};
// With refuses false this entry may accompany another change, but by itself it leaves the
// closure's text as it was.
const Change payment_renumbered{"the payment PM CS-1-9 (number CS-1-9, posted CS-1)", false, {{"AR_PM", 5}}, {}, 0};

TEST(RecordRefusalBeside, TheClosuresRefusalStandsForWhatItNamesAndTheOtherChangesComeBeside) {
  const std::string closure = "This Doc: CS-1: the cash book OR CS-1 of this bill was changed in Ardeno-Account.";
  const std::string beside = " Beside it, this bill was changed in Ardeno-Account after it was posted: ";
  struct Case {
    const char* name;
    ClosureRefusal refusal;
    std::vector<Change> changes;
    std::string expected;
  };
  // Each refusal gives, in order, whether the closure refused, the documents it names, their
  // ledger groups and the documents whose knock-offs it answers for. Key 7 appears under both
  // AR_PM and GL_CB, since a match on the key alone would wrongly drop the cash book's entry.
  const Case cases[] = {
      {"a failed statement", {false, {{"GL_CB", 7}}, {12}, {}}, {knock_off_amount}, closure},
      {"no change of the record's", {true, {{"GL_CB", 7}}, {12}, {}}, {}, closure},
      {"the document and its group's lines named",
       {true, {{"GL_CB", 7}}, {12}, {}},
       {cash_book_amount, payment_group_lines},
       closure},
      {"a knock-off of the document named", {true, {{"AR_PM", 5}}, {12}, {{"AR_PM", 5}}}, {knock_off_amount}, closure},
      {"the same document of another table",
       {true, {{"AR_PM", 7}}, {}, {}},
       {cash_book_amount},
       closure + beside + cash_book_amount.entry +
           ". Nothing was written; do each of these too, then void/repost again."},
      {"a knock-off beside the cash book",
       {true, {{"GL_CB", 7}}, {12}, {}},
       {cash_book_amount, payment_group_lines, knock_off_amount},
       closure + beside + knock_off_amount.entry +
           ". Nothing was written; do each of these too, then void/repost again."},
      {"a change named only beside another", {true, {{"GL_CB", 7}}, {}, {}}, {payment_renumbered}, closure},
      {"a change named only beside one that refuses",
       {true, {{"GL_CB", 7}}, {}, {}},
       {payment_renumbered, knock_off_amount},
       closure + beside + payment_renumbered.entry + " | " + knock_off_amount.entry +
           ". Nothing was written; do each of these too, then void/repost again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordJudgement judgement;
    judgement.after_closure = c.changes;
    EXPECT_EQ(record_refusal_beside("CS-1", judgement, Error(closure), c.refusal).message, c.expected);
  }
}

// An empty judgement gives no refusal, as it has neither changes nor documents that could be left
// over. Then both changes are listed, since no closure refusal stands for either of them; with no
// reconciled line the plain wording is used.
TEST(RecordRefusalAfterClosure, TheRecordsChangesRefuseAloneOnceTheClosureFoundNothing) {
  RecordJudgement judgement;
  EXPECT_EQ(record_refusal_after_closure("CS-1", judgement, {}), std::nullopt);
  judgement.after_closure = {cash_book_amount, knock_off_amount};
  EXPECT_EQ(record_refusal_after_closure("CS-1", judgement, {}),
            "This Doc: CS-1 was changed in Ardeno-Account after it was posted: " + cash_book_amount.entry + " | " +
                knock_off_amount.entry + ". Nothing was written; do each of these, then void/repost again.");
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting
