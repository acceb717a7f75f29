#pragma once
// Another program run by a test: its arguments passed as they are (no shell
// reads them), its output and error output captured, and a time limit after
// which it is killed, so that a hanging program fails the test instead of
// stalling the run.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/process.hpp"
#include "shared/error.hpp"

namespace vontrel::testing {

struct RunOptions {
  // Written to the program's standard input, which is then closed; none
  // gives it the null device.
  std::optional<std::string> input;
  // Generous, for a loaded machine: a hang still ends at the test run's limit.
  std::chrono::milliseconds time_limit = std::chrono::minutes(5);
};

// The outcome once the program ended or was killed at the time limit; the
// error when it could not be started (a missing program, one that may not
// run).
Result<platform::ProcessOutcome> run_program(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments, const RunOptions& options = {});

// Waits until the process with this id has ended, at most `limit`: whether
// it did. A process that ended but was never collected by its parent (the
// system's first process need not collect orphans) counts as ended.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit = std::chrono::minutes(5));

}  // namespace vontrel::testing
