/*
 * Checks lookup, trimming and writing of settings against a real SQLite file. Each fixture test
 * starts from the blank database image in a temporary folder and relies on rows that image already
 * holds, such as g_location and g_useMember. Rows are changed by plain SQL or by setting_write,
 * and the outcome is read back by the other route where the stored row itself matters.
 */
#include "localdb/settings_store.hpp"

#include <gtest/gtest.h>

#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"
#include "localdb/templates.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::query_text;
using dbtest::TempFolder;

class SettingsStore : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the framework skip the test body, so no test runs on a connection
  // that did not open.
  void SetUp() override {
    dbtest::write_file(folder_.path() / "db.sqlite", blank_database_image());
    auto opened = open_test_connection((folder_.path() / "db.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
  }
  // Declared before db_, so it is destroyed after it: the connection closes while its folder still
  // exists.
  TempFolder folder_;
  Connection db_;
};

TEST(SettingValueTrim, RemovesBlanksAndBracketsAtBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1]", "1"},       {"1 ", "1"},    {" [ 1 ] ", "1"}, {"[]", ""},       {"[----]", "----"},
      {"[[a b]]", "a b"}, {"a]b", "a]b"}, {"", ""},         {"\t[x]\n", "x"}, {" [ [x] ] ", "[x]"},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(setting_value_trim(stored), expected) << stored;
}

TEST_F(SettingsStore, LooksKeysUpIgnoringCaseAndTakesTheFirstRow) {
  auto location = setting_read(db_, "G_LOCATION");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->value_or("<none>"), "[----]");
  EXPECT_EQ(*setting_value(db_, "g_LOCATION"), "----");

  // A second row in other letters is a different key for the unique index,
  // but readers that ignore case keep finding the first one.
  ASSERT_TRUE(db_.exec("INSERT INTO setting_preference (CODE, VALUE) VALUES ('G_LOCATION', '[OTHER]')"));
  EXPECT_EQ(*setting_value(db_, "g_location"), "----");
  // A statement naming the key exactly finds only its own row.
  EXPECT_EQ(query_text(db_, "SELECT VALUE FROM setting_preference WHERE CODE = 'G_LOCATION'"), "[OTHER]");

  auto missing = setting_read(db_, "g_noSuchSetting");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(*setting_value(db_, "g_noSuchSetting", "fallback"), "fallback");

  // The row stays but its value is NULL, which has to read as empty text and not as a missing row.
  ASSERT_TRUE(db_.exec("UPDATE setting_preference SET VALUE = NULL WHERE CODE = 'g_footer1'"));
  EXPECT_EQ(setting_read(db_, "g_footer1")->value_or("<none>"), "");
}

TEST_F(SettingsStore, SwitchIsOnOnlyForOneAfterTrimming) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},  {"[1]", true}, {"1 ", true},  {" [ 1 ] ", true}, {"0", false},
      {"2", false}, {"", false},   {"11", false}, {"true", false},
  };
  // The value is pasted between quotes in the SQL, so a case must not contain a single quote. The
  // key is then read in other letters than the row's.
  for (const auto& [value, on] : cases) {
    ASSERT_TRUE(
        db_.exec(std::string("UPDATE setting_preference SET VALUE = '") + value + "' WHERE CODE = 'g_useMember'"));
    auto read = setting_switch_on(db_, "g_usemember");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, on) << value;
  }
  auto missing = setting_switch_on(db_, "g_noSuchSwitch");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(SettingsStore, WriteAddsAMissingRowOnceAndUpdatesExistingOnes) {
  ASSERT_TRUE(setting_write(db_, "g_newSetting", "[abc]", "HIDDEN", "New Setting"));
  EXPECT_EQ(query_text(db_, "SELECT VALUE || '|' || CATEGORY || '|' || caption FROM setting_preference "
                            "WHERE CODE = 'g_newSetting'"),
            "[abc]|HIDDEN|New Setting");
  // The other letter case must reach the row added above: the count stays 1 and the value turns
  // from "[abc]" to "2".
  ASSERT_TRUE(setting_write(db_, "G_NEWSETTING", "2", "HIDDEN", "New Setting"));
  EXPECT_EQ(query_text(db_, "SELECT count(*) || '|' || VALUE FROM setting_preference WHERE CODE = 'g_newSetting' "
                            "COLLATE NOCASE"),
            "1|2");
  // An existing row keeps its presentation fields.
  ASSERT_TRUE(setting_write(db_, "g_secondDisplayChangeTimer", "45", "Other", "Other caption"));
  // The category passed was "Other", but the insert found the row present and the update sets only
  // VALUE, so HIDDEN remains.
  EXPECT_EQ(query_text(db_, "SELECT VALUE || '|' || CATEGORY FROM setting_preference "
                            "WHERE CODE = 'g_secondDisplayChangeTimer'"),
            "45|HIDDEN");
}

TEST_F(SettingsStore, ReportsTheDatabaseError) {
  // With the table gone the statements can't be prepared, and SQLite's own message has to come
  // through to the caller.
  ASSERT_TRUE(db_.exec("DROP TABLE setting_preference"));
  auto read = setting_read(db_, "g_location");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("no such table: setting_preference"), std::string::npos);
  EXPECT_FALSE(setting_write(db_, "g_location", "x", "HIDDEN", "Location"));
}

}  // namespace
}  // namespace vontrel::localdb
