#include "testing/files.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vontrel::testing
