#include "testing/program_runner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vontrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, ExitCodeAndBothOutputsApart) {
  auto outcome = run_program("/bin/sh", {"-c", "printf 'out %s' \"$1\"; printf err >&2; exit 3", "sh", "a b;c"});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 3);
  EXPECT_FALSE(outcome->timed_out);
  // The argument arrives as one, its space and semicolon untouched.
  EXPECT_EQ(outcome->output, "out a b;c");
  EXPECT_EQ(outcome->errors, "err");
}

TEST(RunProgram, InputTextOrNone) {
  auto fed = run_program("/bin/cat", {}, {.input = "line one\nline two\n"});
  ASSERT_TRUE(fed) << fed.error().message;
  EXPECT_EQ(fed->exit_code, 0);
  EXPECT_EQ(fed->output, "line one\nline two\n");
  // Without input the program reads the end of data at once.
  auto empty = run_program("/bin/cat", {}, {.input = std::nullopt, .time_limit = 10s});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->exit_code, 0);
  EXPECT_FALSE(empty->timed_out);
  EXPECT_EQ(empty->output, "");
}

TEST(RunProgram, KilledAtTheTimeLimitKeepingWhatItWrote) {
  const auto started = std::chrono::steady_clock::now();
  auto outcome = run_program("/bin/sh", {"-c", "echo before; exec sleep 30"},
                             {.input = std::nullopt, .time_limit = 300ms});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->output, "before\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// An orphan the system's first process never collects counts as ended; a
// running child does not.
TEST(ProcessEnd, OrphanEndedAndRunningChild) {
  auto orphan = run_program("/bin/sh", {"-c", "sleep 0.1 & echo $!"});
  ASSERT_TRUE(orphan) << orphan.error().message;
  EXPECT_TRUE(wait_for_process_end(static_cast<pid_t>(std::stol(orphan->output))));
  auto running = platform::start_process(platform::ProcessSpec{"/bin/sleep", {"600"}});
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_FALSE(wait_for_process_end(running->id(), 200ms));
}

TEST(RunProgram, MissingProgramIsAnError) {
  auto outcome = run_program("/nonexistent/program", {});
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().message.empty());
}

}  // namespace
}  // namespace vontrel::testing
