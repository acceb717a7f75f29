#pragma once
// The agent's asynchronous run time: an Asio context driven by exactly two
// worker threads (timers and sockets of the center connection) and a
// blocking pool of the default size for database work. The connection loop
// itself runs on the thread that calls run_agent_runtime.
#include <cstddef>

#include "roraru_agent/connection_loop.hpp"

namespace vontrel::roraru_agent {

inline constexpr std::size_t agent_runtime_workers = 2;

// Builds the run time (logging "failed to create async runtime: {}" and
// returning when it cannot), runs the connection loop to its end, then
// shuts the run time down.
void run_agent_runtime(const StopFlag& stop_requested, const LoopSleep& sleep = sleep_unless_stopped);

}  // namespace vontrel::roraru_agent
