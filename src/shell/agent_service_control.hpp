#pragma once
// Makes sure the center agent's background service runs: asks the service
// manager for it, starts it when it is stopped and waits a few seconds for
// it to run. Every outcome is a status record for the front end to show.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/service_manager.hpp"
#include "records/replies.hpp"

namespace vontrel::shell {

inline constexpr std::string_view roraru_agent_service_name = "VONTREL7RoraruAgent";

// supported is always true here.
using RoraruAgentServiceStatus = records::ServiceStateReply;

// "Stopped", "StartPending", ..., "Paused" for 1..7; none for other numbers.
std::optional<std::string_view> service_state_text(std::uint32_t state);

struct ServiceWait {
  int rounds = 40;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
  std::chrono::milliseconds interval{250};
};

RoraruAgentServiceStatus roraru_agent_service_ensure(platform::ServiceManager& manager, const ServiceWait& wait = {});

}  // namespace vontrel::shell
