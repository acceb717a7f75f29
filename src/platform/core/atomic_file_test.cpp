#include "platform/core/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/file_system_play.hpp"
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

// A file system without a name swap or a no-replace rename, and with or
// without hard links, as FAT and exFAT (through FUSE) answer.
class LackingFileSystem : public ::testing::Test {
 protected:
  void TearDown() override { play_file_system_lacks({}); }
};

TEST_F(LackingFileSystem, AnExchangeSaysItCannotAndLeavesBothNames) {
  TempFolder folder;
  write_text(folder / "a", "first");
  write_text(folder / "b", "second");
  ASSERT_TRUE(exchange_files(folder / "a", folder / "b").value());
  EXPECT_EQ(read_text(folder / "a"), "second");
  auto missing = exchange_files(folder / "gone", folder / "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  play_file_system_lacks({.exchange = true});
  auto swapped = exchange_files(folder / "a", folder / "b");
  ASSERT_TRUE(swapped) << swapped.error().message;
  EXPECT_FALSE(*swapped);
  EXPECT_EQ(read_text(folder / "a"), "second");
  EXPECT_EQ(read_text(folder / "b"), "first");
}

TEST_F(LackingFileSystem, ANoReplaceRenameRefusesATakenNameAndMovesOtherwise) {
  const struct {
    const char* name;
    FileSystemLacks lacks;
  } cases[] = {
      {"without a no-replace rename", {.no_replace_rename = true}},
      {"without hard links either", {.no_replace_rename = true, .hard_links = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    play_file_system_lacks(c.lacks);
    write_text(folder / "partial", "new archive");
    write_text(folder / "backup.zip", "earlier archive");
    auto refused = rename_no_replace(folder / "partial", folder / "backup.zip");
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_FALSE(*refused);
    EXPECT_EQ(read_text(folder / "backup.zip"), "earlier archive");
    EXPECT_EQ(read_text(folder / "partial"), "new archive");
    auto moved = rename_no_replace(folder / "partial", folder / "backup-2.zip");
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_TRUE(*moved);
    EXPECT_EQ(read_text(folder / "backup-2.zip"), "new archive");
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"backup-2.zip", "backup.zip"}));
    // A missing source leaves no claim of the name behind.
    auto missing = rename_no_replace(folder / "gone", folder / "elsewhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    // A refusing write keeps the earlier file; a free name takes the new one.
    auto again = write_file_atomically(folder / "backup.zip", std::string_view("x"), {ExistingFile::refuse});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "File exists");
    ASSERT_TRUE(write_file_atomically(folder / "backup-3.zip", std::string_view("third"), {ExistingFile::refuse}));
    EXPECT_EQ(read_text(folder / "backup-3.zip"), "third");
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"backup-2.zip", "backup-3.zip", "backup.zip"}));
  }
}

TEST(FileSyncs, EveryFlushOfAFileIsCounted) {
  TempFolder folder;
  const auto before = file_syncs_asked();
  ASSERT_TRUE(write_file_atomically(folder / "x", std::string_view("x")));
  EXPECT_EQ(file_syncs_asked(), before + 1);
}

}  // namespace
}  // namespace vontrel::platform
