/*
 * Starts small real programs, mostly /bin/sh scripts, and checks what comes back: exit codes,
 * collected streams, deadlines and the error of a failing step. Most specs come from shell(),
 * which pipes output and errors but leaves the input on the null device, so a test that feeds its
 * child sets the input to a pipe first. The exchange tests drive a ChildProcess by hand: start,
 * send_input, read_output_line, then poll_exit to see that the child was already waited for. Two
 * tests put SIGPIPE at its default for the whole process and restore it after the write.
 */
#include "platform/core/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

using namespace std::chrono_literals;

ProcessSpec shell(const std::string& script, std::vector<std::string> arguments = {}) {
  // The "sh" after the script becomes $0, so the caller's arguments start at $1 and "$@" holds
  // exactly them.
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
  // In the last case the shell signals itself and so has no exit code of its own: 128 + 15 gives
  // 143.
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
  // printf repeats its format for each argument, so the brackets show where one ends and the next
  // begins; the empty last argument still appears, as [].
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
  // Counting lines make every stretch of the input different, so a lost, repeated or swapped piece
  // fails the comparison, which a run of one letter could hide.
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
  // The shell closes its own input before it echoes, so the 1 MiB write, more than a default pipe
  // holds, ends up without a reader. At the default disposition a raised SIGPIPE would end the
  // test process itself.
  ProcessSpec process_spec = shell("exec 0<&-; echo done");
  process_spec.input = Stream::pipe;
  auto outcome = run_process(process_spec, std::string(1024 * 1024, 'x'));
  // Restored before the first ASSERT, which returns from the test when it fails.
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->output, "done\n");
}

TEST(RunProcess, TimeLimitKillsTheChild) {
  const auto started = std::chrono::steady_clock::now();
  // With exec, sleep takes the shell's place, so the kill hits the process that holds the output
  // pipe. A sleep forked by the shell would survive it and keep the pipe open for up to 60
  // seconds.
  auto outcome = run_process(shell("echo started; exec sleep 60"), {}, 300ms);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_code, 128 + SIGKILL);
  EXPECT_EQ(outcome->output, "started\n");
  // Killed, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(RunProcess, MissingProgramIsAnError) {
  // A program that cannot be started gives an error and no outcome, unlike a shell, which would
  // report exit code 127.
  auto outcome = run_process(ProcessSpec{"/nonexistent/program", {}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "No such file or directory");
}

// A one-line exchange: the input sent whole, at most one line read back,
// each failing step named.
struct LineCase {
  const char* name;
  const char* script;
  std::size_t limit;
  // Null stands for exactly `limit` times the letter x.
  const char* output;
  bool timed_out;
};

TEST(ChildExchange, OneLineIsReadWithinTheLimitAndTheDeadline) {
  // timed_out follows the child, not the line: "early" arrives in full and the case still expects
  // true. The endless tr blocks once the pipe is full and so still runs at the deadline, whereas
  // 300 x and a line feed fit into the pipe, so that child ends by itself.
  const LineCase cases[] = {
      {"only the first line", "printf '%s\\n' \"$input\"; echo second", 100, "got it\n", false},
      {"output ending without a line feed", "printf 'no end'", 100, "no end", false},
      {"nothing at all", "exit 3", 100, "", false},
      {"a line that has arrived, then the child runs on", "echo early; exec sleep 60", 100, "early\n", true},
      {"the limit reached while the child still writes", "exec tr '\\000' x < /dev/zero", 1000, nullptr, true},
      {"a line longer than the limit, then the end", "head -c 300 /dev/zero | tr '\\000' x; echo", 200, nullptr, false},
      {"a slow child within the deadline", "sleep 0.3; echo late", 100, "late\n", false},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each child takes its input first, so that sending it cannot race the
    // child's end.
    ProcessSpec process_spec = shell(std::string("read -r input; ") + c.script);
    process_spec.input = Stream::pipe;
    auto child = start_process(process_spec);
    ASSERT_TRUE(child) << child.error().message;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(child->send_input("got it\n", started + 5s));
    auto line = child->read_output_line(c.limit, started + 1500ms, 20ms);
    ASSERT_TRUE(line) << line.error().text;
    EXPECT_EQ(line->timed_out, c.timed_out);
    EXPECT_EQ(line->output, c.output ? std::string(c.output) : std::string(c.limit, 'x'));
    // A child still running at the deadline has been ended.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // It is the Result that must be empty, meaning an error, because a child already waited for
    // cannot be asked again. A child still running would give a successful Result holding an empty
    // optional.
    EXPECT_FALSE(child->poll_exit().has_value());
  }
}

