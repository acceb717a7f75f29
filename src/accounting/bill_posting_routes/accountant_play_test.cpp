// The accountant played at random between the counter's postings: a seeded
// generator interleaves first posts, re-posts with other lines and payments,
// kind changes between sale and refund, points earned and redeemed, and
// voids of a few bills with what the accountant does to their documents in
// the accounting product (renumbering, moving, re-saving, cancelling,
// deleting, enlarging and editing them, reconciling the receipt, settling
// the bill with another customer's receipt or the customer's own credit
// note, writing another customer's invoice or the customer's own receivable
// under its number, an adjustment into its ledger group). Now and then a
// re-post, kind change or void is held at one point of its take-back
// (before its locks, before it locks the record's cash books, between the
// closure's reads and its locks, before its commit) while one of those
// changes is saved on another connection that waits on the posting's
// locks, as the accounting product's saves do: the save commits while the
// posting is held, or once the posting gave way to it, and the step is
// judged from the books with it; or it commits after the posting answered,
// as a change after the step; or the database refuses it in its words.
// Judged by the order of events: never do both wait, a watchdog only
// ending a hang.
// The counter also sends what a counter sends: a void or re-post with the
// body from before the bill's kind changed (the sale's after it came back
// as a refund, or the reverse), and the re-post of a bill the books never
// held under whose number the accountant wrote a receivable; and now and
// then the accountant ends the posting's attachment or its running
// statements at one point of it (take_back_hooks.hpp), after which the
// posting must answer and leave no attachment on the server.
// After every posting step either the posting was refused and nothing
// changed, and the bill was one the accountant had touched since its last
// posting (or whose attachment it ended); then the refusal's claim is
// checked against the play's log of the accountant's changes (every
// document it names written or changed by the accountant, every change it
// lists in the log: refusal_claim_check.hpp), and only what its advice
// names is done (that change undone, that document deleted, unapplied or
// moved out, the bill posted under a new number, the operation sent again
// where the link or another writer was in the way), and the operation sent
// again must post. A claim the log does not hold, or a text the play
// cannot read, is listed and printed (VONTREL_ACCOUNTANT_CLAIMS=list or
// =fail fails the run on it). One refused again for what stood when the advice was
// given is counted and printed as advice not enough (with
// VONTREL_ACCOUNTANT_ADVICE_NOT_ENOUGH=fail it fails the run). The
// accountant also undoes every change since the bill last posted now and
// then, of its own accord. Or it answered "Posted", the bookkeeper's checks report nothing
// they did not report before the step (compared whole) and nothing of the
// bill's own number at all, the outstanding amounts and stock balances
// moved exactly with the documents, no document or ledger line the
// accountant changed the amount or date of was taken back, a void left none of the bill's
// sales, returns or receivables live, and no row changed outside what the
// bill's postings wrote, found by the keys they wrote.
//
// VONTREL_ACCOUNTANT_SEED replays a run; VONTREL_ACCOUNTANT_STEPS runs that
// many steps (the longer run), else as many as fit in
// VONTREL_ACCOUNTANT_SECONDS (50 by default, for each layout). The count and the seed are
// printed; a failure prints the shortest sequence of steps that still fails
// (VONTREL_ACCOUNTANT_SHRINK_SECONDS bounds the search, 600 by default).
#include <gtest/gtest.h>

#include "accounting/bill_posting_routes/accountant_play.hpp"

