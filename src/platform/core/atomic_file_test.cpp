#include "platform/core/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/files.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

namespace fs = std::filesystem;
using vontrel::testing::read_text;
using vontrel::testing::TempFolder;
using vontrel::testing::write_text;

using vontrel::testing::names_in;

TEST(AtomicWrite, NewFileHasTheContentAndNothingElseIsLeft) {
  TempFolder folder;
  const fs::path target = folder / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, std::string_view("{\"a\":1}"), {ExistingFile::refuse, 0600}));
  EXPECT_EQ(read_text(target), "{\"a\":1}");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"settings.json"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, ExistingFileIsReplacedWhole) {
  TempFolder folder;
  const fs::path target = folder / "token";
  write_text(target, "an older and much longer content");
  // A reader that opened the old file keeps reading the old bytes: the new
  // content arrives as another file under the name, never into the old one.
  const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  UniqueFd held(reader);
  ASSERT_TRUE(write_file_atomically(target, std::string_view("new")));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"token"});
  char old[8] = {};
  ASSERT_EQ(::read(held.get(), old, 5), 5);
  EXPECT_EQ(std::string(old, 5), "an ol");
}

TEST(AtomicWrite, RefusedNameStaysAsItWas) {
  TempFolder folder;
  const fs::path target = folder / "vontrel-0001.sqlite";
  write_text(target, "first");
  auto again = write_file_atomically(target, std::string_view("second"), {ExistingFile::refuse});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "File exists");
  EXPECT_EQ(read_text(target), "first");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"vontrel-0001.sqlite"});
}

TEST(AtomicWrite, MissingFolderIsAnError) {
  TempFolder folder;
  auto nowhere = write_file_atomically(folder / "no-such-folder" / "x", std::string_view("x"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message, "No such file or directory");
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(RenameNoReplace, RefusesATakenNameAndMovesOtherwise) {
  TempFolder folder;
  const fs::path from = folder / "partial";
  const fs::path taken = folder / "backup.zip";
  write_text(from, "new archive");
  write_text(taken, "earlier archive");
  auto refused = rename_no_replace(from, taken);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(read_text(taken), "earlier archive");
  EXPECT_EQ(read_text(from), "new archive");

  const fs::path free_name = folder / "backup-2.zip";
  auto moved = rename_no_replace(from, free_name);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);
  EXPECT_EQ(read_text(free_name), "new archive");
  EXPECT_FALSE(fs::exists(from));

  auto missing = rename_no_replace(folder / "gone", folder / "elsewhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace vontrel::platform
