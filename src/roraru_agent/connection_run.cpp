/*
 * Forwards one connection run to the WebSocket code, adding the timings that ws_timings supplies
 * at each call.
 */
#include "roraru_agent/connection_loop.hpp"
#include "roraru_agent/ws_connection.hpp"

namespace vontrel::roraru_agent {

Result<void> roraru_connection_run(CenterClient& client, const AgentConfig& config, const StopFlag& stop_requested) {
  return roraru_ws_connect(client, config, stop_requested, ws_timings());
}

}  // namespace vontrel::roraru_agent
