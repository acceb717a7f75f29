#include "shared/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vontrel::shared {
namespace {

TEST(TaskFailureTextTest, QuotesAndEscapesTheMessage) {
  struct Case {
    std::string message;
    const char* text;
  };
  const Case cases[] = {
      {"boom", R"(task 7 panicked with message "boom")"},
      {"say \"no\"", R"(task 7 panicked with message "say \"no\"")"},
      {"a\\b\nc\td\re", R"(task 7 panicked with message "a\\b\nc\td\re")"},
      {std::string("nul\0esc\x1b", 8), R"(task 7 panicked with message "nul\0esc\u{1b}")"},
      {"it's caf\xc3\xa9", "task 7 panicked with message \"it's caf\xc3\xa9\""},
      {"bad\xff", "task 7 panicked with message \"bad\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(task_panicked_text(7, c.message), c.text);
  EXPECT_EQ(task_panicked_text(8), "task 8 panicked");
  EXPECT_EQ(task_cancelled_text(9), "task 9 was cancelled");
}

TEST(BlockingPoolTest, ReturnsTheJobsValue) {
  BlockingPool pool(2);
  EXPECT_EQ(pool.run([] { return 6 * 7; }).get().value(), 42);
  EXPECT_TRUE(pool.run([] {}).get().has_value());

  // A job's own error is its value, not a task failure.
  const Result<Result<int>> outcome = pool.run([]() -> Result<int> { return fail("no such bill"); }).get();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().message, "no such bill");
}

TEST(BlockingPoolTest, TakesMoveOnlyJobs) {
  BlockingPool pool(1);
  auto owned = std::make_unique<int>(5);
  EXPECT_EQ(pool.run([owned = std::move(owned)] { return *owned + 1; }).get().value(), 6);
}

TEST(BlockingPoolTest, ReportsAThrowingJobAndGoesOn) {
  BlockingPool pool(1);
  const std::regex with_message(R"(task \d+ panicked with message "disk on fire")");
  const std::regex without_message(R"(task \d+ panicked)");

  const Result<int> thrown = pool.run([]() -> int { throw std::runtime_error("disk on fire"); }).get();
  ASSERT_FALSE(thrown.has_value());
  EXPECT_TRUE(std::regex_match(thrown.error().message, with_message)) << thrown.error().message;

  const Result<void> odd = pool.run([] { throw 42; }).get();
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(std::regex_match(odd.error().message, without_message)) << odd.error().message;

  // The next job of the same pool works.
  EXPECT_EQ(pool.run([] { return 1; }).get().value(), 1);
}

TEST(BlockingPoolTest, NumbersTasksDistinctly) {
  BlockingPool pool(2);
  const std::string first = pool.run([] { throw 1; }).get().error().message;
  const std::string second = pool.run([] { throw 1; }).get().error().message;
  EXPECT_NE(first, second);
}

TEST(BlockingPoolTest, CancelsQueuedAndLaterJobsWhenStopped) {
  BlockingPool pool(1);
  std::promise<void> started;
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  auto first = pool.run([&started, gate_future] {
    started.set_value();
    gate_future.wait();
    return 1;
  });
  started.get_future().wait();
  auto queued = pool.run([] { return 2; });
  pool.stop();
  auto later = pool.run([] { return 3; });
  ASSERT_FALSE(later.get().has_value());
  gate.set_value();
  pool.join();

  EXPECT_EQ(first.get().value(), 1);  // a running job goes on to its end
  const Result<int> cancelled = queued.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(std::regex_match(cancelled.error().message, std::regex(R"(task \d+ was cancelled)")))
      << cancelled.error().message;
}

TEST(BlockingPoolTest, CallsTheCompletionOnceForEveryJob) {
  std::atomic<int> values{0};
  std::atomic<int> failures{0};
  std::latch all_done(100);
  BlockingPool pool(4);
  for (int i = 0; i < 100; ++i) {
    pool.run_then(
        [i] {
          if (i % 10 == 0) throw std::runtime_error("x");
          return i;
        },
        [&](Result<int> outcome) {
          (outcome ? values : failures).fetch_add(1);
          all_done.count_down();
        });
  }
  all_done.wait();
  EXPECT_EQ(values.load(), 90);
  EXPECT_EQ(failures.load(), 10);
}

// Outside-peer jobs that wait until the test lets them go: the pool's
// places for them fill, the rest wait holding no thread, and local jobs
// still run on the threads kept for them.
struct HeldOutsideJobs {
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  std::atomic<int> started{0};
  std::vector<std::future<Result<int>>> answers;

  void give(BlockingPool& pool, int count) {
    for (int i = 0; i < count; ++i) {
      answers.push_back(pool.run(
          [this, i] {
            started.fetch_add(1);
            released.wait();
            return i;
          },
          JobWaits::outside(PeerFamily::accounting)));
    }
  }
};

template <class Condition>
bool eventually(Condition condition) {
  for (int look = 0; look < 6000; ++look) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(BlockingPoolTest, OutsidePeerJobsLeaveTheReservedThreadsToLocalJobs) {
  struct Case {
    std::size_t threads;
    std::size_t reserve;
    int places;  // outside-peer jobs on threads at once
  };
  const Case cases[] = {{4, 1, 3}, {4, 3, 1}, {4, 4, 1}, {4, 9, 1}, {3, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.reserve << " reserved");
    BlockingPool pool(c.threads, c.reserve);
    HeldOutsideJobs held;
    held.give(pool, c.places + 5);
    ASSERT_TRUE(eventually([&] { return held.started.load() == c.places; }));
    EXPECT_EQ(pool.outside_peer_jobs(), static_cast<std::size_t>(c.places + 5));
    if (static_cast<std::size_t>(c.places) < c.threads) {
      // Local jobs as many as the threads left, all running at once.
      const std::size_t left = c.threads - static_cast<std::size_t>(c.places);
      std::latch together(static_cast<std::ptrdiff_t>(left));
      std::vector<std::future<Result<int>>> local;
      for (std::size_t i = 0; i < left; ++i) {
        local.push_back(pool.run([&together] {
          together.arrive_and_wait();
          return 1;
        }));
      }
      for (auto& answer : local) EXPECT_EQ(answer.get().value(), 1);
    }
    EXPECT_EQ(held.started.load(), c.places) << "a waiting outside-peer job took a place";
    held.gate.set_value();
    for (int i = 0; i < c.places + 5; ++i) EXPECT_EQ(held.answers[static_cast<std::size_t>(i)].get().value(), i);
    // A job has answered just before it ends.
    EXPECT_TRUE(eventually([&] { return pool.outside_peer_jobs() == 0; })) << pool.outside_peer_jobs();
  }
}

TEST(BlockingPoolTest, OutsidePeerJobsWaitingForAPlaceAreCancelledWhenJoined) {
  BlockingPool pool(2, 1);
  HeldOutsideJobs held;
  held.give(pool, 3);
  ASSERT_TRUE(eventually([&] { return held.started.load() == 1; }));
  pool.stop();
  held.gate.set_value();
  pool.join();
  EXPECT_EQ(held.answers[0].get().value(), 0);
  for (std::size_t i = 1; i < 3; ++i) {
    const Result<int> cancelled = held.answers[i].get();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(std::regex_match(cancelled.error().message, std::regex(R"(task \d+ was cancelled)")))
        << cancelled.error().message;
  }
}

// Outside-peer jobs that each wait until the test lets that one go.
struct GatedJobs {
  struct Job {
    std::promise<void> gate;
    std::atomic<bool> started{false};
    std::future<Result<int>> answer;
  };
  std::vector<std::unique_ptr<Job>> jobs;

  // The index of the job given. One that `answers` hears from its peer
  // as it starts, as an attach the server answered.
  std::size_t give(BlockingPool& pool, PeerFamily family, std::shared_ptr<JobCaller> caller = nullptr,
                   std::uint64_t peer = 0, bool answers = false) {
    auto job = std::make_unique<Job>();
    Job* held = job.get();
    const int index = static_cast<int>(jobs.size());
    held->answer = pool.run(
        [held, released = job->gate.get_future().share(), index, answers] {
          if (answers) BlockingPool::job_peer_answered();
          held->started = true;
          released.wait();
          return index;
        },
        JobWaits::outside(family, peer), std::move(caller));
    jobs.push_back(std::move(job));
    return jobs.size() - 1;
  }
  std::size_t started() const {
    std::size_t n = 0;
    for (const auto& job : jobs) n += job->started.load() ? 1 : 0;
    return n;
  }
  bool started(std::size_t index) const { return jobs[index]->started.load(); }
  void release(std::size_t index) { jobs[index]->gate.set_value(); }
  void release_all() {
    for (auto& job : jobs) {
      try {
        job->gate.set_value();
      } catch (const std::future_error&) {
        // let go already
      }
    }
  }
};

bool cancelled(const Result<int>& answer) {
  return !answer && std::regex_match(answer.error().message, std::regex(R"(task \d+ was cancelled)"));
}

// Ten places for outside work: the terminals keep three, the accounting
// family two, and five are shared.
PeerReserves test_reserves() {
  PeerReserves reserves{};
  reserves[static_cast<std::size_t>(PeerFamily::terminals)] = 3;
  reserves[static_cast<std::size_t>(PeerFamily::accounting)] = 2;
  return reserves;
}

// A family alone takes its own places and every shared one; the places
// another family keeps stay free for it.
TEST(BlockingPoolTest, AFamilyAloneTakesItsReserveAndEverySharedPlace) {
  BlockingPool pool(12, 2, test_reserves());
  EXPECT_EQ(pool.shared_places(), 5u);
  GatedJobs held;
  for (int i = 0; i < 12; ++i) held.give(pool, PeerFamily::terminals);
  ASSERT_TRUE(eventually([&] { return held.started() == 8; })) << held.started();
  EXPECT_EQ(pool.outside_peer_jobs(PeerFamily::terminals), 12u);
  held.release_all();
  for (auto& job : held.jobs) EXPECT_TRUE(job->answer.get().has_value());
}

// With the shared places and its own held by one family, another family's
// job starts at once on a place of its own reserve; past that it waits
// with the rest. A place of a reserve that ends goes to its own family,
// however long others have waited; a shared place goes to the job that has
// waited longest.
TEST(BlockingPoolTest, AnotherFamilyStartsOnItsReserveWhileOneHoldsTheSharedPlaces) {
  BlockingPool pool(10, 0, test_reserves());
  GatedJobs held;
  for (int i = 0; i < 12; ++i) held.give(pool, PeerFamily::terminals);
  ASSERT_TRUE(eventually([&] { return held.started() == 8; }));
  const std::size_t first_waiting_terminal = 8;
  ASSERT_FALSE(held.started(first_waiting_terminal));

  const std::size_t accounting_a = held.give(pool, PeerFamily::accounting);
  const std::size_t accounting_b = held.give(pool, PeerFamily::accounting);
  ASSERT_TRUE(eventually([&] { return held.started(accounting_a) && held.started(accounting_b); }));
  const std::size_t accounting_c = held.give(pool, PeerFamily::accounting);
  const std::size_t mail = held.give(pool, PeerFamily::mail);
  EXPECT_EQ(held.started(), 10u);

  held.release(accounting_a);
  ASSERT_TRUE(eventually([&] { return held.started(accounting_c); }));
  EXPECT_FALSE(held.started(first_waiting_terminal)) << "a terminal job took the accounting family's place";

  held.release(0);  // a terminal job on a shared place
  ASSERT_TRUE(eventually([&] { return held.started(first_waiting_terminal); }));
  EXPECT_FALSE(held.started(mail));
  held.release_all();
  for (auto& job : held.jobs) EXPECT_TRUE(job->answer.get().has_value());
  EXPECT_TRUE(eventually([&] { return pool.outside_peer_jobs() == 0; }));
}

// One server's calls that never end hold its share of the family's places
// and no more: with every place of its share held, a call to another
// server of the family starts at once, and so does one that names no
// server. With more servers' calls running each share shrinks: a place one
// of the first server's calls frees goes past its waiting calls to a later
// call of another, and once the others' calls have ended, to its own.
TEST(BlockingPoolTest, OneServersCallsTakeTheirShareAndLeaveTheRestToTheFamilysOtherServers) {
  BlockingPool pool(10, 0, test_reserves());
  // Seven places in reach: the family's two and the five shared.
  ASSERT_EQ(pool.peer_share(PeerFamily::accounting), 3u);
  constexpr std::uint64_t vanished = 11;
  constexpr std::uint64_t live = 22;
  constexpr std::uint64_t other = 33;
  GatedJobs held;
  std::vector<std::size_t> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(held.give(pool, PeerFamily::accounting, nullptr, vanished));
  ASSERT_TRUE(eventually([&] { return held.started() == 3; }));
  const std::size_t posting = held.give(pool, PeerFamily::accounting, nullptr, live);
  ASSERT_TRUE(eventually([&] { return held.started(posting); })) << "the live server's call waited behind the other's";
  const std::size_t unnamed = held.give(pool, PeerFamily::accounting);
  ASSERT_TRUE(eventually([&] { return held.started(unnamed); }));
  EXPECT_EQ(held.started(), 5u);

  held.release(posting);
  const std::size_t later = held.give(pool, PeerFamily::accounting, nullptr, other);
  ASSERT_TRUE(eventually([&] { return held.started(later); }));
  EXPECT_FALSE(held.started(silent[3])) << "the vanished server's call took a place past its share";

  // Two servers' calls run: each share is two of the seven places, so the
  // place a call of the vanished server frees is not its own.
  const std::size_t given = pool.outside_peer_jobs();
  held.release(silent[0]);
  ASSERT_TRUE(eventually([&] { return pool.outside_peer_jobs() == given - 1; }));
  const std::size_t other_again = held.give(pool, PeerFamily::accounting, nullptr, other);
  ASSERT_TRUE(eventually([&] { return held.started(other_again); }));
  EXPECT_FALSE(held.started(silent[3])) << "the vanished server's call took a place past its shrunk share";
  held.release(later);
  held.release(other_again);
  ASSERT_TRUE(eventually([&] { return held.started(silent[3]); }));
  EXPECT_FALSE(held.started(silent[4]));
  held.release_all();
  for (auto& job : held.jobs) EXPECT_TRUE(job->answer.get().has_value());
  EXPECT_TRUE(eventually([&] { return pool.outside_peer_jobs() == 0; }));

  // The program's pool: of the accounting family's 28 places, one server
  // alone takes 14.
  const BlockingPool program(program_pool_threads, program_pool_local_reserve, program_peer_reserves);
  EXPECT_EQ(program.peer_share(PeerFamily::accounting), 14u);
}

// The rule at its limits, on the accounting family's 28 places of the
// program's pool and on a family of three.
TEST(BlockingPoolTest, ThePeerRuleHoldsItsLimitsExactly) {
  EXPECT_EQ(peer_share(28, 1), 14u);
  EXPECT_EQ(peer_share(28, 2), 9u);
  EXPECT_EQ(peer_share(28, 13), 2u);
  EXPECT_EQ(peer_share(28, 14), 1u);
  EXPECT_EQ(peer_share(28, 40), 1u) << "a share is never none";
  EXPECT_EQ(answered_keep(28), 7u);
  EXPECT_EQ(answered_keep(3), 1u) << "the keep is never none";
  EXPECT_EQ(answered_keep(8), 2u);

  struct Case {
    const char* what;
    PeerPlaces places;
    bool starts;
  };
  // 28 places; two peers of its kind running: a share of 9; 7 kept.
  const Case cases[] = {
      {"its share less one held", {28, 10, 2, 8, false, 0}, true},
      {"its share held", {28, 10, 2, 9, false, 0}, false},
      {"one past its share held", {28, 10, 2, 10, false, 0}, false},
      {"answered, its share held", {28, 10, 2, 9, true, 9}, false},
      {"not heard from, one more free than kept", {28, 8, 2, 0, false, 0}, true},
      {"not heard from, as many free as kept", {28, 7, 2, 0, false, 0}, false},
      {"not heard from, one fewer free than kept", {28, 6, 2, 0, false, 0}, false},
      {"answered, one place free", {28, 1, 2, 0, true, 0}, true},
      {"answered, none free", {28, 0, 2, 0, true, 0}, false},
      {"not heard from, the answered holding all they keep", {28, 1, 2, 0, false, 7}, true},
      {"not heard from, the answered holding one less", {28, 1, 2, 0, false, 6}, false},
      {"not heard from, the answered holding one less, two free", {28, 2, 2, 0, false, 6}, true},
      {"a family of three, not heard from: one kept", {3, 1, 0, 0, false, 0}, false},
      {"a family of three, not heard from, two free", {3, 2, 0, 0, false, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(peer_may_take_place(c.places), c.starts) << c.what;

  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(answered_lately_at(answered, answered));
  EXPECT_TRUE(answered_lately_at(answered, answered + answered_lately));
  EXPECT_FALSE(answered_lately_at(answered, answered + answered_lately + std::chrono::nanoseconds(1)));
}

// Dead servers' calls under many names, on the program's pool, beside a
// live server that answered: the names never heard from take three
// quarters of the accounting family's 28 places and no more, and the live
// server's postings, several at once, start on the places kept; another
// name not heard from waits. A place a dead call frees goes to the next
// dead call, the kept ones staying free.
TEST(BlockingPoolTest, DeadNamesLeaveAServerThatAnsweredItsPlaces) {
  struct Case {
    const char* what;
    std::uint64_t names;
    int calls_each;
  };
  const Case cases[] = {{"one server under two names", 2, 16}, {"eight servers", 8, 4}, {"thirty names", 30, 1}};
  constexpr std::uint64_t live = 1000;
  constexpr std::uint64_t unknown = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockingPool pool(program_pool_threads, program_pool_local_reserve, program_peer_reserves);
    GatedJobs held;
    // The live server answered a posting before the dead calls came.
    held.give(pool, PeerFamily::accounting, nullptr, live, true);
    ASSERT_TRUE(eventually([&] { return held.started(0); }));
    held.release(0);
    ASSERT_TRUE(eventually([&] { return pool.outside_peer_jobs() == 0; }));

    // Each name's calls one after another: the first name takes half the
    // places, as a server alone, each name after it what its shrunk share
    // and the kept places leave.
    std::vector<std::size_t> dead;
    for (std::uint64_t name = 1; name <= c.names; ++name) {
      for (int call = 0; call < c.calls_each; ++call)
        dead.push_back(held.give(pool, PeerFamily::accounting, nullptr, name));
    }
    const auto dead_started = [&] {
      return std::count_if(dead.begin(), dead.end(), [&](std::size_t job) { return held.started(job); });
    };
    ASSERT_TRUE(eventually([&] { return dead_started() == 21; })) << dead_started();
    std::vector<std::size_t> postings;
    for (int counter = 0; counter < 3; ++counter) {
      postings.push_back(held.give(pool, PeerFamily::accounting, nullptr, live, true));
    }
    for (std::size_t posting : postings) {
      EXPECT_TRUE(eventually([&] { return held.started(posting); })) << "a live posting got no place";
    }
    const std::size_t stranger = held.give(pool, PeerFamily::accounting, nullptr, unknown);
    EXPECT_EQ(dead_started(), 21);
    EXPECT_FALSE(held.started(stranger)) << "a name not heard from took a kept place";

    held.release(dead[0]);
    ASSERT_TRUE(eventually([&] { return dead_started() == 22; })) << "the place a dead call freed stayed free";
    EXPECT_FALSE(held.started(stranger));
    held.release_all();
    for (auto& job : held.jobs) EXPECT_TRUE(job->answer.get().has_value());
  }
}

// A waiting job whose caller goes leaves the queue at once, unrun and
// answered as cancelled; so does one whose caller's check says it has gone
// by its turn. A job that has started runs to its end all the same.
TEST(BlockingPoolTest, AWaitingJobWhoseCallerHasGoneNeverRuns) {
  BlockingPool pool(2, 0);
  GatedJobs held;
  auto started_caller = std::make_shared<JobCaller>();
  const std::size_t running = held.give(pool, PeerFamily::cloud_api, started_caller);
  held.give(pool, PeerFamily::cloud_api);
  ASSERT_TRUE(eventually([&] { return held.started() == 2; }));

  auto marked = std::make_shared<JobCaller>();
  const std::size_t marked_job = held.give(pool, PeerFamily::myinvois, marked);
  std::atomic<bool> window_closed{false};
  const std::size_t checked_job = held.give(
      pool, PeerFamily::mail, std::make_shared<JobCaller>([&window_closed] { return window_closed.load(); }));
  const std::size_t staying = held.give(pool, PeerFamily::mail, std::make_shared<JobCaller>());
  EXPECT_EQ(pool.outside_peer_jobs(), 5u);

  marked->mark_gone();
  EXPECT_EQ(pool.outside_peer_jobs(), 4u) << "the job of a caller marked gone still waits";
  EXPECT_TRUE(cancelled(held.jobs[marked_job]->answer.get()));
  started_caller->mark_gone();
  window_closed = true;

  held.release_all();
  EXPECT_EQ(held.jobs[running]->answer.get().value(), static_cast<int>(running));
  EXPECT_TRUE(cancelled(held.jobs[checked_job]->answer.get()));
  EXPECT_EQ(held.jobs[staying]->answer.get().value(), static_cast<int>(staying));
  EXPECT_FALSE(held.started(marked_job));
  EXPECT_FALSE(held.started(checked_job));
  EXPECT_TRUE(eventually([&] { return pool.outside_peer_jobs() == 0; }));

  // A caller gone before its job is given: the job never waits at all.
  auto gone = std::make_shared<JobCaller>();
  gone->mark_gone();
  GatedJobs late;
  late.give(pool, PeerFamily::mail, gone);
  EXPECT_TRUE(cancelled(late.jobs[0]->answer.get()));
}

// Reserves that would leave no shared place are not kept: every place is
// then shared.
TEST(BlockingPoolTest, ReservesThatLeaveNoSharedPlaceAreNotKept) {
  PeerReserves all{};
  all[static_cast<std::size_t>(PeerFamily::malls)] = 4;
  BlockingPool pool(4, 0, all);
  EXPECT_EQ(pool.shared_places(), 4u);
  GatedJobs held;
  for (int i = 0; i < 4; ++i) held.give(pool, PeerFamily::center);
  EXPECT_TRUE(eventually([&] { return held.started() == 4; }));
  held.release_all();
}

TEST(BlockingPoolTest, ProcessPoolRunsJobsConcurrently) {
  // Two jobs that each wait for the other can only finish side by side.
  std::promise<void> a;
  std::promise<void> b;
  auto first = blocking_pool().run([&] {
    a.set_value();
    b.get_future().wait();
    return 1;
  });
  auto second = blocking_pool().run([&] {
    b.set_value();
    a.get_future().wait();
    return 2;
  });
  EXPECT_EQ(first.get().value() + second.get().value(), 3);
}

}  // namespace
}  // namespace vontrel::shared
