/*
 * Appends fixed names to the platform's default database folder and passes a failed folder lookup
 * on unchanged; neither function creates or checks anything on disk.
 */
#include "roraru_agent/agent_paths.hpp"

#include "platform/core/paths.hpp"

namespace vontrel::roraru_agent {

Result<std::filesystem::path> counter_db_path() {
  auto folder = platform::default_database_folder();
  if (!folder) return folder;
  return *folder / "vontrel-0001.sqlite";
}

Result<std::filesystem::path> agent_log_path() {
  auto folder = platform::default_database_folder();
  if (!folder) return folder;
  return *folder / "log" / "vontrel-center-agent.log";
}

}  // namespace vontrel::roraru_agent
