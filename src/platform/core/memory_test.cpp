#include "platform/core/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace vontrel::platform {
namespace {

// The kibibytes of large pages backing the program's mappings that overlap
// the `bytes` from `start`, as the system reports them.
std::uint64_t large_page_kib_over(const void* start, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t last = first + bytes;
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool overlaps = false;
  std::uint64_t kib = 0;
  while (std::getline(maps, line)) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      const std::uintptr_t from = std::stoull(line.substr(0, dash), nullptr, 16);
      const std::uintptr_t to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      overlaps = from < last && to > first;
    } else if (overlaps && line.rfind("AnonHugePages:", 0) == 0) {
      std::istringstream value(line.substr(14));
      std::uint64_t n = 0;
      value >> n;
      kib += n;
    }
  }
  return kib;
}

// Room asked for large pages takes them once written, where the system
// lends them to a program that asks; room not asked keeps small pages.
TEST(LargePages, RoomAskedForThemTakesThemOnceWritten) {
  std::ifstream mode_file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(mode_file, mode);
  if (mode.find("[madvise]") == std::string::npos) {
    GTEST_SKIP() << "large pages here are not lent on request: " << mode;
  }
  constexpr std::size_t room = 8 * large_page_bytes;
  std::string asked;
  asked.reserve(room);
  large_pages_prefer(asked.data(), asked.capacity());
  std::string plain;
  plain.reserve(room);
  asked.assign(room - large_page_bytes, 'a');
  plain.assign(room - large_page_bytes, 'p');
  // Whole large pages inside the written part: at least all but the two
  // the unaligned ends may cut.
  EXPECT_GE(large_page_kib_over(asked.data(), asked.size()), (room / large_page_bytes - 3) * large_page_bytes / 1024);
  EXPECT_EQ(large_page_kib_over(plain.data(), plain.size()), 0u);
  EXPECT_EQ(asked, std::string(room - large_page_bytes, 'a'));
}

}  // namespace
}  // namespace vontrel::platform
