// This counter's own secret settings, read from a real local database.
#include "accounting/pos_sync/own_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "localdb/pos_db_sql.hpp"
#include "localdb/test_support.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

// `folder` must stay declared before `local_db`: the database is built from its path, and members
// are destroyed in reverse order, so the folder outlives the database that uses it.
class OwnSecretSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { localdb::dbtest::start_with_database_at(local_db, main_path()); }
  std::filesystem::path main_path() const { return folder / "vontrel-0001.sqlite"; }
  void execute(const std::string& sql) {
    auto done = localdb::pos_db_execute(local_db, sql, {});
    ASSERT_TRUE(done) << done.error().message;
  }
  vontrel::testing::TempFolder folder;
  localdb::LocalDb local_db{folder.path()};
};

// No statement runs before the reader, so the connection is still closed. The last check catches a
// reader that opens the database itself and leaves a file behind.
TEST_F(OwnSecretSettingsTest, NoneWithoutAnOpenDatabaseAndNoFileIsCreated) {
  auto rows = local_secret_settings(local_db)();
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_TRUE(rows->empty());
  EXPECT_FALSE(std::filesystem::exists(main_path()));
}

// Creating another table first gets the database opened, so the empty list comes from the table
// check and not from the early exit for a closed connection.
TEST_F(OwnSecretSettingsTest, NoneWithoutASettingsTable) {
  execute("CREATE TABLE users (id INTEGER)");
  auto rows = local_secret_settings(local_db)();
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_TRUE(rows->empty());
}

TEST_F(OwnSecretSettingsTest, TheWholeRowsOfTheSecretSettingsOnly) {
  execute("CREATE TABLE setting_preference (CODE TEXT, VALUE TEXT, caption TEXT)");
  execute(
      "INSERT INTO setting_preference VALUES ('g_companyName', 'Kedai', 'Company'), "
      "('g_sftpPassword', 's', 'Sftp Password'), ('g_PaymentFKey', 'F5', 'Payment'), ('g_token_ws', NULL, 'Token')");
  // g_PaymentFKey is left out although its code ends in "Key", while g_token_ws counts even with a
  // NULL value: the code decides, not the content.
  auto rows = local_secret_settings(local_db)();
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], Json::parse(R"({"CODE":"g_sftpPassword","VALUE":"s","caption":"Sftp Password"})"));
  EXPECT_EQ((*rows)[1], Json::parse(R"({"CODE":"g_token_ws","VALUE":null,"caption":"Token"})"));
}

}  // namespace
}  // namespace vontrel::accounting::pos_sync
