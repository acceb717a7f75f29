#pragma once
// The agent's two fixed files, in the default database folder that the
// desktop program uses too (whatever folder the desktop program itself was
// started with).
#include <filesystem>

#include "shared/error.hpp"

namespace vontrel::roraru_agent {

// <default database folder>/vontrel-0001.sqlite
Result<std::filesystem::path> counter_db_path();

// <default database folder>/log/vontrel-center-agent.log
Result<std::filesystem::path> agent_log_path();

}  // namespace vontrel::roraru_agent
