/*
 * Connects the process to its service manager or, in console mode, runs the agent without one. The
 * control handler and the connection loop share one stop flag: the handler sets it, the loop
 * watches it and returns, and then Stopped is reported. A failure before the loop keeps it from
 * starting.
 */
#include "roraru_agent/agent_service.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/agent_runtime.hpp"

namespace vontrel::roraru_agent {

std::uint32_t agent_service_control(platform::ServiceControl control, StopFlag& stop_requested) {
  switch (control) {
    case platform::ServiceControl::stop:
    case platform::ServiceControl::shutdown:
      stop_requested.store(true);
      return platform::service_control_done;
    case platform::ServiceControl::interrogate:
      return platform::service_control_done;
    default:
      return platform::service_control_not_implemented;
  }
}

void agent_service_main(platform::ServiceHost& host, const LoopSleep& sleep) {
  // The handler keeps its own hold on the flag: it may be called after this
  // function has returned.
  auto stop_requested = std::make_shared<StopFlag>(false);
  // Registered before Running is reported, so a Stop that follows the report at once finds a
  // handler.
  auto registered = host.register_control_handler(
      [stop_requested](platform::ServiceControl control) { return agent_service_control(control, *stop_requested); });
  if (!registered) {
    agent_log(fmt::format("service failed: {}", registered.error().message));
    return;
  }
  if (auto running = host.report(platform::ServiceState::running); !running) {
    agent_log(fmt::format("service failed: {}", running.error().message));
    return;
  }
  agent_log("service started");
  run_agent_runtime(*stop_requested, sleep);
  agent_log("service stopped");
  // By now the loop has ended, so a failed report is logged and changes nothing else.
  if (auto stopped = host.report(platform::ServiceState::stopped); !stopped) {
    agent_log(fmt::format("service failed: {}", stopped.error().message));
  }
}

int agent_main(const std::vector<std::string>& arguments, const ServiceHostConnect& connect) {
  // The match is exact, and the argument may stand at any position.
  if (std::ranges::find(arguments, std::string("--console")) != arguments.end()) {
    StopFlag stop_requested{false};
    run_agent_runtime(stop_requested);
    return 0;
  }
  auto host = connect();
  if (!host) {
    // Goes to stderr because no service has started and its log is not yet in use.
    std::fputs(fmt::format("Error: {}\n", host.error().message).c_str(), stderr);
    return 1;
  }
  agent_service_main(**host);
  return 0;
}

}  // namespace vontrel::roraru_agent