namespace vontrel::accounting::bill_posting_routes::accountant_play {

// One posting step: refused with nothing changed (and never for a bill
// the accountant left alone, but for the counter's own input), or posted
// with no new broken invariant, the balances moved exactly with the
// documents, and nothing changed outside the bill's own documents as its
// postings wrote them. The failure, if any.
// The posting step judged, then the accountant's save that waited on it
// committed after it, if there is one.
auto AccountantPlay::posting_step(const PlayStep& step) -> std::optional<std::string> {
  std::optional<std::string> failure = posting_step_judged(step);
  if (!pending_save) return failure;
  std::optional<std::string> saved = pending_save_commit();
  return failure ? failure : saved;
}

auto AccountantPlay::posting_step_judged(const PlayStep& step) -> std::optional<std::string> {
  // Only right after the refusal it follows, and its undo if it has one:
  // a shortened sequence may have lost them.
  const bool must_post = step.must_post && advice_pending == step.number && !undo_pending;
  advice_pending.clear();
  std::set<std::string> before_violations = violations();
  std::string before_gaps = balance_gaps();
  last_tables = keyed_tables();
  std::pair<int, Json> answered;
  if (step.end != 0) {
    if (auto failed = ended_posting(step, answered)) return failed;
  } else if (step.point < 0) {
    answered = post("/post_bill", step.body);
  } else if (auto failed = raced_posting(step, answered, before_violations, before_gaps)) {
    return failed;
  }
  const auto& [status, answer] = answered;
  const std::string message = answer.value("error_message", answer.value("status", ""));
  steps.push_back(fmt::format("{} -> {} {}\n  {}", step.what, status, message, step.body.dump()));
  if (counting) ++(status == 200 ? posted : refused);
  last_posted = status == 200;
  const KeyedTables after_tables = keyed_tables();
  if (status != 200) {
    const std::vector<std::string> written_rows = changed_outside(last_tables, after_tables, {}, false);
    if (!written_rows.empty()) return fmt::format("a refusal wrote:\n{}", fmt::join(written_rows, "\n"));
    // An operation whose attachment the accountant ended may be refused
    // for it, in the link's words, and is sent again.
    if (!must_post && !touched[step.number] && step.end == 0) {
      if (counting) ++untouched_refused;
      return std::string(untouched_refusal) + message;
    }
    return refusal_judged(step, message, must_post);
  }
  return posted_judged(step, after_tables, before_violations, before_gaps);
}

// A posting step that answered "Posted", judged against the books before
// it: no new broken invariant, the balances moved exactly with the
// documents, nothing of the accountant's taken, nothing changed outside
// the bill's documents. The failure, if any.
auto AccountantPlay::posted_judged(const PlayStep& step, const KeyedTables& after_tables,
                                   const std::set<std::string>& before_violations, const std::string& before_gaps)
    -> std::optional<std::string> {
  // A document of another customer under the bill's number is counted
  // with the bill's by the checks of one receivable a sale and of a
  // number written once: the posting leaves the accountant's document.
  const bool others_under_number =
      one(fmt::format("SELECT (SELECT COUNT(*) FROM AR_IV WHERE DOCNO='{0}' AND CODE<>'300-C0001')+(SELECT "
                      "COUNT(*) FROM AR_CN WHERE DOCNO='{0}' AND CODE<>'300-C0001') FROM RDB$DATABASE",
                      step.number)) != "0";
  // A posting that changed nothing (a void of a bill voided already)
  // leaves what was wrong before as it was: the accountant's own
  // receivable of the bill's customer beside the voided bill is the
  // accountant's to mend, and the void's own documents are judged below.
  const bool changed_nothing = after_tables == last_tables;
  for (const std::string& violation : violations()) {
    if (!before_violations.contains(violation)) {
      // The count of those checks moves as the bill's own documents come
      // and go beside the accountant's: the bill's own alone are counted
      // instead.
      if (!others_under_number || !names_bill(violation, step.number) || !counted_under_number(violation)) {
        return violation;
      }
      if (auto own = own_documents_miscounted(step.number, after_tables)) return *own;
      continue;
    }
    if (names_bill(violation, step.number) && !others_under_number && !changed_nothing) {
      return "the posting left a broken invariant of its own bill standing: " + violation;
    }
  }
  if (const std::string gaps = balance_gaps(); gaps != before_gaps) {
    return fmt::format("the balances moved apart from the documents:\nbefore\n{}after\n{}", before_gaps, gaps);
  }
  const bool voiding = step.body["sl_cs"].value("cancelled", false);
  if (auto taken = changed_document_taken(step.number, after_tables, voiding)) return taken;
  if (auto beside = earlier_set_kept_beside(step, after_tables)) return beside;
  if (voiding) {
    if (auto live = document_left_live(step.number, after_tables)) return live;
  }
  std::set<std::string> closure;
  for (const auto& [id, columns] : written[step.number]) closure.insert(id);
  posted_changes_kept(step.number, after_tables);
  for (const auto& [id, columns] : written[step.number]) closure.insert(id);
  const std::vector<std::string> changed = changed_outside(last_tables, after_tables, closure, true);
  if (changed.empty()) return std::nullopt;
  return fmt::format("rows outside the bill's documents changed:\n{}", fmt::join(changed, "\n"));
}

// What the accountant changed before a posting that answered "Posted"
// stays in the log that refusals' claims are checked against: a later
// refusal may name it, and its advice undoes it. Once the bill is written
// anew, only the changes the posting left standing whole stay: another
// customer's document under the bill's number, which a posting leaves
// beside its own and a later take-back refuses, naming it for the
// accountant to delete; the bill stays touched while one stands.
void AccountantPlay::posted_changes_kept(const std::string& number, const KeyedTables& after_tables) {
  auto& older = changes_before_posted[number];
  auto& later = changes_since_posted[number];
  older.insert(older.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
  changes_since_posted.erase(number);
  if (closure_record(number, last_tables, after_tables)) {
    std::vector<RowChange> standing = changes_standing(older, after_tables);
    touched[number] = !standing.empty();
    if (standing.empty()) {
      changes_before_posted.erase(number);
    } else {
      older = std::move(standing);
    }
  }
}

// Whether a shortened sequence fails as the run did: the same kind of
// failure of the same operation, with the same claim (failure_key).
auto AccountantPlay::same_failure(const PlayStep& step, const std::string& failure) const -> bool {
  return failure_key(step.what, failure) == target_key;
}

// The sequence played again on a database fresh from the fixtures: the
// position of the step that fails as the run did, if one does.
auto AccountantPlay::replay_failing_at(const std::vector<PlayStep>& sequence) -> std::optional<std::size_t> {
  fresh_database();
  steps.clear();
  written.clear();
  touched.clear();
  changes_since_posted.clear();
  changes_before_posted.clear();
  advice_mark = 0;
  late_saves.clear();
  refusal_mark = 0;
  queued.clear();
  advice_pending.clear();
  advice_given.clear();
  undo_pending = false;
  script_failed = false;
  for (std::size_t position = 0; position < sequence.size(); ++position) {
    last_failure = play(sequence[position]);
    if (last_failure) {
      if (script_failed || !same_failure(sequence[position], *last_failure)) return std::nullopt;
      return position;
    }
  }
  return std::nullopt;
}

auto AccountantPlay::fresh_database() -> void {
  const BooksWrite writing(*this);
  connection.reset();
  db.reset();
  auto created = testing::FirebirdTestDatabase::create(fixtures());
  ASSERT_TRUE(created) << created.error().message;
  db.emplace(std::move(*created));
  auto connected = ardenoacc_connect(db->settings());
  ASSERT_TRUE(connected) << connected.error().message;
  connection.emplace(std::move(*connected));
  if (GetParam().extra_sql) {
    ASSERT_TRUE(db->run_isql(GetParam().extra_sql));
  }
}

// The seeded play for `step_target` steps (for `budget` without one),
// every step kept in `played`; the failure, if any.
auto AccountantPlay::played_run(std::uint64_t step_target, std::chrono::seconds budget, std::vector<PlayStep>& played)
    -> std::optional<std::string> {
  const auto started = std::chrono::steady_clock::now();
  std::vector<Json> bills(4);
  std::optional<std::string> failure;
  // A refusal's advice is followed to its end even past the count.
  while ((step_target ? played.size() < step_target : std::chrono::steady_clock::now() - started < budget) ||
         !queued.empty()) {
    played.push_back(next_step(bills, played.size() + 1));
    last_posted = false;
    failure = play(played.back());
    // The next re-post, kind change and void start from what was posted
    // last; the body from before a kind change is kept for a stale one.
    const PlayStep& last = played.back();
    if (last_posted && last.bill >= 0 && !last.body["sl_cs"].value("cancelled", false)) {
      Json& bill = bills[last.bill];
      if (!bill.is_null() && bill["billNo"] == last.body["billNo"] && is_refund(bill) != is_refund(last.body))
        earlier_kind[last.bill] = bill;
      bill = last.body;
    }
    if (failure || HasFatalFailure()) break;
    // A long run shows how fast it goes as the books grow.
    if (played.size() % 500 == 0) {
      std::printf(
          "accountant play: %zu steps in %lld s\n", played.size(),
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()));
      std::fflush(stdout);
    }
  }
  return failure;
}

TEST(AccountantPlayShrinking, TheShortestSequenceThatStillFailsIsKept) {
  struct Case {
    const char* name;
    std::vector<int> sequence;
    std::function<bool(const std::vector<int>&)> fails;
    std::vector<int> shortest;
  };
  auto holds = [](const std::vector<int>& sequence, std::vector<int> wanted) {
    // `wanted` in its order, anywhere in the sequence.
    std::size_t found = 0;
    for (int value : sequence) found += found < wanted.size() && wanted[found] == value;
    return found == wanted.size();
  };
  auto first = [](int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), 0);
    return values;
  };
  const std::vector<Case> cases = {
      {"two steps far apart",
       first(98),
       [&](const auto& s) {
         return holds(s, {3, 97});
       },
       {3, 97}},
      {"three steps in order",
       first(61),
       [&](const auto& s) {
         return holds(s, {10, 11, 60});
       },
       {10, 11, 60}},
      {"the last step alone", first(100), [&](const auto& s) { return holds(s, {99}); }, {99}},
      {"one step", {7}, [&](const auto& s) { return holds(s, {7}); }, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failing_at = [&](const std::vector<int>& sequence) -> std::optional<std::size_t> {
      for (std::size_t end = 1; end <= sequence.size(); ++end) {
        if (c.fails(std::vector<int>(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(end))))
          return end - 1;
      }
      return std::nullopt;
    };
    EXPECT_EQ(shortest_failing(c.sequence, failing_at, std::chrono::steady_clock::now() + std::chrono::hours(1)),
              c.shortest);
  }
}

