#pragma once
// An accountant's save that waits on the posting's locks, as the accounting
// product's saves do, for the tests that race one against a take-back: the
// save runs on a connection of its own in a thread of its own, and the
// test sees, by the order of events alone, whether one of its statements
// waits on a lock, whether they are all done, and how it ended. Beside it
// the hooks that hold the take-back at one point and, once released, its
// next attempt at the gate before its locks.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/bill_posting_routes/test_support.hpp"

namespace vontrel::accounting::bill_posting_routes::test {

// Whether a statement of `attachment` runs now and has waited on another
// transaction's lock (the database counts each wait as it starts).
inline bool statement_has_waited(Connection& monitor, std::int64_t attachment) {
  auto transaction = Transaction::begin(monitor, fresh_read_committed(true));
  EXPECT_TRUE(transaction) << transaction.error().message;
  const std::string count = bill_posting::test::dump_rows(
      monitor,
      fmt::format("SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$RECORD_STATS R ON R.MON$STAT_ID=S.MON$STAT_ID "
                  "WHERE S.MON$STATE=1 AND S.MON$ATTACHMENT_ID={} AND R.MON$RECORD_WAITS>0",
                  attachment));
  (void)transaction->rollback(false);
  return count != "0\n";
}

// Generous: the database ends a circle of waits after its deadlock time (a
// second on the tests' peer), and the posting's attempts after it fit many
// times over; a posting that waits again in the transaction that holds its
// locks, instead of giving way, keeps the save waiting for a hundred such
// rounds.
inline constexpr auto race_watchdog = std::chrono::seconds(60);

// The save of `statements` (each one statement) in one transaction that
// waits on other transactions' locks. Once every statement is done it
// commits when the test lets it (at once with `commit_at_once`); a
// statement that fails, or changes nothing when `every_one_changes`, rolls
// it back.
class WaitingSave {
 public:
  struct End {
    bool committed = false;
    std::string failure;  // the database's text, or what changed nothing
    int at = 0;           // its place among `events`, when given
  };

  // `events`, when given, numbers the save's end among the test's events.
  WaitingSave(Connection& accountant, std::vector<std::string> statements, bool commit_at_once, bool every_one_changes,
              std::atomic<int>* events = nullptr)
      : accountant_(accountant), attachment_(attachment_id(accountant)), events_(events) {
    if (commit_at_once) {
      answered_ = true;
      commit_.set_value(true);
    }
    ended_ = std::async(std::launch::async, [this, statements = std::move(statements), every_one_changes] {
      End end = run(statements, every_one_changes);
      if (events_ != nullptr) end.at = ++*events_;
      return end;
    });
  }
  WaitingSave(const WaitingSave&) = delete;
  WaitingSave& operator=(const WaitingSave&) = delete;
  ~WaitingSave() {
    let_commit(false);
    if (ended_.valid()) ended_.wait();
  }

  std::int64_t attachment() const { return attachment_; }
  bool ended() const { return ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  bool statements_done() const { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Commits (or, with false, rolls back) the save once its statements are
  // done; the first word counts.
  void let_commit(bool commit) {
    const std::scoped_lock lock(mutex_);
    if (answered_) return;
    answered_ = true;
    commit_.set_value(commit);
  }
  End end() { return ended_.get(); }

 private:
  End run(const std::vector<std::string>& statements, bool every_one_changes) {
    auto transaction = Transaction::begin(accountant_, fresh_read_committed(true));
    if (!transaction) return finish({false, transaction.error().message});
    for (const std::string& sql : statements) {
      auto done = accountant_.execute(sql);
      if (!done || (every_one_changes && *done == 0)) {
        (void)transaction->rollback(false);
        return finish({false, done ? "changed nothing: " + sql : done.error().message});
      }
    }
    done_promise_.set_value();
    if (!commit_future_.get()) {
      (void)transaction->rollback(false);
      return {false, "rolled back by the test"};
    }
    if (auto committed = transaction->commit(false); !committed) return {false, committed.error().message};
    return {true, ""};
  }
  End finish(End end) {
    done_promise_.set_value();
    return end;
  }

  Connection& accountant_;
  std::int64_t attachment_;
  std::atomic<int>* events_;
  std::mutex mutex_;
  bool answered_ = false;
  std::promise<bool> commit_;
  std::shared_future<bool> commit_future_ = commit_.get_future().share();
  std::promise<void> done_promise_;
  std::shared_future<void> done_ = done_promise_.get_future().share();
  std::future<End> ended_;
};

// The take-back of `bill` held at `point` the first time it gets there,
// until released; after that, its next attempt held before its locks (at
// the gate) until the gate opens, so that a posting that gave way to the
// save starts again only once the test has read the books with the save.
class TakeBackRaceHooks {
 public:
  TakeBackRaceHooks(bill_posting::TakeBackPoint point, std::string bill) {
    bill_posting::take_back_hook_set([this, point, bill](bill_posting::TakeBackPoint at, std::string_view number) {
      if (number != bill) return;
      std::unique_lock lock(mutex_);
      if (!held_ && at == point) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      } else if (released_ && !gate_passed_ && at == bill_posting::TakeBackPoint::before_locks) {
        at_gate_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return gate_open_; });
        gate_passed_ = true;
      }
    });
  }
  ~TakeBackRaceHooks() {
    release();
    gate_open();
    bill_posting::take_back_hook_set({});
  }
  TakeBackRaceHooks(const TakeBackRaceHooks&) = delete;
  TakeBackRaceHooks& operator=(const TakeBackRaceHooks&) = delete;

  // Whether the posting got to the point before `posting` (its answer)
  // ended; bounded only so that one that does neither fails the test.
  template <typename Answer>
  bool reached_before(std::future<Answer>& posting) {
    for (int look = 0; look < 12000; ++look) {
      {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return held_; })) return true;
      }
      if (posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const std::scoped_lock lock(mutex_);
        return held_;
      }
    }
    return false;
  }
  void release() {
    const std::scoped_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool at_gate() {
    const std::scoped_lock lock(mutex_);
    return at_gate_ && !gate_open_;
  }
  void gate_open() {
    const std::scoped_lock lock(mutex_);
    gate_open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  bool at_gate_ = false;
  bool gate_open_ = false;
  bool gate_passed_ = false;
};

}  // namespace vontrel::accounting::bill_posting_routes::test
