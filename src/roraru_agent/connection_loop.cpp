/*
 * Runs one connection attempt after another until the stop flag is set. Each pass reads the
 * configuration, runs a connection on the one shared client and chooses the next wait from how
 * that run ended. Waits go through the given sleep function, which also receives the flag.
 */
#include "roraru_agent/connection_loop.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "roraru_agent/agent_log.hpp"

namespace vontrel::roraru_agent {
namespace {

using std::chrono::seconds;

constexpr seconds unconfigured_wait{10};
constexpr seconds longest_retry_delay{30};

}  // namespace

void sleep_unless_stopped(std::chrono::milliseconds duration, const StopFlag& stop_requested) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (!stop_requested.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(stop_check_slice);
  }
}

void roraru_connection_loop(const StopFlag& stop_requested, const LoopSleep& sleep) {
  auto client = CenterClient::create();
  if (!client) {
    agent_log(fmt::format("failed to create HTTP client: {}", client.error().message));
    return;
  }
  seconds retry_delay{1};
  while (!stop_requested.load()) {
    auto config = load_agent_config();
    if (!config) {
      agent_log(fmt::format("configuration unavailable: {}", config.error().message));
      sleep(unconfigured_wait, stop_requested);
      continue;
    }
    // A read that succeeds but holds no configuration is waited out without a log line, and the
    // back-off stays as it was.
    if (!config->has_value()) {
      sleep(unconfigured_wait, stop_requested);
      continue;
    }
    const AgentConfig& used = **config;
    auto ended = roraru_connection_run(**client, used, stop_requested);
    if (ended) {
      // A run ended by the stop request leaves without logging a close or waiting once more.
      if (stop_requested.load()) return;
      agent_log("Roraru connection closed");
      retry_delay = seconds{1};
    } else {
      agent_log(fmt::format("Roraru connection failed: {}", ended.error().message));
    }
    sleep(retry_delay, stop_requested);
    // Doubled only after the wait: repeated failures wait 1, 2, 4, 8, 16 and then 30 s, as 32 is
    // capped.
    retry_delay = std::min(retry_delay * 2, longest_retry_delay);
    // Any change of the configuration (or losing it) starts the back-off
    // afresh; this read only serves that comparison.
    auto again = load_agent_config();
    if (!again || !again->has_value() || **again != used) retry_delay = seconds{1};
  }
}

}  // namespace vontrel::roraru_agent