TEST_P(AccountantPlay, EveryPostingStepIsRefusedWithNothingWrittenOrKeepsTheBooksRight) {
  const std::uint64_t seed = environment_number("VONTREL_ACCOUNTANT_SEED", std::random_device{}());
  const std::uint64_t step_target = environment_number("VONTREL_ACCOUNTANT_STEPS", 0);
  const auto budget = std::chrono::seconds(environment_number("VONTREL_ACCOUNTANT_SECONDS", 50));
  random.seed(seed);
  const char* not_enough = std::getenv("VONTREL_ACCOUNTANT_ADVICE_NOT_ENOUGH");
  advice_not_enough_fails = not_enough && std::string_view(not_enough) == "fail";
  const char* claims = std::getenv("VONTREL_ACCOUNTANT_CLAIMS");
  unfounded_claims_counted = !claims || std::string_view(claims) != "fail";
  const bool unfounded_claims_fail = claims && std::string_view(claims) == "list";
  std::vector<PlayStep> played;
  std::optional<std::string> failure = played_run(step_target, budget, played);
  std::printf(
      "accountant play: %zu steps (%d posted, %d refused, %d of them of untouched bills, %d refusals' claims "
      "checked, %d refusals' advice followed, %d refusals with nothing to follow; accountant's saves during a take-back: %d saved, %d refused by the database, %d waited on its "
      "locks, %d of them the take-back gave way to, %d take-backs never got to the point; %d attachments or "
      "statements ended, %d postings never got to the point), seed %llu\n",
      played.size(), posted, refused, untouched_refused, claims_checked, advice_followed, refused_without_advice,
      races_saved, races_refused, races_waited, races_gave_way, races_unreached, ends_played, ends_unreached,
      static_cast<unsigned long long>(seed));
  if (unfounded_claims > 0) {
    std::printf("accountant play: %d refusals claimed what the play's log does not hold, or said what it cannot "
                "read:\n%s\n",
                unfounded_claims, fmt::format("{}", fmt::join(unfounded_claim_texts, "\n")).c_str());
    if (unfounded_claims_fail)
      ADD_FAILURE() << unfounded_claims << " refusals claimed what the play's log does not hold";
  }
  if (advice_not_enough > 0) {
    std::printf("accountant play: %d refusals of an operation sent again after its advice was followed, for what "
                "stood when that advice was given:\n%s\n",
                advice_not_enough, fmt::format("{}", fmt::join(advice_not_enough_texts, "\n")).c_str());
  }
  RecordProperty("refused", std::to_string(refused));
  RecordProperty("advice_followed", std::to_string(advice_followed));
  RecordProperty("claims_checked", std::to_string(claims_checked));
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("steps", std::to_string(played.size()));
  if (!failure) return;
  if (script_failed) FAIL() << *failure << "\nafter:\n" << trail() << "\nseed " << seed;
  // The run's own failure first, whole, with its seed: shortening takes
  // long and may find nothing, and what it finds is judged against this.
  const std::string original = fmt::format(
      "{}\nseed {} (VONTREL_ACCOUNTANT_SEED replays the whole run), at step {}: {}", *failure, seed, played.size(),
      played.back().what);
  std::printf("accountant play failed: %s\n", original.c_str());
  std::fflush(stdout);
  const std::string whole_trail = trail();
  // Shortened while it still fails the same way, each try on a fresh
  // database; bounded so that a long failing run still ends with the
  // shortest found so far.
  counting = false;
  target_key = failure_key(played.back().what, *failure);
  const auto shrink_budget = std::chrono::seconds(environment_number("VONTREL_ACCOUNTANT_SHRINK_SECONDS", 600));
  const std::vector<PlayStep> shortest = shortest_failing(
      played, [&](const auto& sequence) { return replay_failing_at(sequence); },
      std::chrono::steady_clock::now() + shrink_budget);
  if (!replay_failing_at(shortest)) {
    FAIL() << original << "\nplayed again, no sequence fails the same way; the whole run:\n" << whole_trail;
  }
  FAIL() << original << "\nthe shortest sequence that fails the same way (" << shortest.size() << " of "
         << played.size() << " steps), with " << *last_failure << "\n"
         << trail();
}

