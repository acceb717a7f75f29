#pragma once
// The running program's processes as the page benchmarks follow them from
// outside: a process's sizes from its /proc status, the reset of its peak,
// and the program's children by name (its page's WebKitWebProcess, the web
// views' WebKitNetworkProcess). Header-only, as the benchmarks that start
// the program link no project library.
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace vontrel::bench {

// A status line's value ("VmRSS:", "RssAnon:", ...) in KiB; none when the
// process or the line is not there.
inline std::optional<std::int64_t> process_status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
  return std::nullopt;
}

// Lets the process's peak resident size start again from its current one.
inline void process_peak_reset(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// A child of `parent` whose name begins with `name` (the kernel keeps 15
// characters of it), none when none runs.
inline std::optional<pid_t> child_process(pid_t parent, std::string_view name) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string number = entry.path().filename();
    if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) continue;
    const std::string command = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t its_parent = 0;
    rest >> state >> its_parent;
    if (its_parent == parent && state != "Z" && command.rfind(name.substr(0, 15), 0) == 0)
      return static_cast<pid_t>(std::stoi(number));
  }
  return std::nullopt;
}

}  // namespace vontrel::bench
