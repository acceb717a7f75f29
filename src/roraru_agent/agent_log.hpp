#pragma once
// The agent's only output: one line per event in its log file, "{stamp}
// {message}\n". The console shows nothing, in console mode too.
#include <chrono>
#include <string>
#include <string_view>

namespace vontrel::roraru_agent {

// The instant in UTC as "YYYY-MM-DDTHH:MM:SS[.fraction]+00:00": no fraction
// on a whole second, else 3, 6 or 9 digits, the fewest that hold it.
std::string log_stamp(std::chrono::sys_time<std::chrono::nanoseconds> instant);

// Appends one stamped line, creating the log folder and file when missing.
// Each call opens and closes the file, so concurrent callers need no lock;
// a line that cannot be written is dropped and the caller carries on.
void agent_log(std::string_view message);

}  // namespace vontrel::roraru_agent
