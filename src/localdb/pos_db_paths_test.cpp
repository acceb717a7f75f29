/*
 * Checks the path helpers on fixed inputs, then how the active path of a LocalDb behaves. The TEST
 * cases need no database; one of them changes HOME for the whole process and puts it back. The
 * first two TEST_F cases rely on the fixture having initialized the paths, because they replace
 * the active path without doing so themselves.
 */
#include "localdb/pos_db_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "localdb/product_images.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::LocalDbTest;
namespace fs = std::filesystem;

TEST(PosDbPaths, CompanionAndImagePaths) {
  EXPECT_EQ(companion_path("/db/a.sqlite", "-wal"), fs::path("/db/a.sqlite-wal"));
  EXPECT_EQ(companion_path("a.sqlite", "-journal"), fs::path("a.sqlite-journal"));
  EXPECT_EQ(product_images_path("/shop/vontrel-0001.sqlite"), fs::path("/shop/vontrel-0001-images.sqlite"));
  EXPECT_EQ(product_images_path("/shop/data"), fs::path("/shop/data-images.sqlite"));
  // Only the last extension is dropped: "a.b.db" keeps "a.b" in front of "-images.sqlite".
  EXPECT_EQ(product_images_path("/shop/a.b.db"), fs::path("/shop/a.b-images.sqlite"));
}

// The root "/" is expected to give ".", although parent_path of the standard library would return
// "/" itself.
TEST(PosDbPaths, FolderOfPath) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"/shop/vontrel-0001.sqlite", "/shop"}, {"x.sqlite", "."}, {"", "."}, {"/", "."}};
  for (const auto& c : cases) EXPECT_EQ(database_folder_of(c.path), fs::path(c.folder)) << c.path;
}

TEST(PosDbPaths, ComparisonIsExactPerComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/shop/a.sqlite", "/shop/a.sqlite", true},   {"/shop//a.sqlite", "/shop/a.sqlite", true},
      {"/shop/./a.sqlite", "/shop/a.sqlite", true}, {"/shop/", "/shop", true},
      {"/Shop/a.sqlite", "/shop/a.sqlite", false},  {"/shop/a.sqlite", "/shop/b.sqlite", false},
      {"shop/a.sqlite", "/shop/a.sqlite", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PosDbPaths, FallbackFolderFollowsHome) {
  const char* old = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer getenv returned. Afterwards old is only
  // tested for null, which tells an unset HOME from an empty one.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/cashier", 1);
  EXPECT_EQ(*fallback_database_folder(), fs::path("/home/cashier/lumacrest/vontrel7"));
  if (old)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(LocalDbTest, ActiveAndDefaultPath) {
  EXPECT_EQ(default_pos_db_path(local_db_), folder_ / "vontrel-0001.sqlite");
  const fs::path other = folder_ / "other.db";
  ASSERT_TRUE(pos_db_path_slot(local_db_)->replace(other));
  EXPECT_EQ(get_pos_db_path(local_db_, false), other.native());
  EXPECT_EQ(get_pos_db_path(local_db_, true), (folder_ / "vontrel-0001.sqlite").native());
  EXPECT_EQ(pos_db_folder(local_db_), folder_.path());
  // A second start-up store keeps the first value.
  init_pos_db_paths(local_db_);
  // The replacement survives, not the default: init_active fills an empty slot only.
  EXPECT_EQ(pos_db_path(local_db_), other);
}

TEST_F(LocalDbTest, FolderEnsureCreatesChain) {
  const fs::path deep = folder_ / "a" / "b" / "c" / "x.sqlite";
  ASSERT_TRUE(pos_db_path_slot(local_db_)->replace(deep));
  ASSERT_TRUE(pos_db_folder_ensure(local_db_));
  EXPECT_TRUE(fs::is_directory(deep.parent_path()));
  // The folder exists by now, and that counts as success.
  EXPECT_TRUE(pos_db_folder_ensure(local_db_));
  // A file where the folder should be.
  dbtest::write_text(folder_ / "plain", "x");
  ASSERT_TRUE(pos_db_path_slot(local_db_)->replace(folder_ / "plain" / "x.sqlite"));
  auto failed = pos_db_folder_ensure(local_db_);
  ASSERT_FALSE(failed);
  // Only the prefix is compared, since the system's own message follows it.
  EXPECT_TRUE(failed.error().message.starts_with("Failed to create Vontrel database folder " +
                                                 (folder_ / "plain").native() + ": "))
      << failed.error().message;
}

TEST_F(LocalDbTest, PathTextReplacesInvalidBytes) {
  // The byte 0xFF never occurs in valid UTF-8, so it turns into U+FFFD, whose encoding is EF BF
  // BD.
  EXPECT_EQ(path_text(fs::path("/shop/caf\xff.sqlite")), "/shop/caf\xEF\xBF\xBD.sqlite");
}

}  // namespace
}  // namespace vontrel::localdb
