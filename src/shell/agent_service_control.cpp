/*
 * Brings one service to the running state through a service manager and reports how that ended. It
 * connects, opens the service for query and reads its state; a service that already runs ends the
 * call there. Otherwise it opens the service for start and polls, asking for a start at most once.
 * Failures come back as a filled status record with a text, not as an error result.
 */
#include "shell/agent_service_control.hpp"

#include <fmt/format.h>

#include <array>
#include <thread>

namespace vontrel::shell {

namespace {

using platform::ServiceManager;
namespace state = platform::service_state;

// The position is the state number less one, so the order matters: 1 is "Stopped" and 7 is
// "Paused".
constexpr std::array<std::string_view, 7> state_texts{"Stopped",         "StartPending", "StopPending", "Running",
                                                      "ContinuePending", "PausePending", "Paused"};

// A query whose number names no state counts as a failed query.
Result<std::uint32_t> checked_state(ServiceManager& manager) {
  auto queried = manager.query_state(roraru_agent_service_name);
  if (!queried) return queried;
  if (!service_state_text(*queried)) return fail("invalid service status value");
  return queried;
}

RoraruAgentServiceStatus answer(bool installed, bool running, bool started, std::string_view state_text,
                                std::optional<std::string> error) {
  RoraruAgentServiceStatus status;
  status.supported = true;
  status.installed = installed;
  status.running = running;
  status.started = started;
  status.state = std::string(state_text);
  status.error = std::move(error);
  return status;
}

}  // namespace

std::optional<std::string_view> service_state_text(std::uint32_t number) {
  // Zero has to be refused before the subtraction, which would wrap around on an unsigned number.
  if (number < 1 || number > state_texts.size()) return std::nullopt;
  return state_texts[number - 1];
}

// Each failure text ends with the manager's own words (systemctl's or the
// bus's): the call that failed is no Windows call here, and those words name
// what the technician has to mend ("Unit ... not found", "Failed to connect
// to bus").
RoraruAgentServiceStatus roraru_agent_service_ensure(ServiceManager& manager, const ServiceWait& wait) {
  const std::string_view name = roraru_agent_service_name;
  if (auto connected = manager.connect(); !connected)
    return answer(false, false, false, "Unavailable",
                  fmt::format("Could not open Windows Service Control Manager: {}", connected.error().message));
  if (auto opened = manager.open_for_query(name); !opened)
    return answer(false, false, false, "Unavailable",
                  fmt::format("Could not open {}: {}", name, opened.error().message));
  auto first = checked_state(manager);
  if (!first)
    return answer(true, false, false, "Unknown", fmt::format("Could not query {}: {}", name, first.error().message));
  // Answered before the open for start, so a running service needs no right to start it.
  if (*first == state::running) return answer(true, true, false, "Running", std::nullopt);
  if (auto opened = manager.open_for_start(name); !opened)
    return answer(true, false, false, "Stopped",
                  fmt::format("Could not open {} for start: {}", name, opened.error().message));

  bool started = false;
  // Kept apart from `started`: a refused request uses up the one attempt too, while `started`
  // means the manager accepted it.
  bool start_attempted = false;
  for (int round = 0; round < wait.rounds; ++round) {
    auto current = checked_state(manager);
    if (!current)
      return answer(true, false, started, "Unknown",
                    fmt::format("Could not query {}: {}", name, current.error().message));
    if (*current == state::running) return answer(true, true, started, "Running", std::nullopt);
    // Nothing here resumes a paused service, so more rounds would only delay the answer.
    if (*current == state::paused) return answer(true, false, false, "Paused", fmt::format("{} is paused", name));
    if (*current == state::stopped && !start_attempted) {
      start_attempted = true;
      if (auto requested = manager.start(name); requested) {
        started = true;
      } else {
        // A refusal may mean that another start got in first, so the state decides. Running is a
        // success with `started` false, start pending goes on waiting, and any other state or a
        // failed query reports the refusal's own text.
        auto after = checked_state(manager);
        if (after && *after == state::running) return answer(true, true, false, "Running", std::nullopt);
        if (!after || *after != state::start_pending)
          return answer(true, false, false, "Stopped",
                        fmt::format("Could not start {}: {}", name, requested.error().message));
      }
    }
    // Reached by each round that settles nothing. The defaults, 40 rounds of 250 ms, add up to
    // about 10 seconds.
    if (wait.sleep)
      wait.sleep(wait.interval);
    else
      std::this_thread::sleep_for(wait.interval);
  }
  auto last = checked_state(manager);
  // A state that passed the check has a text, so the inner optional is never empty here.
  std::string text = last ? std::string(*service_state_text(*last)) : "Unknown";
  return answer(true, false, started, text, fmt::format("Timed out waiting for {} to run (state: {})", name, text));
}

}  // namespace vontrel::shell
