#include <fmt/format.h>

#include "roraru_agent/agent_log.hpp"
#include "roraru_agent/connection_loop.hpp"
#include "roraru_agent/roraru_session.hpp"

namespace vontrel::roraru_agent {

// For now a run opens the session and ends; the WebSocket that keeps the
// run open comes next.
Result<void> roraru_connection_run(CenterClient& client, const AgentConfig& config, const StopFlag&) {
  auto token = roraru_open_session(client, config);
  if (!token) return std::unexpected(token.error());
  agent_log("Roraru session opened");
  return {};
}

}  // namespace vontrel::roraru_agent
