#include "platform/core/service_manager.hpp"

#include <chrono>
#include <fmt/format.h>

#include "platform/core/process.hpp"
#include "shared/white_space.hpp"

namespace vontrel::platform {

namespace {

constexpr const char* systemctl_program = "/usr/bin/systemctl";
// systemctl answers at once or not at all; a stuck bus must not hold the
// caller for ever.
constexpr std::chrono::seconds systemctl_time_limit{10};

std::string unit_of(std::string_view name) { return std::string(name) + ".service"; }

// The unit name travels as its own argument; "--" keeps a name that begins
// with a dash from reading as an option.
Result<std::string> systemctl(std::vector<std::string> arguments) {
  ProcessSpec invocation;
  invocation.program = systemctl_program;
  invocation.arguments = {"--user"};
  invocation.arguments.insert(invocation.arguments.end(), arguments.begin(), arguments.end());
  invocation.output = Stream::pipe;
  invocation.errors = Stream::pipe;
  auto outcome = run_process(invocation, {}, systemctl_time_limit);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->timed_out) return fail("The service manager did not answer");
  if (outcome->exit_code != 0) {
    std::string text(shared::trim(outcome->errors));
    return fail(text.empty() ? fmt::format("systemctl ended with exit code {}", outcome->exit_code) : text);
  }
  return outcome->output;
}

class SystemdUserManager final : public ServiceManager {
 public:
  Result<void> connect() override {
    auto answered = systemctl({"show-environment"});
    if (!answered) return std::unexpected(answered.error());
    return {};
  }
  Result<void> open_for_query(std::string_view name) override { return loaded(name); }
  Result<void> open_for_start(std::string_view name) override { return loaded(name); }

  Result<std::uint32_t> query_state(std::string_view name) override {
    auto text = systemctl({"show", "--property=ActiveState", "--property=FreezerState", "--", unit_of(name)});
    if (!text) return std::unexpected(text.error());
    return systemd_unit_state(*text);
  }

  Result<void> start(std::string_view name) override {
    auto started = systemctl({"start", "--no-block", "--", unit_of(name)});
    if (!started) return std::unexpected(started.error());
    return {};
  }

 private:
  Result<void> loaded(std::string_view name) {
    auto text = systemctl({"show", "--property=LoadState", "--value", "--", unit_of(name)});
    if (!text) return std::unexpected(text.error());
    std::string state(shared::trim(*text));
    if (state != "loaded") return fail(fmt::format("Unit {} is {}", unit_of(name), state.empty() ? "unknown" : state));
    return {};
  }
};

}  // namespace

std::unique_ptr<ServiceManager> user_service_manager() { return std::make_unique<SystemdUserManager>(); }

Result<std::uint32_t> systemd_unit_state(std::string_view show_output) {
  std::string_view active;
  std::string_view freezer;
  while (!show_output.empty()) {
    std::size_t end = show_output.find('\n');
    std::string_view line = show_output.substr(0, end);
    show_output = end == std::string_view::npos ? std::string_view{} : show_output.substr(end + 1);
    if (line.starts_with("ActiveState=")) active = line.substr(12);
    if (line.starts_with("FreezerState=")) freezer = line.substr(13);
  }
  if (freezer == "frozen") return service_state::paused;
  if (freezer == "freezing") return service_state::pause_pending;
  if (freezer == "thawing") return service_state::continue_pending;
  if (active == "active" || active == "reloading") return service_state::running;
  if (active == "activating") return service_state::start_pending;
  if (active == "deactivating") return service_state::stop_pending;
  if (active == "inactive" || active == "failed") return service_state::stopped;
  return fail(fmt::format("unknown service state {}", active));
}

}  // namespace vontrel::platform
