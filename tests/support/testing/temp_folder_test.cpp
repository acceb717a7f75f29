#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include "testing/files.hpp"

namespace vontrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, PrivateAndUniqueThenRemovedWithItsContent) {
  fs::path kept;
  {
    TempFolder a;
    TempFolder b;
    kept = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
    ASSERT_TRUE(fs::is_directory(a.path()));
    EXPECT_EQ(fs::status(a.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Content the test could not remove itself: a folder it made read-only
    // and the folder itself without write permission.
    fs::create_directories(a / "deep" / "locked");
    write_text(a / "deep" / "locked" / "file.txt", "x");
    fs::permissions(a / "deep" / "locked", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    fs::permissions(a.path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolder, ShortNameAfterThePrefix) {
  TempFolder folder("vontrel-prefix-check");
  const std::string name = folder.path().filename().native();
  EXPECT_TRUE(name.starts_with("vontrel-prefix-check-"));
  // Tests put local sockets below the folder, whose addresses hold at most
  // 108 bytes.
  EXPECT_EQ(name.size(), std::string("vontrel-prefix-check-").size() + 6);
}

}  // namespace
}  // namespace vontrel::testing
