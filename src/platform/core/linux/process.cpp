#include "platform/core/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>
#include <cerrno>
#include <climits>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

extern char** environ;

namespace vontrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How a child's standard streams, folder and session are set up; applied
// by posix_spawn, or by the forked child itself when it must end with this
// process.
class SpawnSetup {
 public:
  void stream_from(int fd, int target) { streams_.push_back(StreamAction{fd, target}); }
  void null_stream(int target) { streams_.push_back(StreamAction{-1, target}); }
  void working_dir(const std::filesystem::path& dir) { dir_ = dir; }
  void own_session() { own_session_ = true; }

  // Starts the program; answers 0 or the errno value of the failure.
  int spawn(const std::filesystem::path& program, char* const* argv, char* const* envp, bool ends_with_parent,
            pid_t& pid) const {
    return ends_with_parent ? fork_and_exec(program, argv, envp, pid) : posix_spawn_with(program, argv, envp, pid);
  }

 private:
  // The first descriptor past the standard streams: a child gets none of
  // this process's from here on.
  static constexpr int first_withheld_descriptor = 3;

  // A descriptor of this process to put at `target`, or the null device
  // when `fd` is -1.
  struct StreamAction {
    int fd;
    int target;
  };

  int posix_spawn_with(const std::filesystem::path& program, char* const* argv, char* const* envp, pid_t& pid) const {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (const StreamAction& stream : streams_) {
      if (stream.fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stream.fd, stream.target);
      } else {
        posix_spawn_file_actions_addopen(&actions, stream.target, "/dev/null", stream.target == 0 ? O_RDONLY : O_WRONLY,
                                         0);
      }
    }
    // Descriptors that libraries of this process opened without
    // close-on-exec stay here; the child gets its three streams only.
    if (const int rc = posix_spawn_file_actions_addclosefrom_np(&actions, first_withheld_descriptor); rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      return rc;
    }
    if (!dir_.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    // The child starts with no signal blocked and with SIGPIPE at its
    // default, whatever this process has set for itself.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_session_) flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
    posix_spawnattr_setflags(&attributes, flags);
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
  }

  // posix_spawn cannot ask for the parent-death signal, so the child sets
  // it up itself between fork and exec, using only calls that are safe
  // there. Every allocation happens before the fork.
  int fork_and_exec(const std::filesystem::path& program, char* const* argv, char* const* envp, pid_t& pid) const {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    const char* folder = dir_.empty() ? nullptr : dir_.c_str();
    // No handler of this process may run in the child before its exec.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      child_setup_and_exec(program.c_str(), argv, envp, parent, folder, report[1]);
    }
    const int fork_error = child < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (fork_error != 0) {
      ::close(report[0]);
      return fork_error;
    }
    // The child's exec closes the report pipe; an errno value arrives only
    // when the child failed before it.
    int child_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return child_error;
    }
    pid = child;
    return 0;
  }

  // Tells the parent why the child could not run its program, and ends it.
  [[noreturn]] static void child_failed(int report, int error) {
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }

  [[noreturn]] void child_setup_and_exec(const char* program, char* const* argv, char* const* envp, pid_t parent,
                                         const char* folder, int report) const {
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                           (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
      if (handled || signal == SIGPIPE) {
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        ::sigaction(signal, &defaults, nullptr);
      }
    }
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(report, errno);
    // The parent ended before the signal was asked for.
    if (::getppid() != parent) ::_exit(127);
    for (const StreamAction& stream : streams_) {
      if (stream.fd >= 0) {
        if (stream.fd == stream.target) {
          if (::fcntl(stream.target, F_SETFD, 0) != 0) child_failed(report, errno);
        } else if (::dup2(stream.fd, stream.target) < 0) {
          child_failed(report, errno);
        }
        continue;
      }
      const int null_device = ::open("/dev/null", stream.target == 0 ? O_RDONLY : O_WRONLY);
      if (null_device < 0) child_failed(report, errno);
      if (null_device != stream.target) {
        if (::dup2(null_device, stream.target) < 0) child_failed(report, errno);
        ::close(null_device);
      }
    }
    // Marked rather than closed: the report pipe must stay open until the
    // exec closes it.
    if (::close_range(first_withheld_descriptor, ~0U, CLOSE_RANGE_CLOEXEC) != 0) child_failed(report, errno);
    if (folder != nullptr && ::chdir(folder) != 0) child_failed(report, errno);
    if (own_session_ && ::setsid() < 0) child_failed(report, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    child_failed(report, errno);
  }

  std::vector<StreamAction> streams_;
  std::filesystem::path dir_;
  bool own_session_ = false;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A write into a pipe whose reader has gone must fail with EPIPE, not end
// this whole process with SIGPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// This process's environment with the ProcessSpec's variables added or replaced.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      std::string_view name = text.substr(0, text.find('='));
      bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == name; });
      if (!replaced) texts_.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) texts_.push_back(name + "=" + value);
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Starts the ProcessSpec's program with its arguments and environment as `setup`
// arranges; answers 0 or the errno value of the failure.
int spawn_with(const SpawnSetup& setup, const ProcessSpec& process_spec, bool ends_with_parent, pid_t& pid) {
  std::vector<std::string> owned;
  owned.push_back(process_spec.program.native());
  owned.insert(owned.end(), process_spec.arguments.begin(), process_spec.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ChildEnvironment environment(process_spec.environment);
  return setup.spawn(process_spec.program, argv.data(), environment.get(), ends_with_parent, pid);
}

// After a kill, the pipes get this long to deliver what the child wrote;
// a grandchild that keeps them open is not waited for.
constexpr std::chrono::milliseconds drain_grace{500};

// Milliseconds from now until `until`, at least 0, for poll().
int poll_wait_ms(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0;
}

// The pipes still open, each polled for what it waits on: room in the
// child's input, bytes from its output and errors.
struct PolledPipes {
  std::array<pollfd, 3> polled{};
  std::array<UniqueFd*, 3> owners{};
  std::size_t count = 0;
};

PolledPipes pipes_to_poll(UniqueFd& input, UniqueFd& output, UniqueFd& errors) {
  PolledPipes pipes;
  if (input.valid()) {
    pipes.polled[pipes.count] = pollfd{input.get(), POLLOUT, 0};
    pipes.owners[pipes.count++] = &input;
  }
  for (UniqueFd* pipe : {&output, &errors}) {
    if (!pipe->valid()) continue;
    pipes.polled[pipes.count] = pollfd{pipe->get(), POLLIN, 0};
    pipes.owners[pipes.count++] = pipe;
  }
  return pipes;
}

// Writes what the child's input takes of `input` and closes the pipe once
// all of it is written.
void input_feed(UniqueFd& pipe, std::string_view& input) {
  const ssize_t n = write_without_sigpipe(pipe.get(), input.data(), input.size());
  if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
  // A child that stops reading (closed its input, exited) gets no more.
  if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) pipe.reset();
}

