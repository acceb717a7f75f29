// The accountant play's fixture (accountant_play_test.cpp tells what it
// plays and checks): a step, the points where the accountant's save or end
// lands, and the play's state and moves, defined in accountant_play_*_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounting/bill_posting_routes/play_failure_key.hpp"
#include "accounting/bill_posting_routes/refusal_advice_scripts.hpp"
#include "accounting/bill_posting_routes/refusal_claim_check.hpp"
#include "accounting/bill_posting_routes/refusal_claims.hpp"
#include "accounting/bill_posting_routes/test_support.hpp"
#include "accounting/bill_posting_routes/waiting_save.hpp"
#include "accounting_invariants/accounting_invariants.hpp"

namespace vontrel::accounting::bill_posting_routes::accountant_play {

using test::bill_body;
using test::bill_line;
using test::bill_payment;
using test::ledger_pair;

inline std::uint64_t environment_number(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

// One step of the play, as the generator drew it: a posting's body, or which
// change of the accountant's (its SQL is made when it is played, from the
// keys the database then holds).
struct PlayStep {
  enum class Kind { posting, accountant };
  Kind kind;
  std::string what;
  std::string number;
  Json body;
  int change = 0;
  int serial = 0;
  int bill = 0;
  // For a posting with the accountant's change saved while its take-back
  // is held at one point (an index into take_back_points), else -1.
  int point = -1;
  // For a posting whose attachment (1) or running statements (2) the
  // accountant ends while it is held at one point (an index into
  // end_points), else 0.
  int end = 0;
  int end_point = 0;
  // The operation a refusal's advice leads to: it must post.
  bool must_post = false;
  // For the accountant's step: every change since the bill last posted
  // undone, a move of the accountant's own (1), or what a refusal names
  // done to the documents in `follow`, as its text asks (3).
  int undo = 0;
  std::vector<test::NamedDocument> follow = {};
  // For the operation sent again: how often its advice was followed again
  // where it was not enough (a run told to go on past such advice).
  int follow_rounds = 0;
  // A void sent again once the counter's re-post before it posts: dropped
  // when that re-post is refused, whose own advice is followed instead.
  bool after_repost = false;
};

// Where the accountant's save lands in a take-back.
inline const std::pair<const char*, bill_posting::TakeBackPoint> take_back_points[] = {
    {"before the take-back's locks", bill_posting::TakeBackPoint::before_locks},
    {"before the take-back locks the record's cash books", bill_posting::TakeBackPoint::before_cash_books_lock},
    {"between the closure's reads and its locks", bill_posting::TakeBackPoint::closure_read},
    {"before the take-back's commit", bill_posting::TakeBackPoint::before_commit},
};

// How long the play looks for the accountant's save to end or show a wait
// on the posting's locks before it takes the save as waiting: a save of a
// few rows of the play's small books ends in milliseconds unless it waits.
inline constexpr auto save_wait_look = std::chrono::seconds(10);

// Where the accountant ends the posting's attachment or statements.
inline const std::pair<const char*, bill_posting::TakeBackPoint> end_points[] = {
    {"before its take-back's locks", bill_posting::TakeBackPoint::before_locks},
    {"between the closure's reads and its locks", bill_posting::TakeBackPoint::closure_read},
    {"before its take-back removes anything", bill_posting::TakeBackPoint::before_removal},
    {"before its stock movements", bill_posting::TakeBackPoint::before_stock_movements},
    {"before its commit", bill_posting::TakeBackPoint::before_commit},
};

// The sequence shortened while it still fails: chunks of it dropped, the
// chunks halved when none can go, each candidate cut after the step where
// it fails. `failing_at` plays a sequence and answers the position of its
// failing step; `sequence` fails at its last step. Stops at `deadline`
// with the shortest found so far.
template <typename Step, typename FailingAt>
std::vector<Step> shortest_failing(std::vector<Step> sequence, FailingAt failing_at,
                                   std::chrono::steady_clock::time_point deadline) {
  std::size_t parts = 2;
  while (sequence.size() > 1 && std::chrono::steady_clock::now() < deadline) {
    const std::size_t chunk = (sequence.size() + parts - 1) / parts;
    bool shortened = false;
    for (std::size_t start = 0; start < sequence.size() && std::chrono::steady_clock::now() < deadline;
         start += chunk) {
      std::vector<Step> candidate(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(),
                       sequence.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, sequence.size())),
                       sequence.end());
      if (const std::optional<std::size_t> at = failing_at(candidate)) {
        candidate.resize(*at + 1);
        sequence = std::move(candidate);
        parts = std::max<std::size_t>(parts - 1, 2);
        shortened = true;
        break;
      }
    }
    if (!shortened) {
      if (chunk == 1) break;
      parts = std::min(sequence.size(), parts * 2);
    }
  }
  return sequence;
}

