// The accountant play's races: the accountant's save landing at one point
// of a posting's take-back, and the posting's attachment or statements
// ended under it.
#include "accounting/bill_posting_routes/accountant_play.hpp"

namespace vontrel::accounting::bill_posting_routes::accountant_play {

// The statements of an isql script, each ending in ";".
auto AccountantPlay::script_statements(const std::string& script) -> std::vector<std::string> {
  std::vector<std::string> statements;
  for (std::size_t start = 0; start < script.size();) {
    std::size_t end = script.find(";\n", start);
    if (end == std::string::npos) end = script.back() == ';' ? script.size() - 1 : script.size();
    std::string sql = script.substr(start, end - start);
    start = end + 2;
    if (sql.find_first_not_of(" \n") != std::string::npos) statements.push_back(std::move(sql));
  }
  return statements;
}

// Whether the save failed in the database's words about another
// transaction's lock (a circle of waits, or a row the posting changed or
// deleted while the save waited on it), not in its script's fault.
auto AccountantPlay::refused_by_the_database(const std::string& message) -> bool {
  return message.find("lock conflict") != std::string::npos || message.find("deadlock") != std::string::npos ||
         message.find("concurrent") != std::string::npos ||
         message.find("cannot update erased record") != std::string::npos;
}

// How the accountant's save during a take-back ended: counted, named in
// the trail, and a committed one takes the bill for touched. The
// failure of the accountant's script, if any.
auto AccountantPlay::race_save_ended(const PlayStep& step, const test::WaitingSave::End& end, const char* when)
    -> std::optional<std::string> {
  const auto& point_name = take_back_points[step.point].first;
  steps.push_back(fmt::format("accountant on {} {} ({} {}):\n{}", step.number, point_name,
                              end.committed ? "saved" : "refused: " + end.failure, when,
                              accountant_change(step.number, step.change, step.serial)));
  if (end.committed) {
    if (counting) ++races_saved;
    touched[step.number] = true;
    return std::nullopt;
  }
  if (refused_by_the_database(end.failure)) {
    if (counting) ++races_refused;
    return std::nullopt;
  }
  script_failed = true;
  return "the accountant's script failed: " + end.failure;
}

// The same once the accountant's save committed: what it changed is
// kept for the accountant to undo.
auto AccountantPlay::saved_books_read(const std::string& number, std::set<std::string>& before_violations,
                                      std::string& before_gaps) -> void {
  const KeyedTables before = last_tables;
  books_read(before_violations, before_gaps);
  changes_add(number, before, last_tables);
}

// The books as the next posting step starts from them, read now.
auto AccountantPlay::books_read(std::set<std::string>& before_violations, std::string& before_gaps) -> void {
  before_violations = violations();
  before_gaps = balance_gaps();
  last_tables = keyed_tables();
}

// The attachments on the server but the test's own connection's and
// `monitor`'s, and the server's own.
// The monitoring tables hold still for a transaction: each look is one.
auto AccountantPlay::other_attachments(Connection& monitor) -> std::string {
  auto look = Transaction::begin(monitor, test::fresh_read_committed(true));
  if (!look) return "";
  const std::string listed = bill_posting::test::dump_rows(
      monitor, fmt::format("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID NOT IN ({}, "
                           "CURRENT_CONNECTION) AND MON$SYSTEM_FLAG=0",
                           own_attachment));
  (void)look->rollback(false);
  std::vector<std::string> ids;
  for (std::size_t start = 0; start < listed.size();) {
    const std::size_t end = std::min(listed.find('\n', start), listed.size());
    if (end > start) ids.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  return fmt::format("{}", fmt::join(ids, ", "));
}

// A statement of the test's own on `monitor`, in a transaction of its own.
auto AccountantPlay::monitor_execute(Connection& monitor, const std::string& sql) -> void {
  auto transaction = Transaction::begin(monitor, test::fresh_read_committed(true));
  if (!transaction) return;
  (void)monitor.execute(sql);
  (void)transaction->commit(false);
}

// The posting of `step` held at its point while the accountant ends its
// attachment (DELETE FROM MON$ATTACHMENTS), or, once it goes on, every
// statement the attachment runs (DELETE FROM MON$STATEMENTS) until the
// posting answers. Then no attachment of the posting stays on the
// server. The failure, if any: the posting never answering, or an
// attachment left.
auto AccountantPlay::ended_posting(const PlayStep& step, std::pair<int, Json>& answer) -> std::optional<std::string> {
  const BooksWrite writing(*this);
  Connection monitor = connect();
  own_attachment = test::attachment_id(*connection);
  auto hold = std::make_shared<test::TakeBackHold>(end_points[step.end_point].second, step.number);
  auto posting = std::make_shared<std::future<std::pair<int, Json>>>(
      std::async(std::launch::async, [this, body = step.body] { return post("/post_bill", body); }));
  if (!hold->reached_before(*posting)) {
    if (counting) ++ends_unreached;
    hold->release();
    answer = posting->get();
    return std::nullopt;
  }
  const std::string posting_attachment = other_attachments(monitor);
  if (step.end == 1 && !posting_attachment.empty()) {
    monitor_execute(monitor,
                    fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID IN ({})", posting_attachment));
  }
  hold->release();
  const auto until = std::chrono::steady_clock::now() + end_watchdog;
  while (posting->wait_for(std::chrono::milliseconds(step.end == 2 ? 1 : 20)) != std::future_status::ready) {
    if (step.end == 2 && !posting_attachment.empty()) {
      monitor_execute(monitor, fmt::format("DELETE FROM MON$STATEMENTS WHERE MON$STATE=1 AND MON$ATTACHMENT_ID IN ({})",
                                           posting_attachment));
    }
    if (std::chrono::steady_clock::now() > until) {
      // The posting's thread waits on: what it holds is kept alive past
      // the test rather than waited for.
      static std::vector<std::shared_ptr<void>> left_waiting;
      left_waiting.push_back(posting);
      left_waiting.push_back(hold);
      return fmt::format("the posting did not answer within {} s once the accountant ended its {}",
                         end_watchdog.count(), step.end == 1 ? "attachment" : "statements");
    }
  }
  answer = posting->get();
  if (counting) ++ends_played;
  for (const auto left_until = std::chrono::steady_clock::now() + end_watchdog;;) {
    const std::string left = other_attachments(monitor);
    if (left.empty()) break;
    if (std::chrono::steady_clock::now() > left_until) {
      return fmt::format("attachments {} were left on the server after the posting answered", left);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Whether the accountant's save waits on the posting's locks. The
// database shows a wait among its monitoring figures only once the
// waiting attachment has published them, which on a loaded machine it
// may not do for a long while. A save still running after the look is
// taken as waiting: the posting goes on, and the save then ends with it,
// waits for it at the gate or commits after it, each judged by
// raced_posting, so the step is judged soundly whichever it was.
auto AccountantPlay::save_waits(test::WaitingSave& save, Connection& monitor) -> bool {
  bool waits = false;
  const auto looked_until = std::chrono::steady_clock::now() + save_wait_look;
  while (!save.statements_done() && !waits && std::chrono::steady_clock::now() < looked_until) {
    waits = test::statement_has_waited(monitor, save.attachment());
    if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!save.statements_done()) waits = true;
  return waits;
}

// The posting of `step` held at its point of the take-back while the
// accountant saves its change on another connection, waiting on the
// posting's locks as the accounting product does. A save whose
// statements are all done while the posting is held commits then, and
// the step is judged from the books with it, as if the accountant had
// saved just before it. A save that waits on one of the posting's locks
// goes on once the posting's transaction ends: when the posting gave way
// to it (its next attempt waits at the gate), the save commits and the
// posting's next attempt is judged from the books with it; when the
// posting answered, the save commits only after the step is judged (see
// posting_step), as a change that came after it; or the database
// refuses the save in its words. Never do both wait: the watchdog only
// ends a hang, which fails the step. A posting that never gets to the
// point (nothing to take back) runs alone. The failure, if any.
auto AccountantPlay::raced_posting(const PlayStep& step, std::pair<int, Json>& answer,
                                   std::set<std::string>& before_violations, std::string& before_gaps)
    -> std::optional<std::string> {
  const BooksWrite writing(*this);
  auto accountant = std::make_unique<Connection>(connect());
  Connection monitor = connect();
  test::TakeBackRaceHooks hooks(take_back_points[step.point].second, step.number);
  auto posting = std::async(std::launch::async, [this, &step] { return post("/post_bill", step.body); });
  // While the posting is held its writes and locks are not committed:
  // what the test reads meanwhile is the last committed version, waiting
  // on none of them.
  if (!hooks.reached_before(posting)) {
    if (counting) ++races_unreached;
    hooks.release();
    answer = posting.get();
    return std::nullopt;
  }
  if (auto begun = connection->begin(test::fresh_read_committed(false)); !begun) {
    hooks.release();
    answer = posting.get();
    return "the test's reads could not begin: " + begun.error().message;
  }
  const std::string change = accountant_change(step.number, step.change, step.serial);
  if (change.empty()) {
    (void)connection->commit(false);
    hooks.release();
    answer = posting.get();
    return std::nullopt;
  }
  auto save = std::make_unique<test::WaitingSave>(*accountant, script_statements(change), false, false);
  const bool waits = save_waits(*save, monitor);
  if (!waits) {
    save->let_commit(true);
    const test::WaitingSave::End end = save->end();
    auto failure = race_save_ended(step, end, "while the posting was held");
    if (end.committed) saved_books_read(step.number, before_violations, before_gaps);
    (void)connection->commit(false);
    hooks.release();
    answer = posting.get();
    return failure;
  }
  (void)connection->commit(false);
  if (counting) ++races_waited;
  hooks.release();
  std::optional<std::string> failure = waited_save_ended(step, save, accountant, posting, hooks, monitor,
                                                         before_violations, before_gaps);
  hooks.gate_open();
  if (posting.wait_until(std::chrono::steady_clock::now() + test::race_watchdog) != std::future_status::ready) {
    return failure.value_or("the posting did not answer after the accountant's save ended");
  }
  answer = posting.get();
  // Read past the save's open changes while it waits to commit.
  if (pending_save) (void)connection->begin(test::fresh_read_committed(false));
  return failure;
}

// The accountant's save that waits on the posting's locks, once the
// posting goes on: it ends with the posting, commits once the posting gave
// way to it (its next attempt then starts from the save), or is kept to
// commit after the step is judged; the watchdog only ends a hang. The
// failure, if any.
auto AccountantPlay::waited_save_ended(const PlayStep& step, std::unique_ptr<test::WaitingSave>& save,
                                       std::unique_ptr<Connection>& accountant,
                                       std::future<std::pair<int, Json>>& posting, test::TakeBackRaceHooks& hooks,
                                       Connection& monitor, std::set<std::string>& before_violations,
                                       std::string& before_gaps) -> std::optional<std::string> {
  const auto until = std::chrono::steady_clock::now() + test::race_watchdog;
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    const bool answered = posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (save->ended()) {
      return race_save_ended(step, save->end(), "while the posting ran");
    }
    if (save->statements_done() && hooks.at_gate()) {
      // The posting gave way: its next attempt starts from the save.
      if (counting) ++races_gave_way;
      save->let_commit(true);
      const test::WaitingSave::End end = save->end();
      std::optional<std::string> failure = race_save_ended(step, end, "once the posting gave way");
      if (end.committed) saved_books_read(step.number, before_violations, before_gaps);
      return failure;
    }
    if (save->statements_done() && answered) {
      pending_save = std::move(save);
      pending_accountant = std::move(accountant);
      pending_step = step;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > until) {
      (void)monitor.execute(fmt::format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID={}", save->attachment()));
      return "the posting and the accountant's save waited on each other until the watchdog ended the save";
    }
  }
}

// The save that waited on the posting, once the step is judged: committed,
// as the accountant's change after the posting.
auto AccountantPlay::pending_save_commit() -> std::optional<std::string> {
  if (connection->in_transaction()) (void)connection->commit(false);
  // Read past the save's writes, which wait for its commit.
  (void)connection->begin(test::fresh_read_committed(false));
  const KeyedTables before = keyed_tables();
  (void)connection->commit(false);
  std::optional<BooksWrite> writing(std::in_place, *this);
  pending_save->let_commit(true);
  const test::WaitingSave::End end = pending_save->end();
  writing.reset();
  if (end.committed) {
    changes_add(pending_step.number, before, keyed_tables());
    late_saves.insert(changes_made);
  }
  auto failure = race_save_ended(pending_step, end, "after the posting answered");
  pending_save.reset();
  pending_accountant.reset();
  return failure;
}

}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
