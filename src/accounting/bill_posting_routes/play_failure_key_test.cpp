// The shortener's judgement of "the same failure": a shortened sequence
// that fails another way, on another operation or naming other documents,
// must never stand for the run's failure.
#include "accounting/bill_posting_routes/play_failure_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vontrel::accounting::bill_posting_routes::accountant_play {
namespace {

// The strings below are built from this one while the program starts, in the order they stand in
// this file, so it has to stay above them.
const std::string handler = "/post_bill direct handler failed: ";
const std::string resend = "the refusal's advice followed: re-post CS-P1-2";

// Ledger group 9 appears twice in this text, once followed by a comma and once by " in". The case
// that moves the line to group 10 has to replace both, or the refusal would contradict itself.
const std::string moved_line =
    handler +
    "This Doc: CS-P1-2 has ledger group 9, which holds a line of JE ADJ-890470. Void/repost is blocked to protect "
    "it: move the line of JE ADJ-890470 out of ledger group 9 in Ardeno-Account, then void/repost again.";
const std::string changed_knock_off =
    handler +
    "This Doc: CS-P1-2 was changed in Ardeno-Account after it was posted: the knock-off 216 of PM 109 with IV 2452 "
    "(amount 36.35, posted 37.35): undo the change to the knock-off in Ardeno-Account. Nothing was written; do "
    "each of these, then void/repost again.";
const std::string shared_number = handler +
                                  "This Doc: CS-P1-2 shares its number with IV CS-P1-2 of customer 300-C0001, amount "
                                  "40.00. Renumber or delete that IV in Ardeno-Account before void/repost.";

// Works on its own copy and replaces the first match. A text that lacks the part to replace makes
// replace throw, because find then returns npos, so a mistyped sample stops the test instead of
// comparing two equal texts.
std::string with_amount(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

std::string knocked_off(const std::string& document) {
  return handler + "This Doc: CS-P1-2 is knocked off with " + document + ". Unapply it before void/repost.";
}
// Joins a second refusal behind the first. Two failures can then begin with the same refusal and
// differ just in the advice that led there, which a comparison of the beginnings would miss.
const std::string followed = "\n  the advice followed was: ";

// One pair of failures, each with the operation it failed on; same says whether their two keys
// must be equal.
struct KeyCase {
  const char* name;
  std::string operation;
  std::string failure;
  std::string other_operation;
  std::string other_failure;
  bool same;
};

TEST(AccountantPlayFailureKey, AShortenedSequenceCountsOnlyWhereItFailsAsTheRunDid) {
  // The prefixes are string_views, which do not join to a std::string with +, so both are copied
  // into strings first.
  const std::string refused_again = std::string(advice_refused);
  const std::string unfounded = std::string(claim_unfounded_text);
  // Most pairs differ in a single part, so a key that dropped that part would turn the expected
  // false into true. The two pairs marked true keep the key from being so fine that no shortened
  // sequence ever counts.
  const std::vector<KeyCase> cases = {
      {"the same refusal of the same operation", resend, refused_again + moved_line, resend, refused_again + moved_line,
       true},
      {"the operation refused again for another document", resend, refused_again + moved_line, resend,
       refused_again + changed_knock_off, false},
      {"the same document with another amount", resend, refused_again + shared_number, resend,
       refused_again + with_amount(shared_number, "40.00", "41.00"), false},
      {"the same document moved to another group", resend, refused_again + moved_line, resend,
       refused_again + with_amount(with_amount(moved_line, "group 9,", "group 10,"), "group 9 in", "group 10 in"),
       false},
      {"refused again alike after following another refusal's advice", resend,
       refused_again + knocked_off("PM OR-890940") + followed + knocked_off("CN CN-890870"), resend,
       refused_again + knocked_off("PM OR-890940") + followed + knocked_off("PM OR-890940"), false},
      {"the same refusal of another bill's operation", resend, refused_again + shared_number,
       "the refusal's advice followed: re-post CS-P1-3", refused_again + shared_number, false},
      {"the same refusal, once refused again and once of an untouched bill", resend, refused_again + moved_line, resend,
       std::string(untouched_refusal) + moved_line, false},
      {"a claim the log lacks, for another reason", "void CS-P1-2",
       unfounded + "the log holds no change to AR_KNOCKOFF 216:\n  " + changed_knock_off, "void CS-P1-2",
       unfounded + "the log holds no AR_KNOCKOFF 216:\n  " + changed_knock_off, false},
      {"a claim the log lacks, the same way", "void CS-P1-2",
       unfounded + "the log holds no AR_KNOCKOFF 216:\n  " + changed_knock_off, "void CS-P1-2",
       unfounded + "the log holds no AR_KNOCKOFF 216:\n  " + changed_knock_off, true},
      {"texts that name nothing, of other bills' sales", resend,
       refused_again + handler + "Post verification failed: SL_CS cannot find DOCNO CS-P1-2", resend,
       refused_again + handler + "Post verification failed: SL_CS cannot find DOCNO CS-P1-4", false},
      {"rows written outside the bill's documents, other rows", "re-post CS-P1-2",
       "rows outside the bill's documents changed:\nAR_IV 2452 deleted", "re-post CS-P1-2",
       "rows outside the bill's documents changed:\nGL_TRANS 77 deleted", false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The keys are compared with each other and not with a fixed text, so their layout may change
    // freely. In the pair with "holds no change to AR_KNOCKOFF 216" against "holds no AR_KNOCKOFF
    // 216" the refusals are identical, and the words before them alone must part the keys.
    EXPECT_EQ(failure_key(c.operation, c.failure) == failure_key(c.other_operation, c.other_failure), c.same);
  }
}

}  // namespace
}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
