#include "platform/core/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "testing/environment.hpp"
#include "testing/program_runner.hpp"
#include "testing/temp_folder.hpp"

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

// Only the whole pages inside the room given read as zeros afterwards; the
// bytes of a page the room covers in part keep their values.
TEST(PagesRelease, OnlyWholePagesInsideTheRoomAreGivenBack) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t pages = 8;
  struct Case {
    std::size_t from, bytes;         // the room, from the buffer's start
    std::size_t zero_from, zero_to;  // the bytes that must read as zeros
  };
  const std::vector<Case> cases{
      {0, 0, 0, 0},
      {0, page - 1, 0, 0},
      {0, page, 0, page},
      {0, page + 1, 0, page},
      {1, 2 * page - 2, 0, 0},
      {1, 2 * page - 1, page, 2 * page},
      {page - 1, page + 1, page, 2 * page},
      {page - 1, page, 0, 0},
      {page, 3 * page, page, 4 * page},
      {page + 16, pages * page - page - 16, 2 * page, pages * page},
  };
  const std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(page, pages * page)), &std::free);
  ASSERT_NE(buffer, nullptr);
  for (const Case& c : cases) {
    std::fill_n(buffer.get(), pages * page, static_cast<unsigned char>(0xab));
    pages_release(buffer.get() + c.from, c.bytes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < pages * page; ++i) {
      const bool zero = i >= c.zero_from && i < c.zero_to;
      if (buffer.get()[i] != (zero ? 0 : 0xab)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "room of " << c.bytes << " bytes from " << c.from;
  }
}

// Blocks with pages of their own, as the C library counts them.
std::size_t own_page_blocks() { return mallinfo2().hblks; }

// A large block freed does not move the size from which blocks have pages
// of their own: the next one as large has its own pages again, and one just
// below the size comes from an arena.
TEST(MallocOwnPages, ALargeBlockFreedLeavesTheSizeWhereItWasSet) {
  ASSERT_TRUE(malloc_own_pages_from(program_own_pages_from));
  constexpr std::size_t large = 8 * 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t own_blocks;  // how many more blocks have pages of their own
  };
  const Case cases[] = {
      {"a large block", large, 1},
      {"the next large block, after the first was freed", large, 1},
      {"exactly the size", program_own_pages_from, 1},
      {"just below the size", program_own_pages_from - 4096, 0},
  };
  for (const Case& c : cases) {
    const std::size_t before = own_page_blocks();
    void* block = std::malloc(c.bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(own_page_blocks() - before, c.own_blocks) << c.name;
    std::free(block);
  }
}

// The settings the program is started again with: the thread caches' count
// of 0 added to what was set, and no new start when that count is named.
TEST(ThreadCachesOff, TheCountIsAddedToWhatWasSetUnlessItIsNamed) {
  struct Case {
    std::optional<std::string_view> current;
    std::optional<std::string> wanted;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.tcache_count=0"},
      {"", "glibc.malloc.tcache_count=0"},
      {"glibc.malloc.perturb=1", "glibc.malloc.perturb=1:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.perturb=1:", "glibc.malloc.perturb=1:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.tcache_count=0", std::nullopt},
      {"glibc.malloc.tcache_count=7", std::nullopt},
      {"glibc.malloc.perturb=1:glibc.malloc.tcache_count=3:glibc.malloc.mxfast=0", std::nullopt},
      {"glibc.malloc.tcache_count", std::nullopt},
      // Names that only begin or end like it are other settings.
      {"glibc.malloc.tcache_counts=1", "glibc.malloc.tcache_counts=1:glibc.malloc.tcache_count=0"},
      {"x.glibc.malloc.tcache_count=1", "x.glibc.malloc.tcache_count=1:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.tcache_max=64", "glibc.malloc.tcache_max=64:glibc.malloc.tcache_count=0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunables_with_thread_caches_off(c.current), c.wanted) << (c.current ? *c.current : "(not set)");
  }
}

// Set in a start of this test program, it names the file that the
// program's probe below writes to before it ends.
constexpr const char* thread_caches_probe_variable = "VONTREL_THREAD_CACHES_PROBE";
// Set beside it, the probe first removes its own file, as an update of the
// program would, and puts a program of another kind where the system's link
// to the running file now leads by name.
constexpr const char* file_replaced_variable = "VONTREL_THREAD_CACHES_PROBE_REPLACED";

// Bytes that freeing seven blocks of 200 bytes leaves counted as in use:
// what the freeing thread keeps for itself.
std::size_t kept_after_freeing_small_blocks() {
  constexpr std::size_t count = 7;
  std::vector<void*> blocks(count);
  const std::size_t before = mallinfo2().uordblks;
  for (void*& block : blocks) block = std::malloc(200);
  for (void* block : blocks) std::free(block);
  const std::size_t after = mallinfo2().uordblks;
  return after > before ? after - before : 0;
}

// With the probe's variable set, this test program starts as the program
// does, then writes what it kept after freeing small blocks, the settings
// variable as it now has it (what it hands on), the carrier variable as it
// now is and its own name, and ends before any test runs.
const struct ThreadCachesProbe {
  ThreadCachesProbe() {
    const char* out = std::getenv(thread_caches_probe_variable);
    if (out == nullptr) return;
    if (std::getenv(file_replaced_variable) != nullptr) {
      std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe"));
      const std::filesystem::path named = std::filesystem::read_symlink("/proc/self/exe");
      std::ofstream(named) << "#!/bin/sh\nexit 3\n";
      std::filesystem::permissions(named, std::filesystem::perms::owner_all);
    }
    char program[] = "thread-caches-probe";
    char* argv[] = {program, nullptr};
    restart_with_thread_caches_off(argv);
    const std::size_t kept = kept_after_freeing_small_blocks();
    const auto now = [](std::string_view name) {
      const char* value = std::getenv(std::string(name).c_str());
      return value ? std::string(value) : std::string("(not set)");
    };
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    std::ofstream(out) << kept << '\n'
                       << now(malloc_tunables_variable) << '\n'
                       << now(given_tunables_variable) << '\n'
                       << name << '\n';
    std::_Exit(0);
  }
} thread_caches_probe;

// A start without the thread caches is started again with them off, what
// else was set kept, and then frees its blocks back to the arenas; in that
// new start the settings variable is back as it was given (or not set) and
// the process has the name of its file (here the test program's, started
// through /proc/self/exe: "exe" at first). A start that names the count
// keeps it and starts once, and so does a start whose file was replaced
// since it began.
TEST(ThreadCachesOff, AStartWithTheCachesStartsAgainWithoutThem) {
  struct Case {
    std::optional<std::string> set;
    bool caches;
    bool file_replaced = false;
  };
  const Case cases[] = {
      {std::nullopt, false},      {"", false}, {"glibc.malloc.perturb=0", false}, {"glibc.malloc.tcache_count=7", true},
      {std::nullopt, true, true},
  };
  const testing::TempFolder folder("vontrel-thread-caches");
  // The system keeps the first 15 bytes of a process's name.
  const std::string file_name = std::filesystem::read_symlink("/proc/self/exe").filename().string().substr(0, 15);
  int run = 0;
  for (const Case& c : cases) {
    const std::string given = c.set ? *c.set : "(not set)";
    const std::string out = (folder.path() / ("probe-" + std::to_string(run++))).string();
    const testing::ScopedEnvironment probe(thread_caches_probe_variable, out);
    const testing::ScopedEnvironment tunables(std::string(malloc_tunables_variable), c.set);
    const testing::ScopedEnvironment replaced(file_replaced_variable,
                                              c.file_replaced ? std::optional<std::string>("1") : std::nullopt);
    // A start to be replaced runs a copy of this test program, by its path.
    const std::filesystem::path copy = folder.path() / "probe-copy";
    if (c.file_replaced) {
      std::filesystem::copy_file("/proc/self/exe", copy);
      std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    }
    auto ended = testing::run_program(c.file_replaced ? copy.string() : "/proc/self/exe", {});
    ASSERT_TRUE(ended) << ended.error().message;
    ASSERT_FALSE(ended->timed_out) << "the probe did not end";
    ASSERT_EQ(ended->exit_code, 0) << ended->errors;
    std::ifstream written(out);
    std::string kept_text, runs_with, carrier, name;
    std::getline(written, kept_text);
    std::getline(written, runs_with);
    std::getline(written, carrier);
    std::getline(written, name);
    ASSERT_FALSE(kept_text.empty()) << "the probe wrote nothing";
    const std::size_t kept = std::stoul(kept_text);
    EXPECT_EQ(runs_with, given);
    EXPECT_EQ(carrier, "(not set)") << given;
    if (c.caches) {
      // The replacing of the file may have filled some of the thread's
      // cache for that size already.
      EXPECT_GE(kept, c.file_replaced ? 1u : 7u * 200) << given;
      // Started once, through the test program's own file or the copy's.
      EXPECT_EQ(name, c.file_replaced ? "probe-copy" : "exe");
    } else {
      EXPECT_EQ(kept, 0u) << given;
      EXPECT_EQ(name, file_name) << given;
    }
  }
}

// What the new start carries of the settings variable reads back as it was
// given: not set, empty and any value apart.
TEST(ThreadCachesOff, TheGivenVariableCrossesTheNewStartAsItWas) {
  const std::optional<std::string> values[] = {std::nullopt, "", "=", "glibc.malloc.perturb=1", "a=b:c=d:"};
  for (const std::optional<std::string>& value : values)
    EXPECT_EQ(given_tunables_value(given_tunables_text(value)), value) << (value ? *value : "(not set)");
  EXPECT_EQ(given_tunables_text(std::nullopt), "");
  EXPECT_EQ(given_tunables_text(std::string()), "=");
  EXPECT_EQ(given_tunables_value("no sign"), std::nullopt);
}

}  // namespace
}  // namespace vontrel::platform