// Keeps what the child wrote into the pipe; its end or a failure closes it.
void output_take(UniqueFd& pipe, std::string& kept, std::array<char, 16384>& block) {
  const ssize_t n = ::read(pipe.get(), block.data(), block.size());
  if (n > 0) {
    kept.append(block.data(), static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    pipe.reset();
  }
}

}  // namespace

Result<ChildProcess> start_process(const ProcessSpec& process_spec) {
  SpawnSetup setup;
  Pipe input;
  Pipe output;
  Pipe errors;
  if (process_spec.input_from >= 0) {
    setup.stream_from(process_spec.input_from, 0);
  } else if (process_spec.input == Stream::pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    input = std::move(*made);
    setup.stream_from(input.read_end.get(), 0);
  } else {
    setup.null_stream(0);
  }
  for (auto [mode, pipe, target] :
       {std::tuple{process_spec.output, &output, 1}, std::tuple{process_spec.errors, &errors, 2}}) {
    if (mode == Stream::pipe) {
      auto made = make_pipe();
      if (!made) return std::unexpected(made.error());
      *pipe = std::move(*made);
      setup.stream_from(pipe->write_end.get(), target);
    } else {
      setup.null_stream(target);
    }
  }

  setup.working_dir(process_spec.working_dir);
  pid_t pid = 0;
  const int rc = spawn_with(setup, process_spec, process_spec.ends_with_parent, pid);
  if (rc != 0) return fail(system_error_text(rc));
  // Writes to the child's input wait in finish's poll, never in write.
  if (input.write_end.valid()) ::fcntl(input.write_end.get(), F_SETFL, O_NONBLOCK);
  return ChildProcess(pid, std::move(input.write_end), std::move(output.read_end), std::move(errors.read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end_now();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    errors_ = std::move(other.errors_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { end_now(); }

void ChildProcess::end_now() {
  if (pid_ <= 0) return;
  kill();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::kill() {
  // Until it is waited for, the id cannot pass to another process.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<std::optional<int>> ChildProcess::poll_exit() {
  if (pid_ <= 0) return fail("The process has been waited for already");
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return std::optional<int>();
    if (done == pid_) break;
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  pid_ = -1;
  return std::optional<int>(exit_code_of(status));
}

Result<int> ChildProcess::wait(std::optional<Clock::time_point> deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, deadline ? WNOHANG : 0);
    if (done == pid_) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (Clock::now() >= *deadline) {
      kill();
      timed_out = true;
      deadline.reset();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return exit_code_of(status);
}

Result<ProcessOutcome> ChildProcess::finish(std::string_view input, std::optional<Clock::time_point> deadline) {
  ProcessOutcome outcome;
  if (input.empty()) input_.reset();
  std::array<char, 16384> block{};
  while (input_.valid() || output_.valid() || errors_.valid()) {
    PolledPipes pipes = pipes_to_poll(input_, output_, errors_);
    const int ready = ::poll(pipes.polled.data(), pipes.count, deadline ? poll_wait_ms(*deadline) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (ready == 0) {
      if (!deadline || Clock::now() < *deadline) continue;
      if (outcome.timed_out) {
        // The grace after the kill is over as well.
        input_.reset();
        output_.reset();
        errors_.reset();
        break;
      }
      kill();
      outcome.timed_out = true;
      input_.reset();
      deadline = Clock::now() + drain_grace;
      continue;
    }
    for (std::size_t i = 0; i < pipes.count; ++i) {
      if (pipes.polled[i].revents == 0) continue;
      UniqueFd& pipe = *pipes.owners[i];
      if (&pipe == &input_) {
        input_feed(pipe, input);
      } else {
        output_take(pipe, &pipe == &output_ ? outcome.output : outcome.errors, block);
      }
    }
  }
  auto code = wait(outcome.timed_out ? std::nullopt : deadline, outcome.timed_out);
  if (!code) return std::unexpected(code.error());
  outcome.exit_code = *code;
  return outcome;
}

namespace {

std::unexpected<ExchangeError> exchange_failure(ExchangeStep step, std::string text) {
  return std::unexpected(ExchangeError{step, std::move(text)});
}

}  // namespace

ExchangeResult<void> ChildProcess::send_input(std::string_view input, Clock::time_point deadline) {
  if (!input_.valid()) return exchange_failure(ExchangeStep::input_missing, "The child's input is not a pipe");
  while (!input.empty()) {
    if (Clock::now() >= deadline) {
      end_now();
      input_.reset();
      return exchange_failure(ExchangeStep::input_write, "The child did not take its input in time");
    }
    pollfd polled{input_.get(), POLLOUT, 0};
    const int ready = ::poll(&polled, 1, poll_wait_ms(deadline));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // Never more than the pipe takes at once, so the write cannot block.
    const ssize_t n = ready < 0 ? -1
                                : write_without_sigpipe(input_.get(), input.data(),
                                                        std::min<std::size_t>(input.size(), PIPE_BUF));
    if (n > 0) {
      input.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      const std::string text = system_error_text(errno);
      end_now();
      input_.reset();
      return exchange_failure(ExchangeStep::input_write, text);
    }
  }
  input_.reset();
  return {};
}

ExchangeResult<OutputLine> ChildProcess::read_output_line(std::size_t limit, Clock::time_point deadline,
                                                          std::chrono::milliseconds poll_interval) {
  if (!output_.valid()) return exchange_failure(ExchangeStep::output_missing, "The child's output is not a pipe");
  OutputLine line;
  bool reading = limit > 0;
  bool ended = pid_ <= 0;
  std::optional<std::string> read_error;
  std::array<char, 8192> block{};
  for (;;) {
    if (!ended) {
      auto exited = poll_exit();
      if (!exited) {
        end_now();
        return exchange_failure(ExchangeStep::exit_check, exited.error().message);
      }
      ended = exited->has_value();
    }
    if (ended && !reading) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      end_now();
      line.timed_out = true;
      break;
    }
    // A running child is looked at again after the poll interval; one that
    // has ended leaves only its output to wait for.
    const Clock::time_point wake = ended ? deadline : std::min(deadline, now + poll_interval);
    if (!reading) {
      std::this_thread::sleep_until(wake);
      continue;
    }
    pollfd polled{output_.get(), POLLIN, 0};
    const int ready = ::poll(&polled, 1, poll_wait_ms(wake));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t n =
        ready < 0 ? -1 : ::read(output_.get(), block.data(), std::min(block.size(), limit - line.output.size()));
    if (n > 0) {
      const std::string_view fresh(block.data(), static_cast<std::size_t>(n));
      const std::size_t feed = fresh.find('\n');
      line.output.append(fresh.substr(0, feed == std::string_view::npos ? fresh.size() : feed + 1));
      if (feed != std::string_view::npos || line.output.size() >= limit) reading = false;
    } else if (n == 0) {
      reading = false;
    } else if (errno != EINTR && errno != EAGAIN) {
      read_error = system_error_text(errno);
      reading = false;
    }
  }
  if (read_error && !line.timed_out) return exchange_failure(ExchangeStep::output_read, *read_error);
  return line;
}

Result<ProcessOutcome> run_process(const ProcessSpec& process_spec, std::string_view input,
                                   std::optional<std::chrono::milliseconds> time_limit) {
  auto child = start_process(process_spec);
  if (!child) return std::unexpected(child.error());
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;
  return child->finish(input, deadline);
}

Result<pid_t> launch_detached(const ProcessSpec& process_spec) {
  SpawnSetup setup;
  for (int target : {0, 1, 2}) setup.null_stream(target);
  setup.working_dir(process_spec.working_dir);
  setup.own_session();
  pid_t pid = 0;
  const int rc = spawn_with(setup, process_spec, false, pid);
  if (rc != 0) return fail(system_error_text(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

bool process_running(pid_t pid) {
  if (pid == ::getpid()) return true;
  // Signal 0 only asks whether the process exists; another user's process
  // answers EPERM and runs all the same.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace vontrel::platform