// Provokes input_missing, output_missing and, in two ways, input_write: once with no reader left
// and once with a reader that never reads. The sleeping children cost no time, since their handles
// kill them on destruction.
TEST(ChildExchange, EachFailingStepIsNamed) {
  ProcessSpec without_input = shell("exec sleep 60");
  auto reader_only = start_process(without_input);
  ASSERT_TRUE(reader_only);
  auto sent = reader_only->send_input("x\n", std::chrono::steady_clock::now() + 5s);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().step, ExchangeStep::input_missing);

  // Built by hand because shell() would pipe the output.
  ProcessSpec without_output{"/bin/sh", {"-c", "exec sleep 60"}};
  without_output.input = Stream::pipe;
  auto writer_only = start_process(without_output);
  ASSERT_TRUE(writer_only);
  auto read = writer_only->read_output_line(100, std::chrono::steady_clock::now() + 5s, 20ms);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().step, ExchangeStep::output_missing);

  // The child has ended, so nobody reads the input any more.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  ProcessSpec gone = shell("exit 0");
  gone.input = Stream::pipe;
  auto ended = start_process(gone);
  ASSERT_TRUE(ended);
  // Waits at most 500 times 10 ms, about 5 seconds, for the exit. Without this the write could
  // start while the shell still holds the reading end.
  for (int i = 0; i < 500; ++i) {
    auto exited = ended->poll_exit();
    if (!exited || exited->has_value()) break;
    std::this_thread::sleep_for(10ms);
  }
  auto refused = ended->send_input(std::string(100'000, 'x'), std::chrono::steady_clock::now() + 5s);
  std::signal(SIGPIPE, previous);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, ExchangeStep::input_write);
  EXPECT_EQ(refused.error().text, "Broken pipe");

  // A child that never reads: the write stays blocked until the deadline.
  ProcessSpec deaf = shell("exec sleep 60");
  deaf.input = Stream::pipe;
  auto stalled = start_process(deaf);
  ASSERT_TRUE(stalled);
  // 1 MiB is more than a default pipe holds, so the write fills the pipe and then blocks until the
  // 300 ms are over.
  auto timed_out = stalled->send_input(std::string(1024 * 1024, 'x'), std::chrono::steady_clock::now() + 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().step, ExchangeStep::input_write);
  EXPECT_FALSE(stalled->poll_exit().has_value());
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
  // Closed only now because output_fd() had to be open while the second child was started. From
  // here sort is the sole reader, and finish() on the writer has no output pipe left to drain.
  writer->close_output();
  auto sorted = reader->finish();
  auto written = writer->finish();
  ASSERT_TRUE(sorted && written);
  EXPECT_EQ(sorted->output, "a\nb\nc\n");
  EXPECT_EQ(written->exit_code, 0);
}

// A child started to end with this process is started by forking, since
// posix_spawn cannot ask for that; everything else a ProcessSpec promises holds
// there as well.
TEST(StartProcess, AChildThatEndsWithItsParentKeepsEveryOtherPromise) {
  vontrel::testing::TempFolder folder;
  // One line of output proves the input, the working folder and the added variable together. The
  // shell finds $PWD from the folder it starts in, so the texts match only if the temporary path
  // contains no symbolic link.
  ProcessSpec process_spec = shell("read line; echo \"$line $PWD $VONTREL_PROBE\"; echo err >&2; exit 7");
  process_spec.input = Stream::pipe;
  process_spec.environment = {{"VONTREL_PROBE", "given"}};
  process_spec.working_dir = folder.path();
  process_spec.ends_with_parent = true;
  auto outcome = run_process(process_spec, "hello\n");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 7);
  EXPECT_EQ(outcome->output, "hello " + folder.path().native() + " given\n");
  EXPECT_EQ(outcome->errors, "err\n");

  // Here the program fails to load only after the fork, so the child's error has to travel back to
  // this process to appear as the same text as without the flag.
  ProcessSpec missing{"/nonexistent/program", {}};
  missing.ends_with_parent = true;
  auto refused = run_process(missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "No such file or directory");

  ProcessSpec no_folder = shell("exit 0");
  no_folder.working_dir = folder.path() / "none";
  no_folder.ends_with_parent = true;
  EXPECT_FALSE(run_process(no_folder));
}

// The parent is a forked copy of this test that starts the child and then
// ends at once, without any clean-up, as a killed program would.
TEST(StartProcess, AChildThatEndsWithItsParentDiesWithIt) {
  // The false round is the control: it shows that the sleep survives its parent otherwise, so its
  // death in the true round comes from the flag.
  for (const bool ends_with_parent : {true, false}) {
    SCOPED_TRACE(ends_with_parent ? "ends with its parent" : "outlives its parent");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      ProcessSpec process_spec{"/bin/sleep", {"600"}};
      process_spec.ends_with_parent = ends_with_parent;
      auto child = start_process(process_spec);
      // The forked copy has its own memory, so the id travels through the pipe; a failed start
      // sends -1, which the check for a positive id catches.
      const pid_t id = child ? child->id() : -1;
      (void)!::write(report[1], &id, sizeof id);
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    // The writing end held here is already closed, so a copy that dies before starting its child
    // makes this read return 0 rather than block.
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(parent, &status, 0);
    // The sleep is a grandchild, which waitpid cannot collect from here, so its end is observed by
    // its id. The parent has been waited for by now and is certainly gone.
    if (ends_with_parent) {
      EXPECT_TRUE(vontrel::testing::wait_for_process_end(child));
    } else {
      // Still there after 200 ms counts as surviving; it is then killed by hand, or it would run
      // on for 600 seconds.
      EXPECT_FALSE(vontrel::testing::wait_for_process_end(child, 200ms));
      ::kill(child, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace vontrel::platform
