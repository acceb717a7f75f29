#include "roraru_agent/agent_log.hpp"

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <string>
#include <span>

#include "platform/core/files.hpp"
#include "roraru_agent/agent_paths.hpp"
#include "shared/utc_time_text.hpp"

namespace vontrel::roraru_agent {

void agent_log(std::string_view message) {
  auto path = agent_log_path();
  if (!path) return;
  (void)platform::create_folders(path->parent_path());
  std::string line = shared::utc_time_text(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  line += '\n';
  // The log is the agent's own: a failed write has nowhere else to go.
  (void)platform::append_to_owner_only_file(*path,
                                            std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

}  // namespace vontrel::roraru_agent
