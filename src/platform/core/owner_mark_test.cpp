#include "platform/core/owner_mark.hpp"

#include <gtest/gtest.h>

#include "testing/files.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::platform {
namespace {

namespace fs = std::filesystem;

// A mark is held while its maker keeps it, by another look of this same
// process too; once dropped it marks ended work, once removed nothing.
TEST(OwnerMark, HeldWhileKeptEndedOnceDropped) {
  vontrel::testing::TempFolder folder("owner-mark");
  const fs::path path = folder / "owner";
  {
    auto mark = owner_mark_create(path);
    ASSERT_TRUE(mark) << mark.error().message;
    EXPECT_TRUE(owner_mark_held(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(owner_mark_create(path).error().message, "File exists");
  }
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(owner_mark_held(path));
  fs::remove(path);

  auto mark = owner_mark_create(path);
  ASSERT_TRUE(mark);
  mark->remove();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(owner_mark_held(path));

  // A file that was never a mark is held by nobody.
  vontrel::testing::write_text(folder / "plain", "");
  EXPECT_FALSE(owner_mark_held(folder / "plain"));
  EXPECT_FALSE(owner_mark_held(folder / "missing"));
}

}  // namespace
}  // namespace vontrel::platform
