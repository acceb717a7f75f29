#pragma once
// The agent's only output: one line per event in its log file, "{stamp}
// {message}\n", the stamp as shared::utc_time_text writes it. The console
// shows nothing, in console mode too.
#include <string_view>

namespace vontrel::roraru_agent {

// Appends one stamped line, creating the log folder and file when missing.
// Each call opens and closes the file, so concurrent callers need no lock;
// a line that cannot be written is dropped and the caller carries on.
void agent_log(std::string_view message);

}  // namespace vontrel::roraru_agent
