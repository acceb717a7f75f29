// The gateway settings as rows of a shop database made from the shipped
// template.
#include "payments/gateway_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "localdb/test_connection.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::payments {
namespace {

// Takes one table through three states: rows absent, rows present, table gone.
TEST(GatewaySettingsRead, RowsOfTheSettingsTable) {
  vontrel::testing::TempFolder folder;
  // The inserts and the drop below change this copy only, so the template stays as built.
  std::filesystem::copy_file(VONTREL_BINARY_DIR "/src/localdb/blank_database.sqlite", folder / "shop.sqlite");
  auto db = localdb::open_test_connection((folder / "shop.sqlite").string());
  ASSERT_TRUE(db) << db.error().message;

  auto missing = gateway_settings_read(*db);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->bank_gateway_hmac_key, "");
  EXPECT_EQ(missing->bank_gateway_certificate, "");
  EXPECT_EQ(missing->h2h_default_host, "");

  // The values carry outer spaces and a final line break, and one key is in upper case. The
  // expectations below thus pin that values are trimmed at the ends only and that keys match
  // whatever their case.
  ASSERT_TRUE(db->exec("INSERT INTO setting_preference (CODE, VALUE) VALUES "
                       "('g_bmGatewayHmacKey', ' 00ff '), "
                       "('G_BMGATEWAYCERTIFICATE', '-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----\n'), "
                       "('g_h2hDefaultHost', 'h2h.example'), ('g_h2hCaFile', '/etc/h2h-ca.pem')"));
  auto read = gateway_settings_read(*db);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->bank_gateway_hmac_key, "00ff");
  EXPECT_EQ(read->bank_gateway_certificate, "-----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----");
  EXPECT_EQ(read->h2h_default_host, "h2h.example");
  EXPECT_EQ(read->h2h_ca_file, "/etc/h2h-ca.pem");

  // Without the table the query itself fails, which must come back as an error and not as empty
  // settings.
  ASSERT_TRUE(db->exec("DROP TABLE setting_preference"));
  EXPECT_FALSE(gateway_settings_read(*db));
}

}  // namespace
}  // namespace vontrel::payments
