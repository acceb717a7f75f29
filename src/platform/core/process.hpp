#pragma once
// Child processes: a program and its arguments, started directly (no shell,
// so no argument is ever read as shell syntax), with its standard streams on
// the null device or on pipes to this process.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/files.hpp"
#include "shared/error.hpp"

namespace vontrel::platform {

enum class Stream { null, pipe };

struct ProcessSpec {
  // A path to the program; no search along PATH.
  std::filesystem::path program;
  // The arguments after the program's name.
  std::vector<std::string> arguments;
  Stream input = Stream::null;
  Stream output = Stream::null;
  Stream errors = Stream::null;
  // A descriptor this process holds (another child's output pipe) given to
  // the child as its standard input, for a pipeline; it overrides `input`.
  int input_from = -1;
  // Variables added to (or replacing those of) this process's environment,
  // for the child only. Values reach the child as data, never as text of a
  // command line.
  std::vector<std::pair<std::string, std::string>> environment{};
  // The child's working folder; empty: this process's.
  std::filesystem::path working_dir{};
  // The child is killed (SIGKILL) when this process ends, however it ends,
  // so that a killed program leaves no child working on its files. The
  // system ties this to the thread that starts the child: that thread must
  // outlive the child. launch_detached ignores it.
  bool ends_with_parent = false;
};

struct ProcessOutcome {
  // The exit code; 128 + the signal's number when a signal ended the child.
  int exit_code = -1;
  // The time limit passed and the child was killed.
  bool timed_out = false;
  std::string output;
  std::string errors;
};

// Which step of a one-line exchange with a child failed; each has its own
// answer for the caller.
enum class ExchangeStep {
  input_missing,   // the child's input is not a pipe
  input_write,     // writing the input failed (the child is killed and waited for)
  output_missing,  // the child's output is not a pipe
  exit_check,      // asking whether the child has ended failed (it is killed and waited for)
  output_read,     // reading the output failed
};

struct ExchangeError {
  ExchangeStep step;
  std::string text;  // the system's words
};

template <class T>
using ExchangeResult = std::expected<T, ExchangeError>;

struct OutputLine {
  // The child still ran at the deadline and has been killed, or its output
  // did not end by then; `output` holds what had arrived.
  bool timed_out = false;
  // At most the limit's bytes of the output: up to and including the first
  // line feed, or all of it when it ends before one.
  std::string output;
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed and waited for: none outlives its
  // handle as a zombie.
  ~ChildProcess();

  pid_t id() const { return pid_; }
  // This process's end of the output pipe (-1 when the output is not piped),
  // to hand to the next child of a pipeline.
  int output_fd() const { return output_.get(); }
  // Closes this process's end of the output pipe once another child reads
  // it, so that the reader sees the end of the data when the writer exits.
  void close_output() { output_.reset(); }

  // Writes `input` to the input pipe and closes it, reads the output and
  // error pipes to their end and waits for the child. Once the deadline
  // passes the child is killed and the outcome says so; what it wrote until
  // then is kept.
  Result<ProcessOutcome> finish(std::string_view input = {},
                                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Ends the child with SIGKILL; nothing once it has been waited for.
  void kill();

  // Looks once, without waiting: the exit code when the child has ended
  // (it is then waited for), none while it runs.
  Result<std::optional<int>> poll_exit();
  // Kills the child if it still runs and waits for it.
  void kill_and_wait() { end_now(); }

  // Writes all of `input` into the child's input pipe and closes it, so
  // that the child sees the end of its input. A failed write, or one still
  // blocked at the deadline, kills the child and waits for it.
  ExchangeResult<void> send_input(std::string_view input, std::chrono::steady_clock::time_point deadline);

  // Reads the child's output while looking every `poll_interval` whether it
  // has ended, and never takes more than `limit` bytes, so a child that
  // writes without end costs no more than that. Once the line is complete
  // (or the limit or the end of the output is reached) nothing more is
  // read. A child still running at the deadline is killed and waited for,
  // even when its line has arrived; one that has ended leaves the time up
  // to the deadline for its output to end.
  ExchangeResult<OutputLine> read_output_line(std::size_t limit, std::chrono::steady_clock::time_point deadline,
                                              std::chrono::milliseconds poll_interval);

 private:
  friend Result<ChildProcess> start_process(const ProcessSpec& process_spec);
  ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd errors)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)), errors_(std::move(errors)) {}
  // Kills and waits for a child still running.
  void end_now();
  Result<int> wait(std::optional<std::chrono::steady_clock::time_point> deadline, bool& timed_out);

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
};

// Starts the program; the error is the system's text (a missing program,
// one that may not run).
Result<ChildProcess> start_process(const ProcessSpec& process_spec);

// Starts the program, feeds it `input` (process_spec.input must be a pipe for that),
// collects its output and errors and waits for it, killing it once the time
// limit has passed.
Result<ProcessOutcome> run_process(const ProcessSpec& process_spec, std::string_view input = {},
                                   std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Starts the program as a process of its own that this process does not
// wait for: its own session, standard streams on the null device. A thread
// of this process collects its exit status, so it never lingers as a
// zombie. Answers its process id.
Result<pid_t> launch_detached(const ProcessSpec& process_spec);

// Whether a process with this id exists, whoever owns it (this process
// counts as running).
bool process_running(pid_t pid);

}  // namespace vontrel::platform
