#include "platform/windows_path.hpp"

#include <gtest/gtest.h>

namespace vontrel::platform::windows_path {
namespace {

struct PathCase {
  const char* path;
  bool absolute;
  bool rooted_only;
  bool drive_relative;
};

TEST(WindowsPath, KindsOfPath) {
  const PathCase cases[] = {
      {"C:\\pos", true, false, false},
      {"c:/pos", true, false, false},
      {"\\\\server\\share\\pos", true, false, false},
      {"\\\\?\\C:\\pos", true, false, false},
      {"\\\\?\\UNC\\server\\share", true, false, false},
      {"\\data", false, true, false},
      {"/data", false, true, false},
      {"C:data", false, false, true},
      {"C:", false, false, true},
      {"data", false, false, false},
      {"data\\sub", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_absolute(c.path), c.absolute);
    EXPECT_EQ(has_root_without_prefix(c.path), c.rooted_only);
    EXPECT_EQ(is_drive_relative(c.path), c.drive_relative);
  }
}

TEST(WindowsPath, Join) {
  EXPECT_EQ(join("D:\\pos", "data"), "D:\\pos\\data");
  EXPECT_EQ(join("D:\\", "data"), "D:\\data");
  EXPECT_EQ(join("\\\\server\\share", "a\\b"), "\\\\server\\share\\a\\b");
}

TEST(WindowsPath, StripVerbatimPrefix) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\pos"), "\\\\server\\share\\pos");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\lumacrest\\vontrel7"), "C:\\lumacrest\\vontrel7");
  EXPECT_EQ(strip_verbatim_prefix("C:\\pos"), "C:\\pos");
  EXPECT_EQ(strip_verbatim_prefix("\\\\server\\share"), "\\\\server\\share");
}

}  // namespace
}  // namespace vontrel::platform::windows_path
