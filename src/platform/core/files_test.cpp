#include "platform/core/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/core/file_system_play.hpp"
#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

namespace fs = std::filesystem;
using vontrel::testing::TempFolder;
using vontrel::testing::write_text;

// A folder with a file, a folder, a link to the file, a second name of the
// file and a link that leads nowhere.
struct StatusTree {
  TempFolder root;
  StatusTree() {
    write_text(root / "file", "12345");
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "file", root / "link");
    fs::create_hard_link(root / "file", root / "second");
    fs::create_symlink(root / "gone", root / "dangling");
  }
};

TEST(FileStatus, DescribesTheNameOrWhereItLeads) {
  StatusTree tree;
  using Kind = FileStatus::Kind;
  struct Case {
    const char* name;
    std::optional<Kind> followed;  // none: missing
    std::optional<Kind> itself;
  };
  const Case cases[] = {
      {"file", Kind::regular, Kind::regular}, {"folder", Kind::folder, Kind::folder},
      {"link", Kind::regular, Kind::link},    {"second", Kind::regular, Kind::regular},
      {"dangling", std::nullopt, Kind::link}, {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto followed = file_status(tree.root / c.name);
    auto itself = link_status(tree.root / c.name);
    ASSERT_TRUE(followed) << followed.error().message;
    ASSERT_TRUE(itself) << itself.error().message;
    ASSERT_EQ(followed->has_value(), c.followed.has_value());
    ASSERT_EQ(itself->has_value(), c.itself.has_value());
    if (c.followed) {
      EXPECT_EQ((*followed)->kind, *c.followed);
    }
    if (c.itself) {
      EXPECT_EQ((*itself)->kind, *c.itself);
    }
  }
  const auto file = *file_status(tree.root / "file");
  EXPECT_EQ(file->size, 5u);
  // Two names of one file, told apart from a link to it.
  const auto second = *link_status(tree.root / "second");
  const auto link = *link_status(tree.root / "link");
  EXPECT_EQ(second->device, file->device);
  EXPECT_EQ(second->inode, file->inode);
  EXPECT_NE(link->inode, file->inode);
}

TEST(FileStatus, AFailureOtherThanAMissingNameIsAnError) {
  StatusTree tree;
  // A file where a folder should be: the name may exist for all we know.
  auto status = file_status(tree.root / "file" / "inside");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Not a directory");
}

TEST(RemoveFile, RemovesANameAndSaysWhyItCannot) {
  StatusTree tree;
  ASSERT_TRUE(remove_file(tree.root / "link"));
  EXPECT_TRUE(fs::exists(tree.root / "file")) << "the link goes, not what it leads to";
  ASSERT_TRUE(remove_file(tree.root / "second"));
  EXPECT_FALSE(fs::exists(tree.root / "second"));
  struct Case {
    const char* name;
    const char* error;
  };
  for (const Case& c : {Case{"missing", "No such file or directory"}, Case{"folder", "Is a directory"}}) {
    auto removed = remove_file(tree.root / c.name);
    ASSERT_FALSE(removed) << c.name;
    EXPECT_EQ(removed.error().message, c.error);
  }
  EXPECT_TRUE(fs::is_directory(tree.root / "folder"));
}

// A folder goes with everything under it; a link in it goes, never what it
// leads to; a missing name is no error.
TEST(RemoveFolderTree, RemovesAFolderWithWhatItHoldsAndNotWhereItsLinksLead) {
  TempFolder root;
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "kept");
  vontrel::testing::write_text(outside / "kept" / "file", "kept");
  const fs::path tree = root / "tree";
  fs::create_directories(tree / "a" / "b");
  vontrel::testing::write_text(tree / "a" / "b" / "file", "gone");
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  ASSERT_TRUE(remove_folder_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(vontrel::testing::read_text(outside / "kept" / "file"), "kept");
  EXPECT_TRUE(remove_folder_tree(root / "missing"));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(NewFolder, IsMadeWithItsAccessAndNeverOnATakenName) {
  StatusTree tree;
  ASSERT_TRUE(create_new_folder(tree.root / "shared"));
  ASSERT_TRUE(create_new_owner_only_folder(tree.root / "private"));
  const auto others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_TRUE(fs::is_directory(tree.root / "shared"));
  EXPECT_EQ(fs::status(tree.root / "private").permissions() & others, fs::perms::none);
  EXPECT_EQ(fs::status(tree.root / "private").permissions() & fs::perms::owner_all, fs::perms::owner_all);
  struct Case {
    const char* name;
    const char* error;
  };
  // A taken name is a failure whatever holds it: a planted link is never
  // followed into someone else's folder.
  const Case cases[] = {{"folder", "File exists"},
                        {"file", "File exists"},
                        {"link", "File exists"},
                        {"dangling", "File exists"},
                        {"missing/inner", "No such file or directory"}};
  for (const auto& c : cases) {
    for (bool owner_only : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (owner_only ? " (owner only)" : ""));
      auto made = owner_only ? create_new_owner_only_folder(tree.root / c.name) : create_new_folder(tree.root / c.name);
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().message, c.error);
    }
  }
  EXPECT_FALSE(fs::exists(tree.root / "gone"));
}

