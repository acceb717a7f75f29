#include "platform/core/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>

namespace vontrel::platform {
namespace {

using namespace std::chrono_literals;

ProcessSpec shell(const std::string& script, std::vector<std::string> arguments = {}) {
  ProcessSpec process_spec{"/bin/sh", {"-c", script, "sh"}};
  process_spec.arguments.insert(process_spec.arguments.end(), arguments.begin(), arguments.end());
  process_spec.output = Stream::pipe;
  process_spec.errors = Stream::pipe;
  return process_spec;
}

TEST(RunProcess, ExitCodesAndOutputs) {
  struct Case {
    const char* script;
    int code;
    const char* output;
    const char* errors;
  };
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"kill -TERM $$", 128 + SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    auto outcome = run_process(shell(c.script));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, c.code) << c.script;
    EXPECT_EQ(outcome->output, c.output) << c.script;
    EXPECT_EQ(outcome->errors, c.errors) << c.script;
    EXPECT_FALSE(outcome->timed_out);
  }
}

TEST(RunProcess, ArgumentsReachTheProgramAsTheyAre) {
  const std::vector<std::string> arguments = {"$(touch /tmp/never)", "a b", "*", "-n", ""};
  auto outcome = run_process(shell("printf '[%s]' \"$@\"", arguments));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->output, "[$(touch /tmp/never)][a b][*][-n][]");
}

TEST(RunProcess, InputReachesTheChildWhole) {
  ProcessSpec process_spec{"/bin/cat", {}};
  process_spec.input = Stream::pipe;
  process_spec.output = Stream::pipe;
  // Larger than any pipe buffer, so writing and reading must interleave.
  std::string input;
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += std::to_string(i) + '\n';
  auto outcome = run_process(process_spec, input);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->output, input);
}

TEST(RunProcess, AChildThatIgnoresItsInputDoesNotEndThisProcess) {
  // SIGPIPE at its default, as in the program, whatever the test runner
  // inherited.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  ProcessSpec process_spec = shell("exec 0<&-; echo done");
  process_spec.input = Stream::pipe;
  auto outcome = run_process(process_spec, std::string(1024 * 1024, 'x'));
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->output, "done\n");
}

TEST(RunProcess, TimeLimitKillsTheChild) {
  const auto started = std::chrono::steady_clock::now();
  auto outcome = run_process(shell("echo started; exec sleep 60"), {}, 300ms);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_code, 128 + SIGKILL);
  EXPECT_EQ(outcome->output, "started\n");
  // Killed, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto outcome = run_process(ProcessSpec{"/nonexistent/program", {}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "No such file or directory");
}

TEST(StartProcess, OutputOfOneChildFeedsTheNext) {
  ProcessSpec first = shell("printf 'b\\na\\nc\\n'");
  auto writer = start_process(first);
  ASSERT_TRUE(writer) << writer.error().message;
  ProcessSpec second{"/usr/bin/sort", {}};
  second.input_from = writer->output_fd();
  second.output = Stream::pipe;
  auto reader = start_process(second);
  ASSERT_TRUE(reader) << reader.error().message;
  writer->close_output();
  auto sorted = reader->finish();
  auto written = writer->finish();
  ASSERT_TRUE(sorted && written);
  EXPECT_EQ(sorted->output, "a\nb\nc\n");
  EXPECT_EQ(written->exit_code, 0);
}

}  // namespace
}  // namespace vontrel::platform
