/*
 * Runs a program with its output and errors captured, and waits for the end of any process by its
 * pid. The wait polls /proc, so it also works for processes that are not this one's children.
 */
#include "testing/program_runner.hpp"

#include <fstream>
#include <string>
#include <thread>

namespace vontrel::testing {

Result<platform::ProcessOutcome> run_program(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments, const RunOptions& options) {
  platform::ProcessSpec process_spec{program, arguments};
  // An empty input still gets a pipe; only an absent one gets the null stream.
  process_spec.input = options.input ? platform::Stream::pipe : platform::Stream::null;
  process_spec.output = platform::Stream::pipe;
  process_spec.errors = platform::Stream::pipe;
  return platform::run_process(process_spec, options.input.value_or(""), options.time_limit);
}

namespace {

bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // "pid (name) state ...": the name may hold spaces and parentheses.
  const auto name_end = text.rfind(')');
  // A process that is gone has no stat file, so the text is empty and it counts as ended.
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  // In "7 (sh) Z 1" the parenthesis is at 5 and the state at 7.
  const char state = text[name_end + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The state is checked before the deadline, so a limit of 0 still checks once.
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vontrel::testing
