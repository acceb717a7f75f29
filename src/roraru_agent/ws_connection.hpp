#pragma once
// One connection run: a center session, the WebSocket to the center, the
// "auth" message, then the frames and the run's timers one at a time until
// something ends the run. The run keeps nothing for the next one.
#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
#include "roraru_agent/connection_loop.hpp"
#include "roraru_agent/ws_timings.hpp"
#include "shared/error.hpp"

namespace vontrel::roraru_agent {

// Success when the run ended in order: a stop request, a changed or
// unusable configuration, the session refresh (each after a Close of our
// own), a Close from the center or the end of its frames. Otherwise the
// error text: the session's, "Roraru URL must use HTTP or HTTPS",
// "WebSocket connect: {}", "WebSocket authentication send: {}",
// "WebSocket read: {}", or that of the downsync or the message handling.
// All socket work happens on the calling thread; while a message or a
// downsync is handled no frame is read and no Ping answered.
Result<void> roraru_ws_connect(CenterClient& client, const AgentConfig& config, const StopFlag& stop_requested,
                               const WsTimings& timings = ws_timings());

}  // namespace vontrel::roraru_agent
