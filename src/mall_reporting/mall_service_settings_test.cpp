#include "mall_reporting/mall_service_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "localdb/settings_store.hpp"

namespace vontrel::mall_reporting {
namespace {

namespace fs = std::filesystem;

// A copy of the new-database template, as a shop's database starts.
class MallServiceSettingsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vontrel-mall-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    fs::copy_file(VONTREL_BINARY_DIR "/src/localdb/blank_database.sqlite", folder / "shop.sqlite");
    auto opened = localdb::Connection::open((folder / "shop.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
  }
  void TearDown() override {
    db = localdb::Connection();
    fs::remove_all(folder);
  }
  fs::path folder;
  localdb::Connection db;
};

TEST_F(MallServiceSettingsRead, AddressesComeFromTheirSettings) {
  const std::pair<const char*, const char*> rows[] = {
      {tangent_ombak_klcc_url_key, "https://ombak.test"}, {tangent_staging_url_key, "[https://staging.test/posmy]"},
      {tangent_pavilion_url_key, "https://pavilion.test"}, {tangent_sutera_url_key, "https://sutera.test"},
      {tangent_ioi_url_key, "https://ioi.test"},           {tangent_sunway_url_key, " https://sunway.test "},
      {one_utama_url_key, "https://receipts.test"},        {mall_ca_file_key, "/etc/mall-ca.pem"},
  };
  for (const auto& [key, value] : rows) ASSERT_TRUE(localdb::setting_write(db, key, value, "HIDDEN", key));
  auto settings = mall_service_settings_read(db);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->tangent.ombak_klcc, "https://ombak.test");
  EXPECT_EQ(settings->tangent.staging, "https://staging.test/posmy");
  EXPECT_EQ(settings->tangent.pavilion, "https://pavilion.test");
  EXPECT_EQ(settings->tangent.sutera_mall, "https://sutera.test");
  EXPECT_EQ(settings->tangent.ioi_malls, "https://ioi.test");
  EXPECT_EQ(settings->tangent.sunway_malls, "https://sunway.test");
  EXPECT_EQ(settings->one_utama, "https://receipts.test");
  EXPECT_EQ(settings->ca_file, "/etc/mall-ca.pem");
  EXPECT_EQ(settings->timeout, std::chrono::seconds(90));
}

TEST_F(MallServiceSettingsRead, MissingRowsAreEmptyAndNoAddressIsBuiltIn) {
  auto settings = mall_service_settings_read(db);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->tangent.staging, "");
  EXPECT_EQ(settings->one_utama, "");
  EXPECT_EQ(settings->ca_file, "");
}

TEST_F(MallServiceSettingsRead, UnreadableSettingsFail) {
  ASSERT_TRUE(db.exec("DROP TABLE setting_preference"));
  EXPECT_FALSE(mall_service_settings_read(db));
}

}  // namespace
}  // namespace vontrel::mall_reporting
