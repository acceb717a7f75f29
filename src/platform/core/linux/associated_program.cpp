#include "platform/core/associated_program.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/core/process.hpp"

namespace vontrel::platform {

namespace {
constexpr const char* desktop_opener = "/usr/bin/xdg-open";
// The opener returns once the program has started; a desktop that hangs
// must not hold the caller forever.
constexpr std::chrono::seconds opener_time_limit{30};
}  // namespace

Result<void> open_with_associated_program(const std::filesystem::path& file) {
  ProcessSpec invocation{desktop_opener, {file.string()}};
  invocation.errors = Stream::pipe;
  auto outcome = run_process(invocation, {}, opener_time_limit);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (outcome->timed_out) return fail("The desktop opener did not answer");
  if (outcome->exit_code != 0)
    return fail(fmt::format("The desktop opener failed with exit code {}", outcome->exit_code));
  return {};
}

}  // namespace vontrel::platform
