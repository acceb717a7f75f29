// The accountant play's answer to a refusal: its claim checked against the
// play's log, and only what its advice names done.
#include "accounting/bill_posting_routes/accountant_play.hpp"

namespace vontrel::accounting::bill_posting_routes::accountant_play {

// The refusal's claim checked against the play's log before its advice
// is followed: a claim the log does not bear out fails the step with the
// text, or is counted and listed where the run lists them. An operation
// refused again once the advice was followed is counted as advice not
// enough (or fails the step where the run is told to), unless what stands
// in its way now is only what the accountant changed after it took the
// advice (a save that waited on the refused posting, committed after it
// was judged).
auto AccountantPlay::refusal_judged(const PlayStep& step, const std::string& answered, bool must_post)
    -> std::optional<std::string> {
  const test::ClaimBooks books = claim_books(step);
  const std::string message = planting_live_refund ? planted_advice(step, books).value_or(answered) : answered;
  const test::RefusalClaim claim = test::refusal_claim_read(message);
  if (counting) ++claims_checked;
  if (auto unfounded = test::claim_unfounded(claim, books, message)) {
    // A run that lists the program's false claims goes on past one whose
    // documents it can still act on, its advice followed, and past a text
    // it cannot read, the accountant's changes since the bill last posted
    // undone.
    const bool listed = unfounded_claims_counted && (claim.advice == test::RefusalAdvice::accountant_acts ||
                                                     claim.advice == test::RefusalAdvice::unread);
    if (!listed) return fmt::format("{}{}:\n  {}", claim_unfounded_text, *unfounded, message);
    if (counting) ++unfounded_claims;
    if (unfounded_claim_texts.size() < 50) unfounded_claim_texts.push_back(*unfounded + ":\n  " + message);
  }
  PlayStep followed = step;
  if (must_post && !named_since_advice(claim, books)) {
    // Not enough: what stands in the way now stood when the last refusal
    // was given. Counted, printed and followed again, a few times, unless
    // the run is told to fail on it.
    if (advice_not_enough_fails || step.follow_rounds >= max_follow_rounds)
      return fmt::format("{}{}\n  the advice followed was: {}", advice_refused, message, advice_given[step.number]);
    if (counting) ++advice_not_enough;
    if (advice_not_enough_texts.size() < 50) advice_not_enough_texts.push_back(step.what + ":\n  " + message);
    ++followed.follow_rounds;
  }
  advice_given[step.number] = message;
  advice_follow(followed, claim);
  return std::nullopt;
}

// The fault planted in the program's words: advice to delete the bill's
// live refund, its cash book and knock-offs, as if they no longer stood
// with its documents, while its return and receivable stand untouched.
auto AccountantPlay::planted_advice(const PlayStep& step, const test::ClaimBooks& books) -> std::optional<std::string> {
  if (test::bill_documents_taken(books)) return std::nullopt;
  for (const auto& [id, columns] : written[step.number]) {
    if (!id.starts_with("AR_CF|")) continue;
    ++advice_planted;
    return fmt::format(
        "/post_bill direct handler failed: This Doc: {0}: the refund CF {1} of this bill no longer stand with its "
        "documents in Ardeno-Account (no longer under its numbers or in its ledger groups, or its sale and "
        "receivable are gone), and a re-post would leave them beside the documents it writes. Nothing was "
        "written; give them back their numbers or delete them in Ardeno-Account (with the sale and receivable "
        "gone, delete them), then void/repost again.",
        step.number, test::check_detail::value_of(columns, "DOCNO").value_or(""));
  }
  return std::nullopt;
}

// What a claim is checked against: the accountant's changes to the bill
// that stand, the bill's rows as its postings wrote them, and what the
// step did beside the posting.
auto AccountantPlay::claim_books(const PlayStep& step) -> test::ClaimBooks {
  test::ClaimBooks books;
  books.bill = step.number;
  for (auto* changes : {&changes_before_posted, &changes_since_posted}) {
    if (const auto found = changes->find(step.number); found != changes->end())
      for (const RowChange& row : found->second) books.log.push_back(&row);
  }
  books.live = written[step.number];
  books.key_of = [this](const std::string& table, const Columns& row) { return columns_key(table, row); };
  books.attachment_ended = step.end != 0;
  books.saved_beside = step.point >= 0;
  books.stale_body = step.what.find("from before the kind change") != std::string::npos;
  return books;
}

// Whether each document the claim names was changed by the accountant
// after the play took the last advice, or by a save that waited on the
// refused posting and committed once it answered; or, for a bank
// reconciliation, whether such a save reconciled the receipt.
auto AccountantPlay::named_since_advice(const test::RefusalClaim& claim, const test::ClaimBooks& books) const -> bool {
  if (claim.reconciled) return reconciled_after_refusal(books);
  if (claim.advice != test::RefusalAdvice::accountant_acts) return false;
  return std::ranges::all_of(claim.documents, [&](const test::NamedDocument& document) {
    if (document.action == test::NamedDocument::Action::none) return true;
    const std::set<int> changes = test::changes_of(test::logged_keys(document, books), books);
    return !changes.empty() && (*changes.rbegin() > advice_mark || saved_after_refusal(changes));
  });
}

// Whether one of `changes` was saved after the refusal the play took up
// last, by a save that waited on that posting.
auto AccountantPlay::saved_after_refusal(const std::set<int>& changes) const -> bool {
  return std::ranges::any_of(changes, [&](int change) { return change > refusal_mark && late_saves.contains(change); });
}

auto AccountantPlay::reconciled_after_refusal(const test::ClaimBooks& books) const -> bool {
  static const std::set<std::string> reconciled = {"RECONDATE"};
  std::set<int> changes;
  for (const test::LoggedRow* row : books.log) {
    if (row->table == "GL_TRANS" && test::check_detail::changed_in(*row, reconciled)) changes.insert(row->change);
  }
  return saved_after_refusal(changes);
}

// A refusal's advice followed, as the counter or the accountant would,
// doing what the text names and nothing else: a bill whose number is
// another's posts under a new one; the operation is sent again where
// the link or another writer was in the way; where the text asks the
// accountant to act, the accountant does that to each document it names
// (undoes the change to it, renumbers or deletes it, unapplies it, moves
// it out); then the operation is sent again, and it must post. A text
// that asks for nothing leaves the operation refused.
auto AccountantPlay::advice_follow(const PlayStep& step, const test::RefusalClaim& claim) -> void {
  refusal_mark = changes_made;
  std::erase_if(queued, [&](const PlayStep& waiting) { return waiting.after_repost && waiting.number == step.number; });
  // What the counter is told to send, it sends as its next re-post or
  // void, naming what the books hold.
  if (claim.advice == test::RefusalAdvice::counter_acts && claim.repost_then_void) {
    if (counting) ++advice_followed;
    advice_pending = step.number;
    undo_pending = false;
    counter_repost_then_void(step);
    return;
  }
  if (claim.advice == test::RefusalAdvice::none || claim.advice == test::RefusalAdvice::counter_acts) {
    if (counting) ++refused_without_advice;
    return;
  }
  if (counting) ++advice_followed;
  advice_pending = step.number;
  undo_pending = false;
  PlayStep next = step;
  next.what = "the refusal's advice followed: " + step.what.substr(0, step.what.find(" ("));
  next.point = -1;
  next.end = 0;
  next.must_post = true;
  if (claim.advice == test::RefusalAdvice::new_number) {
    // No bill of the counter's to void there: nothing is sent again.
    if (step.body["sl_cs"].value("cancelled", false)) {
      advice_pending.clear();
      return;
    }
    next.number = fmt::format("{}-R{}", step.number, step.serial);
    next.body["billNo"] = next.number;
    next.body["sl_cs"]["docno"] = next.number;
    next.body.erase("repost");
    next.body.erase("previousPosting");
    next.bill = -1;
    next.what += " under " + next.number;
    advice_pending = next.number;
    queued.push_back(std::move(next));
    return;
  }
  if (claim.advice == test::RefusalAdvice::unread) {
    PlayStep act{PlayStep::Kind::accountant, "", step.number, {}};
    act.undo = 1;
    act.bill = step.bill;
    queued.push_back(std::move(act));
    undo_pending = true;
  }
  if (claim.advice == test::RefusalAdvice::accountant_acts) {
    PlayStep act{PlayStep::Kind::accountant, "", step.number, {}};
    act.undo = 3;
    act.bill = step.bill;
    act.follow = claim.documents;
    queued.push_back(std::move(act));
    undo_pending = true;
    // What the accountant does first, then the counter's re-post.
    if (claim.repost_then_void) {
      counter_repost_then_void(step);
      return;
    }
  }
  queued.push_back(std::move(next));
}

// The counter's re-post a void's refusal asks for, which takes back what
// stands of the bill and posts it whole, then the void sent again. The
// re-post must post; the void is judged as any posting.
auto AccountantPlay::counter_repost_then_void(const PlayStep& step) -> void {
  // A void refused for half of the posting again and again, its re-post
  // posting each time, is followed a few times only: the run then goes on.
  if (step.follow_rounds >= max_follow_rounds) {
    if (counting) ++advice_not_enough;
    if (advice_not_enough_texts.size() < 50)
      advice_not_enough_texts.push_back(step.what + ":\n  refused for half of the posting after as many re-posts");
    return;
  }
  const std::string what = step.what.substr(0, step.what.find(" ("));
  PlayStep repost = step;
  ++repost.follow_rounds;
  repost.what = "the refusal's advice followed, the counter's re-post before: " + what;
  repost.body["sl_cs"].erase("cancelled");
  repost.body["repost"] = true;
  repost.point = -1;
  repost.end = 0;
  repost.must_post = true;
  PlayStep again = repost;
  again.what = "the refusal's advice followed: " + what;
  again.body = step.body;
  again.must_post = false;
  again.after_repost = true;
  queued.push_back(std::move(repost));
  queued.push_back(std::move(again));
}

// One step of either side; the failure, if any. A script of the
// accountant's that fails is the test's fault, told apart from a posting
// that broke the books.
auto AccountantPlay::play(const PlayStep& step) -> std::optional<std::string> {
  if (step.kind == PlayStep::Kind::posting) return posting_step(step);
  if (step.undo == 3) return advice_done(step);
  std::vector<RowChange>& since = changes_since_posted[step.number];
  const std::string change = step.undo ? undo_script(since) : accountant_change(step.number, step.change, step.serial);
  if (change.empty()) return std::nullopt;
  steps.push_back(fmt::format("accountant on {}{}:\n{}", step.number,
                              step.undo ? ", every change since it last posted undone" : "", change));
  const KeyedTables before = keyed_tables();
  if (auto failed = script_run(change)) return failed;
  if (step.undo) {
    rows_undone(step.number, since);
    changes_since_posted.erase(step.number);
  } else {
    touched[step.number] = true;
    changes_add(step.number, before, keyed_tables());
  }
  return std::nullopt;
}

// The accountant's script run in Ardeno-Account; its failure, if any.
auto AccountantPlay::script_run(const std::string& script) -> std::optional<std::string> {
  std::optional<BooksWrite> writing(std::in_place, *this);
  auto ran = db->run_isql(script + "\nCOMMIT;");
  writing.reset();
  if (ran) return std::nullopt;
  script_failed = true;
  return "the accountant's script failed: " + ran.error().message;
}

// A row of the bill's that the accountant deleted is the bill's again
// once written back as it was, though a posting meanwhile dropped it
// from the bill's documents: the bill's next take-back takes it.
auto AccountantPlay::rows_undone(const std::string& number, const std::vector<RowChange>& rows) -> void {
  for (const RowChange& row : rows) {
    if (row.bills && row.after.empty())
      written[number].emplace(row.table + "|" + columns_key(row.table, row.before), row.before);
  }
}

// What a refusal named done to each document as its text asks: the
// accountant's changes to it undone (which deletes one the accountant
// wrote), or, as Ardeno-Account does them, a document deleted, a
// knock-off unapplied, a line moved out. Nothing else is touched.
auto AccountantPlay::advice_done(const PlayStep& step) -> std::optional<std::string> {
  if (advice_pending == step.number) undo_pending = false;
  const test::ClaimBooks books = claim_books(step);
  std::set<int> undone;
  std::vector<std::string> moves;
  for (const test::NamedDocument& document : step.follow) {
    if (auto failure = named_action(step, document, books, undone, moves)) {
      script_failed = true;
      return failure;
    }
  }
  std::vector<RowChange> rows;
  for (auto* changes : {&changes_before_posted, &changes_since_posted}) {
    for (const RowChange& row : (*changes)[step.number])
      if (undone.contains(row.change)) rows.push_back(row);
  }
  std::ranges::stable_sort(rows, {}, &RowChange::change);
  if (const std::string undo = undo_script(rows); !undo.empty()) {
    steps.push_back(fmt::format("accountant on {}, the changes the refusal names undone:\n{}", step.number, undo));
    if (auto failed = script_run(undo)) return failed;
    rows_undone(step.number, rows);
    for (auto* changes : {&changes_before_posted, &changes_since_posted})
      std::erase_if((*changes)[step.number], [&](const RowChange& row) { return undone.contains(row.change); });
  }
  if (!moves.empty()) {
    const std::string script = fmt::format("{}", fmt::join(moves, "\n"));
    steps.push_back(fmt::format("accountant on {}, as the refusal asks:\n{}", step.number, script));
    const KeyedTables before = keyed_tables();
    if (auto failed = script_run(script)) return failed;
    changes_add(step.number, before, keyed_tables());
  }
  advice_mark = changes_made;
  return std::nullopt;
}

// One document's part of the advice: the changes to undo added to
// `undone`, or a move of the accountant's to `moves`.
auto AccountantPlay::named_action(const PlayStep& step, const test::NamedDocument& document,
                                  const test::ClaimBooks& books, std::set<int>& undone, std::vector<std::string>& moves)
    -> std::optional<std::string> {
  using Action = test::NamedDocument::Action;
  if (document.action == Action::none) return std::nullopt;
  const std::set<std::string> keys = test::logged_keys(document, books);
  const bool accountants = std::ranges::any_of(books.log, [&](const RowChange* row) {
    return row->before.empty() && keys.contains(row->table + "|" + columns_key(row->table, row->after));
  });
  const bool undoes = document.action == Action::undo || (document.action == Action::renumber_or_delete && accountants);
  if (undoes && !keys.empty()) {
    const std::set<int> changes = test::changes_of(keys, books);
    undone.insert(changes.begin(), changes.end());
    return std::nullopt;
  }
  const Columns* row = current_row(document);
  // Gone already with another document's undo or deletion.
  if (!row) return std::nullopt;
  std::optional<std::string> script = document.action == Action::move_out
                                          ? test::line_moved_out(document, 890000 + step.serial * 10 + 7)
                                      : document.action == Action::regroup ? test::document_regrouped(document, *row)
                                      : document.action == Action::unapply
                                          ? test::knock_off_unapplied(document, *row, step.number)
                                          : test::document_deleted(document, *row);
  if (!script) {
    return fmt::format("the refusal asks the accountant to act on {} {}, which the play cannot do", document.table,
                       document.number);
  }
  moves.push_back(std::move(*script));
  return std::nullopt;
}

// The row of the document as the books hold it now, if they do.
auto AccountantPlay::current_row(const test::NamedDocument& document) -> const Columns* {
  kept_rows = keyed_tables();
  const auto table = kept_rows.find(document.table);
  if (table == kept_rows.end()) return nullptr;
  for (const auto& [key, columns] : table->second) {
    if (test::check_detail::row_is(document, document.table, columns)) return &columns;
  }
  return nullptr;
}

}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