// Every table's rows by primary key (by the whole row where a table has
// none), each row as its columns' "NAME=value".
using KeyedTables = std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, std::string>>>>;

// A date or time as SQL reads it back (a date alone at midnight).
inline std::string column_text(const Column& column) {
  if (column.value.is_null()) return "NULL";
  if (const Timestamp* at = column.value.timestamp()) {
    if (at->hour == 0 && at->minute == 0 && at->second == 0 && at->fraction == 0)
      return fmt::format("{:04}-{:02}-{:02}", at->year, at->month, at->day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:04}", at->year, at->month, at->day, at->hour, at->minute,
                       at->second, at->fraction);
  }
  return bill_posting::column_trimmed_text(column.value);
}

inline std::string row_key(const Row& row, const std::vector<std::string>& key_columns) {
  std::vector<std::string> values;
  for (const Column& column : row) {
    if (key_columns.empty() || std::ranges::find(key_columns, column.name) != key_columns.end())
      values.push_back(column_text(column));
  }
  return fmt::format("{}", fmt::join(values, "|"));
}

class AccountantPlay : public test::LayoutPostingApi {
 protected:
  using Columns = std::vector<std::pair<std::string, std::string>>;
  // What the accountant changed on the books since a bill last posted, row
  // by row: what a refusal's claim is checked against, and what the
  // accountant undoes.
  using RowChange = test::LoggedRow;
  // The accountant leaves the books as it likes; what is checked is that no
  // posting step breaks what held before it.
  void TearDown() override {}
  std::mt19937_64 random;
  int posted = 0;
  int refused = 0;

  int pick(int count) { return static_cast<int>(random() % static_cast<std::uint64_t>(count)); }

  Json random_bill(const std::string& number, bool refund);

  static bool is_refund(const Json& body) { return body["sl_cs"]["docamt"].get<double>() < 0; }

  std::string one(const std::string& sql);

  static std::string open_amount_taken_back(const std::string& receivable);

  static std::string same_customer_receivable(const std::string& number, int key, bool refund);

  static std::string enlarged_payment(const std::string& payment, int key);

  // One change of the accountant's on the documents of `number`, as an
  // isql script; empty when the bill has nothing it applies to.
  static constexpr int accountant_change_count = 27;
  // The keys an accountant's change reads from the books before it is made.
  struct ChangeKeys {
    std::string number;
    std::string receivable;
    std::string group;
    std::string payment;
    std::string credit_note;
    int key;
  };
  std::string accountant_change(const std::string& number, int change, int serial);
  std::optional<std::string> payments_change(const ChangeKeys& keys, int change);
  std::optional<std::string> receivables_change(const ChangeKeys& keys, int change);
  std::optional<std::string> settlements_change(const ChangeKeys& keys, int change);
  std::optional<std::string> numbers_change(const ChangeKeys& keys, int change);

  const std::vector<std::pair<std::string, std::vector<std::string>>>& user_tables();

  // The books as the last read found them, kept until anything writes to
  // the database: the books after one step are the books before the next,
  // and reading them again took about half of a long run's time. Every
  // write (a posting, the accountant's script or save, a fresh database)
  // moves `books_version` on as it starts and as it ends, and nothing read
  // while one runs is kept.
  std::atomic<std::uint64_t> books_version{0};
  std::atomic<int> books_writes{0};
  struct BooksWrite {
    explicit BooksWrite(AccountantPlay& play) : play(play) {
      ++play.books_writes;
      ++play.books_version;
    }
    ~BooksWrite() {
      ++play.books_version;
      --play.books_writes;
    }
    BooksWrite(const BooksWrite&) = delete;
    BooksWrite& operator=(const BooksWrite&) = delete;
    AccountantPlay& play;
  };
  template <typename Value, typename Read>
  Value books_read_once(std::optional<std::pair<std::uint64_t, Value>>& kept, Read read) {
    const std::uint64_t version = books_version.load();
    const bool still = books_writes.load() == 0;
    if (still && kept && kept->first == version) return kept->second;
    Value value = read();
    if (still && books_writes.load() == 0 && books_version.load() == version) kept.emplace(version, value);
    return value;
  }
  std::optional<std::pair<std::uint64_t, KeyedTables>> kept_tables;
  std::optional<std::pair<std::uint64_t, std::set<std::string>>> kept_violations;
  std::optional<std::pair<std::uint64_t, std::string>> kept_gaps;

