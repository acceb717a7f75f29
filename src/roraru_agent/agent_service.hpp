#pragma once
// The agent program's entry: console mode with "--console", otherwise a
// service started by the service manager, which reports Running at once,
// turns Stop and Shutdown into the stop flag and reports Stopped once the
// connection loop has ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/service_host.hpp"
#include "roraru_agent/connection_loop.hpp"

namespace vontrel::roraru_agent {

inline constexpr const char* agent_service_name = "VONTREL7RoraruAgent";

// The control handler: Stop and Shutdown set the flag, Interrogate does
// nothing; each answers done. Any other control is not implemented.
std::uint32_t agent_service_control(platform::ServiceControl control, StopFlag& stop_requested);

// Runs the service on the calling thread until the connection loop ends.
void agent_service_main(platform::ServiceHost& host, const LoopSleep& sleep = sleep_unless_stopped);

using ServiceHostConnect = std::function<Result<std::unique_ptr<platform::ServiceHost>>()>;

// The process's exit status for its arguments (the program path first).
int agent_main(const std::vector<std::string>& arguments,
               const ServiceHostConnect& connect = platform::service_host_connect);

}  // namespace vontrel::roraru_agent