TEST(Folders, AreMadeWithTheirMissingParentsAndAnExistingOneIsFine) {
  StatusTree tree;
  EXPECT_FALSE(create_folders(tree.root / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(tree.root / "a" / "b" / "c"));
  EXPECT_FALSE(create_folders(tree.root / "a" / "b"));
  struct Case {
    const char* name;
    const char* error;
  };
  // A file where a folder must be, at the end or on the way.
  const Case cases[] = {{"file", "Not a directory"}, {"file/inner", "Not a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::error_code error = create_folders(tree.root / c.name);
    EXPECT_EQ(error.message(), c.error);
  }
  EXPECT_TRUE(fs::is_regular_file(tree.root / "file"));
}

TEST(AppendedFile, IsMadeForItsOwnerOnlyAndGrowsByWholeWrites) {
  StatusTree tree;
  const fs::path log = tree.root / "agent.log";
  ASSERT_TRUE(append_to_owner_only_file(log, bytes_of("first\n")));
  ASSERT_TRUE(append_to_owner_only_file(log, bytes_of("second\n")));
  EXPECT_EQ(vontrel::testing::read_text(log), "first\nsecond\n");
  EXPECT_EQ(fs::status(log).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  // An existing file keeps its permissions and its content.
  const fs::perms before = fs::status(tree.root / "file").permissions();
  ASSERT_TRUE(append_to_owner_only_file(tree.root / "file", bytes_of("6")));
  EXPECT_EQ(vontrel::testing::read_text(tree.root / "file"), "123456");
  EXPECT_EQ(fs::status(tree.root / "file").permissions(), before);
  auto into_a_folder = append_to_owner_only_file(tree.root / "folder", bytes_of("x"));
  ASSERT_FALSE(into_a_folder);
  EXPECT_EQ(into_a_folder.error().message, "Is a directory");
}

TEST(HardLink, GivesTheFileASecondNameAndRefusesATakenOne) {
  StatusTree tree;
  ASSERT_TRUE(link_file(tree.root / "file", tree.root / "third"));
  EXPECT_EQ((*link_status(tree.root / "third"))->inode, (*link_status(tree.root / "file"))->inode);
  auto taken = link_file(tree.root / "file", tree.root / "folder");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "File exists");
  auto missing = link_file(tree.root / "missing", tree.root / "fourth");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

// What lies at a name the program keeps, and how it is met.
TEST(PlainFile, OnlyARegularFileOfOneNameIsOpened) {
  StatusTree tree;
  write_text(tree.root / "single", "abc");
  ASSERT_EQ(::mkfifo((tree.root / "fifo").c_str(), 0600), 0);
  const std::string root = tree.root.path().string();
  const struct {
    fs::path name;
    std::string refusal;  // empty: opened
  } cases[] = {
      {tree.root / "single", ""},
      {tree.root / "file", root + "/file has 2 names (hard links): another file shares its bytes"},
      {tree.root / "link", root + "/link is a link, not a file"},
      {tree.root / "dangling", root + "/dangling is a link, not a file"},
      {tree.root / "folder", root + "/folder is a folder, not a file"},
      {tree.root / "fifo", root + "/fifo is a FIFO, not a file"},
      {"/dev/null", "/dev/null is a device, not a file"},
      {tree.root / "missing", root + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    for (PlainAccess access : {PlainAccess::read, PlainAccess::write}) {
      SCOPED_TRACE(c.name.string() + (access == PlainAccess::read ? " read" : " write"));
      // A FIFO with no writer would hold a blocking open for ever: the
      // watchdog is generous, the order of events is what is judged.
      auto opening = std::async(std::launch::async, [&] { return open_plain_file(c.name, access); });
      if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        const int unblock = ::open(c.name.c_str(), O_RDWR | O_NONBLOCK);
        ADD_FAILURE() << "the open waited on what lies at the name";
        (void)opening.get();
        if (unblock >= 0) ::close(unblock);
        continue;
      }
      auto opened = opening.get();
      if (c.refusal.empty()) {
        ASSERT_TRUE(opened) << opened.error().message;
        // Reads wait for the file as usual once it is judged a file.
        EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
      } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, c.refusal);
      }
    }
  }
}

// A FIFO put at the name after it was judged a file, before it is opened:
// the open itself never waits on it, and the file it opened is judged
// again and refused (for writing, a FIFO nobody reads refuses the open).
TEST(PlainFile, AFifoSwappedInAfterTheJudgementIsNeverWaitedOn) {
  StatusTree tree;
  static fs::path swapped;
  swapped = tree.root / "swapped";
  struct Unplay {
    ~Unplay() { play_between_plain_judgement_and_open(nullptr); }
  } unplay;
  play_between_plain_judgement_and_open([](const fs::path& path) {
    if (path != swapped) return;
    (void)::unlink(path.c_str());
    (void)::mkfifo(path.c_str(), 0600);
  });
  const std::string name = swapped.string();
  for (PlainAccess access : {PlainAccess::read, PlainAccess::write}) {
    SCOPED_TRACE(access == PlainAccess::read ? "read" : "write");
    (void)::unlink(swapped.c_str());
    write_text(swapped, "abc");
    // The watchdog is generous: a blocking open would wait for ever.
    auto opening = std::async(std::launch::async, [access] { return open_plain_file(swapped, access); });
    if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      const int unblock = ::open(swapped.c_str(), O_RDWR | O_NONBLOCK);
      ADD_FAILURE() << "the open waited on the FIFO put at the name";
      (void)opening.get();
      if (unblock >= 0) ::close(unblock);
      continue;
    }
    auto opened = opening.get();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              access == PlainAccess::read ? name + " is a FIFO, not a file" : name + ": No such device or address");
    struct stat there {};
    ASSERT_EQ(::lstat(swapped.c_str(), &there), 0);
    EXPECT_TRUE(S_ISFIFO(there.st_mode));
  }
}