  std::pair<int, Json> post(std::string_view path, const Json& body);

  KeyedTables keyed_tables();

  KeyedTables keyed_tables_read();

  std::string balance_gaps();

  std::string balance_gaps_read();

  static bool shared_table(const std::string& table);

  bool closure_record(const std::string& bill, const KeyedTables& before, const KeyedTables& after);

  std::optional<std::string> changed_document_taken(const std::string& bill, const KeyedTables& after, bool voiding);

  std::optional<std::string> earlier_set_kept_beside(const PlayStep& step, const KeyedTables& after);

  static std::vector<std::string> changed_outside(const KeyedTables& before, const KeyedTables& after,
                                                  const std::set<std::string>& closure, bool posted);

  std::set<std::string> violations();

  std::set<std::string> violations_read();

  std::string trail() const { return fmt::format("{}", fmt::join(steps, "\n")); }

  std::optional<std::string> document_left_live(const std::string& bill, const KeyedTables& after);

  std::optional<std::string> posting_step(const PlayStep& step);

  std::optional<std::string> posting_step_judged(const PlayStep& step);
  void posted_changes_kept(const std::string& number, const KeyedTables& after_tables);
  std::optional<std::string> posted_judged(const PlayStep& step, const KeyedTables& after_tables,
                                           const std::set<std::string>& before_violations,
                                           const std::string& before_gaps);

  static std::vector<std::string> script_statements(const std::string& script);

  static bool refused_by_the_database(const std::string& message);

  std::optional<std::string> race_save_ended(const PlayStep& step, const test::WaitingSave::End& end, const char* when);

  void saved_books_read(const std::string& number, std::set<std::string>& before_violations, std::string& before_gaps);

  void books_read(std::set<std::string>& before_violations, std::string& before_gaps);

  std::string other_attachments(Connection& monitor);

  static void monitor_execute(Connection& monitor, const std::string& sql);

  std::optional<std::string> ended_posting(const PlayStep& step, std::pair<int, Json>& answer);

  std::optional<std::string> refusal_judged(const PlayStep& step, const std::string& answered, bool must_post);

  std::optional<std::string> planted_advice(const PlayStep& step, const test::ClaimBooks& books);

  test::ClaimBooks claim_books(const PlayStep& step);

  bool named_since_advice(const test::RefusalClaim& claim, const test::ClaimBooks& books) const;
  bool saved_after_refusal(const std::set<int>& changes) const;
  bool reconciled_after_refusal(const test::ClaimBooks& books) const;

  void advice_follow(const PlayStep& step, const test::RefusalClaim& claim);
  void counter_repost_then_void(const PlayStep& step);

  static bool counted_under_number(const std::string& violation);

  std::optional<std::string> own_documents_miscounted(const std::string& number, const KeyedTables& after);

  static bool names_bill(const std::string& violation, const std::string& number);

  std::optional<std::string> raced_posting(const PlayStep& step, std::pair<int, Json>& answer,
                                           std::set<std::string>& before_violations, std::string& before_gaps);

  static bool save_waits(test::WaitingSave& save, Connection& monitor);
  std::optional<std::string> waited_save_ended(const PlayStep& step, std::unique_ptr<test::WaitingSave>& save,
                                               std::unique_ptr<Connection>& accountant,
                                               std::future<std::pair<int, Json>>& posting,
                                               test::TakeBackRaceHooks& hooks, Connection& monitor,
                                               std::set<std::string>& before_violations, std::string& before_gaps);
  std::optional<std::string> pending_save_commit();

  PlayStep maybe_raced(PlayStep step, std::uint64_t count);

  std::optional<std::string> play(const PlayStep& step);

  std::optional<std::string> script_run(const std::string& script);

  void rows_undone(const std::string& number, const std::vector<RowChange>& rows);

  std::optional<std::string> advice_done(const PlayStep& step);

  std::optional<std::string> named_action(const PlayStep& step, const test::NamedDocument& document,
                                          const test::ClaimBooks& books, std::set<int>& undone,
                                          std::vector<std::string>& moves);

  const Columns* current_row(const test::NamedDocument& document);

