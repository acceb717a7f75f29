#include "platform/core/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace vontrel::platform {
namespace {

// Whether any of the program's mappings that overlap the `bytes` from
// `start` carries the system's mark of room asked for large pages. The mark
// is what the request sets; whether large pages then back the room depends
// on how fragmented the machine's memory is, so a test of it would flake.
bool large_pages_asked_over(const void* start, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t last = first + bytes;
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool overlaps = false;
  while (std::getline(maps, line)) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      const std::uintptr_t from = std::stoull(line.substr(0, dash), nullptr, 16);
      const std::uintptr_t to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      overlaps = from < last && to > first;
    } else if (overlaps && line.rfind("VmFlags:", 0) == 0 && (line + ' ').find(" hg ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Room asked for large pages carries the request over its whole large pages;
// room not asked, or too small to hold one whole large page, does not.
TEST(LargePages, OnlyRoomAskedForThemAndHoldingOneIsMarked) {
  std::ifstream mode_file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(mode_file, mode);
  if (mode.find("[never]") != std::string::npos || mode.empty()) {
    GTEST_SKIP() << "this system lends no large pages: " << mode;
  }
  constexpr std::size_t room = 8 * large_page_bytes;
  std::string asked;
  asked.reserve(room);
  large_pages_prefer(asked.data(), asked.capacity());
  std::string plain;
  plain.reserve(room);
  std::string small;
  small.reserve(large_page_bytes);
  large_pages_prefer(small.data(), small.capacity());
  asked.assign(room - large_page_bytes, 'a');
  plain.assign(room - large_page_bytes, 'p');
  EXPECT_TRUE(large_pages_asked_over(asked.data(), asked.size()));
  EXPECT_FALSE(large_pages_asked_over(plain.data(), plain.size()));
  // Its start is not on a large page's edge, so it holds no whole one.
  EXPECT_FALSE(large_pages_asked_over(small.data(), small.capacity()));
  EXPECT_EQ(asked, std::string(room - large_page_bytes, 'a'));
}

}  // namespace
}  // namespace vontrel::platform
