#include "testing/program_runner.hpp"

namespace vontrel::testing {

Result<platform::ProcessOutcome> run_program(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const RunOptions& options) {
  platform::ProcessSpec process_spec{program, arguments};
  process_spec.input = options.input ? platform::Stream::pipe : platform::Stream::null;
  process_spec.output = platform::Stream::pipe;
  process_spec.errors = platform::Stream::pipe;
  return platform::run_process(process_spec, options.input.value_or(""), options.time_limit);
}

}  // namespace vontrel::testing
