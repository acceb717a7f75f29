#pragma once
// The bytes this process has read through the system ("rchar" of
// /proc/self/io): a read the page cache serves counts too, so a warm
// whole-file read shows as plainly as a cold one.
#include <cstdint>
#include <fstream>
#include <string>

namespace vontrel::testing {

// 0 when the count cannot be read.
inline std::uint64_t process_bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

}  // namespace vontrel::testing
