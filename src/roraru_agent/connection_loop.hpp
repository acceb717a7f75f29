#pragma once
// The connection loop: keeps the agent attached to the center for as long
// as it runs. It reads the configuration before every attempt, runs one
// connection per attempt, logs how the attempt ended and backs off between
// attempts (1 s doubling to 30 s, back to 1 s whenever the configuration
// changed or the center ended a connection in order).
#include <atomic>
#include <chrono>
#include <functional>

#include "roraru_agent/agent_config.hpp"
#include "roraru_agent/center_client.hpp"
#include "shared/error.hpp"

namespace vontrel::roraru_agent {

// The agent-wide stop flag: set once, never cleared; readers poll it.
using StopFlag = std::atomic<bool>;

inline constexpr std::chrono::milliseconds stop_check_slice{250};

// Returns when the duration has passed or the flag is set, whichever comes
// first, looking at the flag every 250 ms on a monotonic clock: a wait lasts
// its duration rounded up to whole slices and ends within one slice of a
// stop request.
void sleep_unless_stopped(std::chrono::milliseconds duration, const StopFlag& stop_requested);

// One connection run: success when it ended without an error (the center
// closed it, the configuration changed, the session fell due for renewal
// or the agent is stopping), otherwise the error text.
Result<void> roraru_connection_run(CenterClient& client, const AgentConfig& config, const StopFlag& stop_requested);

// The waits of the loop; tests look at them instead of sitting through them.
using LoopSleep = std::function<void(std::chrono::milliseconds, const StopFlag&)>;

// Runs until stop_requested is set (looked at before every attempt) or the
// HTTP client cannot be made.
void roraru_connection_loop(const StopFlag& stop_requested, const LoopSleep& sleep = sleep_unless_stopped);

}  // namespace vontrel::roraru_agent