// Last turn's advice fault planted in the program's refusal: a text that
// names the bill's live refund for deletion. The play must fail on it
// within its run, printing the text, before it deletes anything.
TEST_P(AccountantPlay, AdviceToDeleteALiveRefundFailsThePlayWithinItsRun) {
  random.seed(environment_number("VONTREL_ACCOUNTANT_SEED", 4242));
  planting_live_refund = true;
  std::vector<PlayStep> played;
  const std::optional<std::string> failure = played_run(800, std::chrono::seconds(0), played);
  ASSERT_GT(advice_planted, 0) << "no refusal of a bill with a live refund in " << played.size() << " steps";
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with(claim_unfounded_text)) << *failure;
  EXPECT_NE(failure->find("AR_CF"), std::string::npos) << *failure;
  EXPECT_NE(failure->find("the refund CF"), std::string::npos) << *failure;
}

// The accountant's save that waited on a refused void's locks (the
// receipt bank reconciled while the void held its lines) and committed
// once it answered came after that refusal, which could not name it: the
// void its advice sends again, refused for the reconciliation, is no
// advice not enough. A cash sale whose cash book the accountant changed,
// then the void raced at the closure's reads.
TEST_P(AccountantPlay, AReconciliationSavedWhileARefusedVoidHeldItsLinesIsNoAdviceNotEnough) {
  advice_not_enough_fails = true;
  const std::string number = "CS-R1";
  const Json bill = test::cash_sale(number);
  const int closure_read = 2;
  ASSERT_EQ(take_back_points[closure_read].second, bill_posting::TakeBackPoint::closure_read);
  const std::vector<PlayStep> sequence = {
      {PlayStep::Kind::posting, "first post " + number, number, bill, 0, 1, 0},
      {PlayStep::Kind::accountant, "", number, {}, 20, 2, 0},
      {PlayStep::Kind::posting, "void " + number, number, test::as_void(bill), 18, 3, 0, closure_read},
  };
  for (const PlayStep& step : sequence) {
    const std::optional<std::string> failure = play(step);
    ASSERT_FALSE(failure) << *failure << "\n" << trail();
  }
  ASSERT_EQ(late_saves.size(), 1U) << "the reconciliation did not wait on the void:\n" << trail();
  for (int serial = 4; !queued.empty(); ++serial) {
    PlayStep step = std::move(queued.front());
    queued.erase(queued.begin());
    step.serial = serial;
    const std::optional<std::string> failure = play(step);
    EXPECT_FALSE(failure) << *failure << "\n" << trail();
  }
  EXPECT_NE(trail().find("is done Bank Reconciliation"), std::string::npos) << trail();
}

INSTANTIATE_TEST_SUITE_P(Layouts, AccountantPlay,
                         ::testing::Values(test::as_shipped, test::without_payment_number_indexes), test::layout_name);

}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
