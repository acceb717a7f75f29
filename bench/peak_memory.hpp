#pragma once
// The process's resident size from /proc/self/status, and the reset of its
// peak, for the benchmarks that report peak memory above idle.
#include <cstdint>
#include <fstream>
#include <string>

namespace vontrel::bench {

// A "VmRSS:" or "VmHWM:" line's value in KiB, or -1.
inline std::int64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  return -1;
}

// Lets the peak resident size start again from the current one.
inline bool peak_reset() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  return static_cast<bool>(refs);
}

}  // namespace vontrel::bench
