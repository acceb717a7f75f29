#pragma once
// A process's resident size from /proc, and the reset of its peak, for the
// tests that bound the memory a peer can make the program take.
#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace vontrel::testing {

// The "VmRSS:" (now) or "VmHWM:" (peak) value in bytes of the process (0:
// this one), or 0 when it cannot be read.
inline std::size_t resident_bytes(const char* field, pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size())) * 1024;
  return 0;
}

// Lets the peak start again from the current resident size.
inline bool resident_peak_reset(pid_t pid = 0) {
  std::ofstream refs(pid == 0 ? std::string("/proc/self/clear_refs") : "/proc/" + std::to_string(pid) + "/clear_refs");
  refs << "5";
  return static_cast<bool>(refs);
}

}  // namespace vontrel::testing
