#include "roraru_agent/agent_log.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "roraru_agent/agent_paths.hpp"
#include "shared/utc_time_text.hpp"

namespace vontrel::roraru_agent {

void agent_log(std::string_view message) {
  auto path = agent_log_path();
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  std::string line = shared::utc_time_text(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  line += '\n';
  // One write of the whole line, so lines of concurrent callers stay whole.
  std::ofstream file(*path, std::ios::app | std::ios::binary);
  if (!file) return;
  file.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace vontrel::roraru_agent
