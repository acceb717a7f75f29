#include "platform/core/files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
      {"file", Kind::regular, Kind::regular},   {"folder", Kind::folder, Kind::folder},
      {"link", Kind::regular, Kind::link},      {"second", Kind::regular, Kind::regular},
      {"dangling", std::nullopt, Kind::link},   {"missing", std::nullopt, std::nullopt},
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

}  // namespace
}  // namespace vontrel::platform
