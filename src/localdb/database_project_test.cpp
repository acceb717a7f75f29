#include "localdb/database_project.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"
#include "localdb/templates.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::query_text;
using dbtest::TempFolder;

class DatabaseProject : public ::testing::Test {
 protected:
  void open_blank() {
    dbtest::write_file(path(), blank_database_image());
    open();
  }
  void open() {
    auto opened = open_test_connection(path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
  }
  std::filesystem::path path() const { return folder_.path() / "db.sqlite"; }
  std::string marker_rows() {
    return query_text(db_,
                      "SELECT group_concat(CODE || '=' || COALESCE(VALUE, '<null>') || '/' || COALESCE(CATEGORY, '') "
                      "|| '/' || COALESCE(caption, ''), ';') FROM setting_preference "
                      "WHERE CODE = 'g_databaseProject' COLLATE NOCASE");
  }
  TempFolder folder_;
  Connection db_;
};

TEST(DatabaseProjectNormalise, TrimsBracketsAndUpperCasesAscii) {
  EXPECT_EQ(database_project_normalise(" [ vontrel7 ] "), "VONTREL7");
  EXPECT_EQ(database_project_normalise("[[]]"), "");
  EXPECT_EQ(database_project_normalise("  "), "");
  EXPECT_EQ(database_project_normalise("[Other-Pos 5]"), "OTHER-POS 5");
  // White space beyond ASCII: no-break space, ideographic space, line
  // separator; a character that is no white space stays.
  EXPECT_EQ(database_project_normalise("\u00a0[vontrel7]\u3000"), "VONTREL7");
  EXPECT_EQ(database_project_normalise("\u3000\u2028[\u00a0Vontrel7\u00a0]\t"), "VONTREL7");
  EXPECT_EQ(database_project_normalise("\u00a0[\u200bvontrel7]"), "\u200bVONTREL7");
  EXPECT_EQ(database_project_normalise("\u3000\u00a0"), "");
}

TEST_F(DatabaseProject, TemplatesPassWithoutAnyWrite) {
  open_blank();
  ASSERT_TRUE(database_project_check(db_));
  EXPECT_EQ(marker_rows(), "g_databaseProject=VONTREL7/HIDDEN/Database Project");
  EXPECT_TRUE(db_.autocommit());
  // Not a byte changed, not even the file's change counter.
  std::ifstream in(path(), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto image = blank_database_image();
  ASSERT_EQ(bytes.size(), image.size());
  EXPECT_EQ(std::memcmp(bytes.data(), image.data(), image.size()), 0);
}

TEST_F(DatabaseProject, AcceptedMarkersStayAsStored) {
  for (const char* stored : {"vontrel7", "[ vontrel7 ]", " [VONTREL7] ", "\u3000[vontrel7]\u00a0"}) {
    open_blank();
    ASSERT_TRUE(db_.exec(std::string("UPDATE setting_preference SET VALUE = '") + stored +
                         "' WHERE CODE = 'g_databaseProject'"));
    ASSERT_TRUE(database_project_check(db_)) << stored;
    EXPECT_EQ(query_text(db_, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_databaseProject'"), stored);
  }
}

TEST_F(DatabaseProject, AnEmptyOrMissingMarkerIsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"UPDATE setting_preference SET VALUE = '' WHERE CODE = 'g_databaseProject'", "g_databaseProject"},
      {"UPDATE setting_preference SET VALUE = NULL WHERE CODE = 'g_databaseProject'", "g_databaseProject"},
      {"UPDATE setting_preference SET VALUE = ' [ ] ', CODE = 'G_DATABASEPROJECT' WHERE CODE = 'g_databaseProject'",
       "G_DATABASEPROJECT"},
  };
  for (const auto& [setup, code] : cases) {
    open_blank();
    ASSERT_TRUE(db_.exec(setup));
    ASSERT_TRUE(database_project_check(db_)) << setup;
    EXPECT_EQ(marker_rows(), std::string(code) + "=VONTREL7/HIDDEN/Database Project") << setup;
  }
  open_blank();
  ASSERT_TRUE(db_.exec("DELETE FROM setting_preference WHERE CODE = 'g_databaseProject'"));
  ASSERT_TRUE(database_project_check(db_));
  EXPECT_EQ(marker_rows(), "g_databaseProject=VONTREL7/HIDDEN/Database Project");
  EXPECT_TRUE(db_.autocommit());
}

TEST_F(DatabaseProject, AnotherProgramsFileIsRefusedUntouched) {
  open_blank();
  ASSERT_TRUE(db_.exec("UPDATE setting_preference SET VALUE = ' [other-pos] ' WHERE CODE = 'g_databaseProject'"));
  auto checked = database_project_check(db_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "DATABASE_PROJECT_MISMATCH:This database belongs to OTHER-POS and cannot be opened by VONTREL7.\n\n"
            "Open this database with OTHER-POS.\nClick OK to quit VONTREL7.");
  EXPECT_EQ(query_text(db_, "SELECT VALUE FROM setting_preference WHERE CODE = 'g_databaseProject'"), " [other-pos] ");
  EXPECT_TRUE(db_.autocommit());
}

TEST_F(DatabaseProject, AFileWithoutSettingsIsNotJudged) {
  open();  // a new, empty file
  ASSERT_TRUE(database_project_check(db_));
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master"), "0");
  ASSERT_TRUE(db_.exec("CREATE TABLE other (x)"));
  ASSERT_TRUE(database_project_check(db_));
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master"), "1");
}

TEST_F(DatabaseProject, ABusyFileFailsWithTheCheckText) {
  open_blank();
  auto other = open_test_connection(path().string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  auto checked = database_project_check(db_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "Failed to check database project: database is locked");
  ASSERT_TRUE(other->exec("ROLLBACK"));
  EXPECT_TRUE(database_project_check(db_));
}

// The read-only test the automatic backup and the settling of an
// interrupted restore rely on: it judges and never writes.
TEST_F(DatabaseProject, CompletenessNeedsTheCoreTablesAndThisProgramsMarker) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"UPDATE setting_preference SET VALUE = '\u3000[vontrel7]' WHERE CODE = 'g_databaseProject'", ""},
      {"DROP TABLE sl_cs", "the table sl_cs is missing"},
      {"DELETE FROM setting_preference WHERE CODE = 'g_databaseProject'", "it carries no project marker"},
      {"UPDATE setting_preference SET VALUE = ' [\u00a0] ' WHERE CODE = 'g_databaseProject'",
       "it carries no project marker"},
      {"UPDATE setting_preference SET VALUE = 'other-pos' WHERE CODE = 'g_databaseProject'", "it belongs to OTHER-POS"},
  };
  for (const auto& [setup, error] : cases) {
    open_blank();
    ASSERT_TRUE(db_.exec(setup)) << setup;
    const std::string before = marker_rows();
    auto complete = pos_database_complete(db_);
    EXPECT_EQ(complete ? std::string() : complete.error().message, error) << setup;
    EXPECT_EQ(marker_rows(), before);
    EXPECT_TRUE(db_.autocommit());
  }
  db_ = Connection();
  std::filesystem::remove(path());
  open();  // a new, empty file
  EXPECT_EQ(pos_database_complete(db_).error().message, "the table users is missing");
}

TEST_F(DatabaseProject, AReadFailureRollsBack) {
  open();
  // A table of that name without the expected columns.
  ASSERT_TRUE(db_.exec("CREATE TABLE setting_preference (id INTEGER PRIMARY KEY)"));
  auto checked = database_project_check(db_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "Failed to read database project: no such column: VALUE");
  EXPECT_TRUE(db_.autocommit());
}

}  // namespace
}  // namespace vontrel::localdb
