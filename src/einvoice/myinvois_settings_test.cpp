/*
 * Runs myinvois_settings_read against a real SQLite file, a fresh copy of the blank database for
 * each test. One test reads the copy untouched; the others change setting_preference first, which
 * tells apart the outcomes for stored values, a missing row and a missing table.
 */
#include "einvoice/myinvois_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "localdb/test_connection.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::einvoice {
namespace {

namespace fs = std::filesystem;

// A copy of the new-database template, as a shop's database starts.
class MyInvoisSettingsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests update rows and drop a table, which in the template itself would spoil it for the
    // next test.
    fs::copy_file(VONTREL_BINARY_DIR "/src/localdb/blank_database.sqlite", folder / "shop.sqlite");
    auto opened = localdb::open_test_connection((folder / "shop.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message;
    db = std::move(*opened);
  }
  // Replaces the open connection while folder still exists, ahead of the folder's own clean-up.
  void TearDown() override { db = localdb::Connection(); }
  testing::TempFolder folder{"vontrel-einvoice"};
  localdb::Connection db;
};

TEST_F(MyInvoisSettingsRead, NewDatabaseNamesTheMyInvoisHosts) {
  auto settings = myinvois_settings_read(db);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->hosts.api_production, "api.myinvois.hasil.gov.my");
  EXPECT_EQ(settings->hosts.api_sandbox, "preprod-api.myinvois.hasil.gov.my");
  EXPECT_EQ(settings->hosts.portal_production, "myinvois.hasil.gov.my");
  EXPECT_EQ(settings->hosts.portal_sandbox, "preprod.myinvois.hasil.gov.my");
  EXPECT_EQ(settings->hosts.taxpayer_portal_production, "mytax.hasil.gov.my");
  EXPECT_EQ(settings->hosts.taxpayer_portal_sandbox, "preprod-mytax.hasil.gov.my");
  EXPECT_EQ(settings->ca_file, "");
  EXPECT_TRUE(settings->connect_to.empty());
}

TEST_F(MyInvoisSettingsRead, ConnectToEntriesAndMissingRows) {
  ASSERT_TRUE(db.exec("UPDATE setting_preference SET VALUE = '[ a.test:443:127.0.0.1:4000, b.test:443::4001\n"
                      "c.test:443:127.0.0.1:4002 ]' WHERE CODE = 'g_einvConnectTo';"
                      "DELETE FROM setting_preference WHERE CODE = 'g_einvCaFile'"));
  auto settings = myinvois_settings_read(db);
  ASSERT_TRUE(settings) << settings.error().message;
  // Comma, blank and line break separate here, while colons do not, so the empty address in
  // "b.test:443::4001" is kept. Brackets are no separators for connect_to_entries either; the
  // expected list relies on setting_value leaving them out.
  EXPECT_EQ(settings->connect_to,
            (std::vector<std::string>{"a.test:443:127.0.0.1:4000", "b.test:443::4001", "c.test:443:127.0.0.1:4002"}));
  EXPECT_EQ(settings->ca_file, "");
}

TEST_F(MyInvoisSettingsRead, UnreadableSettingsFail) {
  ASSERT_TRUE(db.exec("DROP TABLE setting_preference"));
  // A missing table is an error, unlike a missing row, which reads as empty.
  EXPECT_FALSE(myinvois_settings_read(db));
}

}  // namespace
}  // namespace vontrel::einvoice
