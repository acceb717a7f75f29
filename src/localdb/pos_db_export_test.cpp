/*
 * Tests of exporting, deleting and compacting on real files in a temporary folder. Exports are
 * compared with the source by content and by size limit, and the folder is searched for forgotten
 * snapshots. Deletion is tried both with the files free and with a second connection holding one
 * of them.
 */
#include "localdb/pos_db_export.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "localdb/backup_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/product_images.hpp"
#include "localdb/test_connection.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;

class ExportTest : public dbtest::LocalDbTest {};

TEST_F(ExportTest, ExportIsAnOpenableCopyAndLeavesNoSnapshot) {
  create_main();
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> second;
  {
    // Two exports at once must share the connection in turn and use separate snapshot files. Both
    // threads join at the end of the block, before the results are read.
    std::jthread a([&] { first = *pos_db_export_run(local_db_); });
    std::jthread b([&] { second = *pos_db_export_run(local_db_); });
  }
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  const fs::path copy = folder_ / "copy.sqlite";
  {
    std::ofstream out(copy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
  }
  // Comparing dumps checks the content, and opening the copy shows that the bytes form a whole
  // database.
  EXPECT_EQ(backuptest::dump(copy), backuptest::dump(main_path()));
  for (const auto& e : fs::directory_iterator(folder_.path()))
    EXPECT_FALSE(e.path().filename().native().starts_with(".vontrel-export-")) << e.path();
}

TEST_F(ExportTest, ASnapshotUpToTheLimitIsExportedAndOneByteMoreIsRefused) {
  create_main();
  auto whole = pos_db_export_run(local_db_);
  ASSERT_TRUE(whole) << whole.error().message;
  const std::uint64_t size = whole->size();
  // The limit is inclusive. For a snapshot of 8192 bytes, 8192 passes and 8191 is refused.
  auto at_limit = pos_db_export_run(local_db_, size);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(*at_limit, *whole);
  auto past = pos_db_export_run(local_db_, size - 1);
  ASSERT_FALSE(past);
  // Only the start and end are compared, because the path between them contains a process id and a
  // time.
  EXPECT_TRUE(past.error().message.starts_with("Failed to read SQLite backup snapshot ")) << past.error().message;
  EXPECT_TRUE(past.error().message.ends_with(" is larger than " + std::to_string(size - 1) + " bytes"))
      << past.error().message;
  for (const auto& e : fs::directory_iterator(folder_.path()))
    EXPECT_FALSE(e.path().filename().native().starts_with(".vontrel-export-")) << "a refused snapshot is removed";
}

TEST_F(ExportTest, DeleteRemovesBothDatabasesAndTheirCompanions) {
  create_main("INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_separateProductImages', '1');");
  ASSERT_TRUE(pos_db_lock(local_db_));  // opens and attaches the image database
  const fs::path images = product_images_path(main_path());
  ASSERT_TRUE(fs::exists(images));
  // Written after the opening, so that the deletion itself has to remove them.
  dbtest::write_text(companion_path(main_path(), "-journal"), "");
  dbtest::write_text(companion_path(images, "-wal"), "");
  auto deleted = pos_db_delete_files(local_db_);
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(*deleted, main_path().native());
  // An empty folder also rules out a leftover record file.
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_FALSE(local_db_.connection.acquire());
  // Nothing there is no failure.
  EXPECT_TRUE(pos_db_delete_files(local_db_));
}

TEST_F(ExportTest, DeleteRefusesWhileAnotherConnectionHoldsTheDatabase) {
  create_main();
  // Stays open during the call, so the exclusive lock cannot be had and nothing is deleted.
  auto other = open_test_connection(main_path().native());
  ASSERT_TRUE(other);
  auto refused = pos_db_delete_files(local_db_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("in use"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(fs::exists(main_path()));
}

TEST_F(ExportTest, VacuumCompactsAndReportsFailures) {
  create_main();
  auto db = open_test_connection(main_path().native());
  ASSERT_TRUE(db);
  EXPECT_TRUE(pos_db_vacuum(*db));
  // An open transaction is a simple way to make VACUUM fail; the text after the prefix is SQLite's
  // own.
  ASSERT_TRUE(db->exec("BEGIN"));
  auto refused = pos_db_vacuum(*db);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to compact current SQLite database: cannot VACUUM from within a transaction");
}

}  // namespace
}  // namespace vontrel::localdb
