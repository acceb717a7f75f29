#include "testing/peak_memory.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace vontrel::testing {

namespace {

// A "VmRSS:" or "VmHWM:" line's value of /proc/self/status, in KiB.
std::int64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoll(line.substr(field.size()));
  throw std::runtime_error("no " + field + " line in /proc/self/status");
}

}  // namespace

PeakMemoryWatch::PeakMemoryWatch() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  if (!refs) throw std::runtime_error("the peak resident size cannot be reset");
  start_kib_ = status_kib("VmRSS:");
}

std::int64_t PeakMemoryWatch::growth() const { return (status_kib("VmHWM:") - start_kib_) * 1024; }

}  // namespace vontrel::testing