TEST(PlainFile, IsWrittenOnlyWhenItIsThisProgramsOwnToWrite) {
  TempFolder folder;
  const fs::path own = folder / "own";
  write_text(own, "x");
  ASSERT_TRUE(open_plain_file(own, PlainAccess::write));
  // Read-only to its owner: refused even where the program could force it.
  ASSERT_EQ(::chmod(own.c_str(), 0400), 0);
  auto read_only = open_plain_file(own, PlainAccess::write);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().message, own.string() + " is read-only");
  EXPECT_TRUE(open_plain_file(own, PlainAccess::read));
  ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
  // Another user's file, where the file system keeps owners.
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  if (::chown(own.c_str(), other, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "this user cannot give a file away (scripts/check-network-lab runs it as root)";
  auto foreign = open_plain_file(own, PlainAccess::write);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, fmt::format("{} belongs to another user (uid {})", own.string(), other));
  play_file_system_lacks({.owners = true});
  auto ownerless = open_plain_file(own, PlainAccess::write);
  play_file_system_lacks({});
  EXPECT_TRUE(ownerless) << ownerless.error().message;
}

TEST(OpenFile, WritesInPlaceKeepingItsPositionThenRewinds) {
  TempFolder root;
  auto file = create_new_file(root / "data");
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_all(file->get(), bytes_of("hello")));
  ASSERT_TRUE(write_all_at(file->get(), bytes_of("J"), 0));
  // The position stayed at the end: this write appends.
  ASSERT_TRUE(write_all(file->get(), bytes_of("!")));
  auto status = open_file_status(file->get());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->kind, FileStatus::Kind::regular);
  EXPECT_EQ(status->size, 6u);
  EXPECT_EQ(status->inode, (*file_status(root / "data"))->inode);
  ASSERT_TRUE(rewind_file(file->get()));
  std::array<std::uint8_t, 6> read{};
  ASSERT_EQ(read_full(file->get(), read).value_or(0), read.size());
  EXPECT_EQ(std::string(read.begin(), read.end()), "Jello!");
  // Past the end the gap reads as zeros.
  ASSERT_TRUE(write_all_at(file->get(), bytes_of("z"), 8));
  EXPECT_EQ(vontrel::testing::read_text(root / "data"), std::string("Jello!\0\0z", 9));
}

TEST(OpenFile, AClosedDescriptorIsAnError) {
  struct Case {
    const char* what;
    Result<void> result;
  };
  const Case cases[] = {{"write_all_at", write_all_at(-1, bytes_of("x"), 0)}, {"rewind_file", rewind_file(-1)}};
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().message, "Bad file descriptor") << c.what;
  }
  auto status = open_file_status(-1);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Bad file descriptor");
}

}  // namespace
}  // namespace vontrel::platform
