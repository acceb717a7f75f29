// The mall service settings as rows of a shop database made from the shipped
// template.
#include "mall_reporting/mall_service_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "localdb/settings_store.hpp"
#include "localdb/test_connection.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::mall_reporting {
namespace {

// Reads the settings three times: from a fresh copy of the template, with all eight rows written,
// and with the table gone. This keeps a missing row, which reads as empty text, apart from a
// failed read, which is an error.
TEST(MallServiceSettingsRead, RowsOfTheSettingsTable) {
  vontrel::testing::TempFolder folder;
  std::filesystem::copy_file(VONTREL_BINARY_DIR "/src/localdb/blank_database.sqlite", folder / "shop.sqlite");
  auto db = localdb::open_test_connection((folder / "shop.sqlite").string());
  ASSERT_TRUE(db) << db.error().message;

  // No address is built in: a new database has none.
  auto missing = mall_service_settings_read(*db);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->tangent.staging, "");
  EXPECT_EQ(missing->one_utama, "");
  EXPECT_EQ(missing->ca_file, "");
  // The time-out has no setting key, so it keeps the struct's default whatever the rows hold.
  EXPECT_EQ(missing->timeout, std::chrono::seconds(90));

  // The staging address stands in square brackets and the Sunway address between spaces, yet both
  // are expected bare below. mall_service_settings_read strips nothing itself, so the localdb
  // functions have to do it.
  const std::pair<const char*, const char*> rows[] = {
      {tangent_ombak_klcc_url_key, "https://ombak.test"},  {tangent_staging_url_key, "[https://staging.test/posmy]"},
      {tangent_pavilion_url_key, "https://pavilion.test"}, {tangent_sutera_url_key, "https://sutera.test"},
      {tangent_ioi_url_key, "https://ioi.test"},           {tangent_sunway_url_key, " https://sunway.test "},
      {one_utama_url_key, "https://receipts.test"},        {mall_ca_file_key, "/etc/mall-ca.pem"},
  };
  for (const auto& [key, value] : rows) ASSERT_TRUE(localdb::setting_write(*db, key, value, "HIDDEN", key));
  auto read = mall_service_settings_read(*db);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->tangent.ombak_klcc, "https://ombak.test");
  EXPECT_EQ(read->tangent.staging, "https://staging.test/posmy");
  EXPECT_EQ(read->tangent.pavilion, "https://pavilion.test");
  EXPECT_EQ(read->tangent.sutera_mall, "https://sutera.test");
  EXPECT_EQ(read->tangent.ioi_malls, "https://ioi.test");
  EXPECT_EQ(read->tangent.sunway_malls, "https://sunway.test");
  EXPECT_EQ(read->one_utama, "https://receipts.test");
  EXPECT_EQ(read->ca_file, "/etc/mall-ca.pem");

  // Without its table the read must fail; empty texts here would make a broken database look like
  // one with no addresses set.
  ASSERT_TRUE(db->exec("DROP TABLE setting_preference"));
  EXPECT_FALSE(mall_service_settings_read(*db));
}

}  // namespace
}  // namespace vontrel::mall_reporting
