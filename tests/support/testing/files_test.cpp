#include "testing/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "testing/temp_folder.hpp"

namespace vontrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(TextFiles, WholeFileRoundTripsAndUnwritablePathThrows) {
  TempFolder folder;
  const std::string bytes("line\r\n\0binary", 13);
  write_text(folder / "a.bin", bytes);
  EXPECT_EQ(read_text(folder / "a.bin"), bytes);
  write_text(folder / "a.bin", "short");
  EXPECT_EQ(read_text(folder / "a.bin"), "short");
  EXPECT_EQ(read_text(folder / "missing"), "");
  EXPECT_THROW(write_text(folder / "no-such-folder" / "a.txt", "x"), fs::filesystem_error);
}

TEST(NamesIn, SortedNamesOfFilesAndFolders) {
  TempFolder folder;
  EXPECT_TRUE(names_in(folder.path()).empty());
  write_text(folder / "b.zip", "");
  write_text(folder / "a.sqlite", "");
  fs::create_directory(folder / "c");
  write_text(folder / "c" / "inner.txt", "");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a.sqlite", "b.zip", "c"}));
}

TEST(LineCount, ALastLineWithoutItsEndCounts) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"\n", 1}, {"9222", 1}, {"9222\n", 1}, {"9222\n/devtools/browser/x", 2}, {"a\r\nb\r\n", 2}};
  for (const auto& [text, lines] : cases) EXPECT_EQ(line_count(text), lines) << text;
}

// A peer that creates its file first and fills it in steps, as a browser
// writes its DevTools port: the wait ends only when the lines are there.
TEST(WaitForFile, WaitsUntilTheFileHoldsItsLines) {
  TempFolder folder;
  const fs::path file = folder / "DevToolsActivePort";
  write_text(file, "");
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_text(file, "9222\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_text(file, "9222\n/devtools/browser/x");
  });
  wait_for_file(file, "browser", 2);
  const std::string seen = read_text(file);
  peer.join();
  EXPECT_EQ(seen, "9222\n/devtools/browser/x");
}

TEST(WaitForFile, AnEmptyFileIsNotYetWritten) {
  TempFolder folder;
  write_text(folder / "port", "");
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_text(folder / "port", "4321");
  });
  wait_for_file(folder / "port", "peer");
  const std::string seen = read_text(folder / "port");
  peer.join();
  EXPECT_EQ(seen, "4321");
}

}  // namespace
}  // namespace vontrel::testing
