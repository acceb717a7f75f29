#pragma once
// How many descriptors this process holds open, for the tests that show a
// call leaves nothing open behind it.
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace vontrel::testing {

// The entries of /proc/self/fd, the listing's own among them: compare two
// counts taken the same way. 0 when the listing cannot be read.
inline std::size_t open_descriptor_count() {
  std::size_t count = 0;
  std::error_code ec;
  for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace vontrel::testing
