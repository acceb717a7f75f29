#include "shared/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