  // What the accountant changed on the books since a bill last posted, row
  // by row, so that the accountant can undo it as a refusal's advice asks.
  std::map<std::string, std::vector<RowChange>> changes_since_posted;
  std::map<std::string, std::vector<RowChange>> changes_before_posted;
  int changes_made = 0;

  void changes_add(const std::string& number, const KeyedTables& before, const KeyedTables& after);

  Columns key_part(const std::string& table, const Columns& row);

  std::string columns_key(const std::string& table, const Columns& row);

  std::vector<RowChange> changes_standing(const std::vector<RowChange>& changes, const KeyedTables& after);

  static std::string sql_literal(const std::string& value);

  std::string row_found(const std::string& table, const Columns& row);

  std::string undo_script(const std::vector<RowChange>& changes);

  std::vector<std::string> change_undone(const std::vector<RowChange>& rows);

  bool same_failure(const PlayStep& step, const std::string& failure) const;

  std::optional<std::size_t> replay_failing_at(const std::vector<PlayStep>& sequence);

  void fresh_database();

  PlayStep next_step(std::vector<Json>& bills, std::uint64_t count);
  PlayStep counter_step(const std::vector<Json>& bills, const std::string& number, int which, std::uint64_t count);

  std::optional<std::string> played_run(std::uint64_t step_target, std::chrono::seconds budget,
                                        std::vector<PlayStep>& played);

  PlayStep maybe_ended(PlayStep step);

  std::vector<std::string> steps;
  std::vector<std::pair<std::string, std::vector<std::string>>> tables_read;
  std::map<std::string, std::map<std::string, Columns>> written;
  std::map<std::string, bool> touched;
  KeyedTables last_tables;
  int untouched_refused = 0;
  int races_saved = 0;
  int races_refused = 0;
  int races_waited = 0;
  int races_gave_way = 0;
  int races_unreached = 0;
  std::unique_ptr<test::WaitingSave> pending_save;
  std::unique_ptr<Connection> pending_accountant;
  PlayStep pending_step;
  std::optional<std::string> last_failure;
  // The run's failure as the shortener judges it (failure_key).
  std::string target_key;
  // Bounded only so that a posting that never answers fails the step.
  static constexpr std::chrono::seconds end_watchdog{120};
  std::vector<PlayStep> queued;
  // The number whose refusal's advice the next posting follows, and
  // whether the accountant's undo is still to come before it.
  std::string advice_pending;
  // The refusal whose advice each number's next operation follows: a
  // refusal again names it, and the shortener tells one advice from another.
  std::map<std::string, std::string> advice_given;
  bool undo_pending = false;
  std::vector<Json> earlier_kind = std::vector<Json>(4);
  std::int64_t own_attachment = 0;
  int advice_followed = 0;
  int claims_checked = 0;
  int refused_without_advice = 0;
  // The planted advice fault, and how often it was planted.
  bool planting_live_refund = false;
  int advice_planted = 0;
  // Advice that was not enough (the operation sent again refused for what
  // stood already) is counted and printed, and the run goes on checking
  // every claim; VONTREL_ACCOUNTANT_ADVICE_NOT_ENOUGH=fail fails the run on it.
  bool advice_not_enough_fails = false;
  // A claim the log does not hold, or a text the play cannot read, is
  // counted and printed, its advice followed (for a text it cannot read,
  // the accountant's changes since the bill last posted undone): the
  // program still gives a few such texts, and the books are judged all the
  // same. VONTREL_ACCOUNTANT_CLAIMS=list fails the run on them at its end,
  // after listing every one it met; =fail fails it at the first.
  bool unfounded_claims_counted = false;
  int unfounded_claims = 0;
  std::vector<std::string> unfounded_claim_texts;
  // How often an operation's advice is followed again where it was not
  // enough before the run fails on it: a refusal naming one more fact each
  // time the one before was mended.
  static constexpr int max_follow_rounds = 8;
  int advice_not_enough = 0;
  std::vector<std::string> advice_not_enough_texts;
  // The accountant's last change when the play last followed a refusal's
  // advice: only a change after it may refuse the operation sent again.
  int advice_mark = 0;
  // The accountant's changes saved by a save that waited on a refused
  // posting and committed after it answered, and the accountant's last
  // change when the play took up the last refusal: such a change came
  // after that refusal, which could not name it.
  std::set<int> late_saves;
  int refusal_mark = 0;
  KeyedTables kept_rows;
  int ends_played = 0;
  int ends_unreached = 0;
  bool script_failed = false;
  bool last_posted = false;
  bool counting = true;
};

}  // namespace vontrel::accounting::bill_posting_routes::accountant_play
