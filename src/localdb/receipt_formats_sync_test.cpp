/*
 * Runs the sync between two real database files in a temporary folder, each with the same
 * report_choice table, and reads the result back from the target by path. The fixture seeds the
 * target with one design that should match, one of another type and one with the excluded name;
 * the tests add their own source rows. Together they cover matching by name, the refusals that
 * come before any write, and the rollback of a partly done sync.
 */
#include "localdb/receipt_formats_sync.hpp"

#include <gtest/gtest.h>

#include <string>

#include "localdb/pos_db_paths.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using dbtest::query_text;

// A TEXT column leaves a blob unconverted in SQLite, which the storage class checks rely on.
constexpr const char* report_choice_sql =
    "CREATE TABLE report_choice (id INTEGER PRIMARY KEY AUTOINCREMENT, report_type TEXT, report_name TEXT, "
    "is_default INTEGER, fields_config TEXT, paper_size TEXT, printer_choice TEXT, margin_top REAL, margin_right REAL, "
    "margin_bottom REAL, margin_left REAL, created_at TEXT, updated_at TEXT, is_system INTEGER);";

// The source connection stays open for the test, while the one to the target is local to SetUp,
// since the sync opens the target itself.
class ReceiptFormatsSync : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = open_test_connection((folder_.path() / "source.sqlite").native());
    ASSERT_TRUE(source);
    source_ = std::move(*source);
    ASSERT_TRUE(source_.exec(report_choice_sql));
    auto target = open_test_connection(target_path().native());
    ASSERT_TRUE(target);
    // Row 7 differs from the source design in the case of its type and in the case and spaces of
    // its name, so it matches only after trimming and upper-casing. With 9 as the highest id, a
    // row added by the sync gets a larger one.
    ASSERT_TRUE(target->exec(std::string(report_choice_sql) +
                             "INSERT INTO report_choice (id, report_type, report_name, is_default, fields_config, "
                             "created_at) VALUES (7, 'RECEIPT', ' receipt 80mm ', 1, 'old', 'c7'),"
                             "(8, 'CloseCounter', 'Receipt 80mm', 0, 'close', 'c8'),"
                             "(9, 'Receipt', 'Receipt 80mm F&B', 0, 'fnb-target', 'c9');"));
  }
  fs::path target_path() const { return folder_.path() / "target.sqlite"; }
  std::string target(const std::string& sql) { return query_text(target_path(), sql); }

  // Declared before source_, so it is destroyed after the connection that uses a file in it.
  dbtest::TempFolder folder_;
  Connection source_;
};

TEST_F(ReceiptFormatsSync, UpdatesByNameAddsTheRestAndSkipsTheFoodAndBeverageDesign) {
  // Two of the four rows qualify. The first matches row 7 despite the space in its type and
  // carries a NULL margin; the second is new and has a blob as its config. The third is the
  // excluded design in other spelling, the fourth is not a receipt.
  ASSERT_TRUE(source_.exec(
      "INSERT INTO report_choice (report_type, report_name, fields_config, paper_size, printer_choice, margin_top, "
      "margin_right, margin_bottom, margin_left, is_system) VALUES "
      "(' receipt', 'Receipt 80mm', '{\"v\":2}', 'Receipt80mm', 'P1', 1, 2.5, NULL, 0, 1),"
      "('Receipt', 'Receipt 58mm', x'7B7D', 'Receipt58mm', 'P2', 0, 0, 0, 0, 0),"
      "('Receipt', ' RECEIPT 80mm f&b ', 'fnb-source', 'Receipt80mm', 'P3', 0, 0, 0, 0, 0),"
      "('Label', 'Receipt 80mm', 'label', '30x15', 'ZEBRA', 0, 0, 0, 0, 0);"));
  auto written = receipt_formats_sync(source_, target_path());
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 2);

  // The matching design is updated in place: id, default and creation stay.
  EXPECT_EQ(
      target("SELECT id || '|' || report_name || '|' || is_default || '|' || created_at || '|' || fields_config "
             "|| '|' || printer_choice || '|' || margin_right || '|' || typeof(margin_bottom) || '|' || is_system "
             "FROM report_choice WHERE id = 7"),
      "7| receipt 80mm |1|c7|{\"v\":2}|P1|2.5|null|1");
  // Each underscore stands for one character and the percent sign allows for a fraction of a
  // second or none. The fixture left updated_at NULL, so a value here comes from the sync.
  EXPECT_EQ(target("SELECT updated_at LIKE '____-__-__T__:__:__%+00:00' FROM report_choice WHERE id = 7"), "1");
  // A design of another type with the same name is left alone.
  EXPECT_EQ(target("SELECT fields_config FROM report_choice WHERE id = 8"), "close");
  // The source had a design of this name too, so the old text shows that it was skipped and not
  // merely absent.
  EXPECT_EQ(target("SELECT fields_config FROM report_choice WHERE id = 9"), "fnb-target");
  // The new design: type Receipt, not a default, no creation time; the blob
  // stays a blob.
  EXPECT_EQ(target("SELECT report_type || '|' || is_default || '|' || typeof(created_at) || '|' || "
                   "typeof(fields_config) FROM report_choice WHERE report_name = 'Receipt 80mm'"
                   " AND id > 9"),
            "no row");
  EXPECT_EQ(
      target("SELECT report_type || '|' || is_default || '|' || typeof(created_at) || '|' || typeof(fields_config) "
             "FROM report_choice WHERE report_name = 'Receipt 58mm'"),
      "Receipt|0|null|blob");
  // Three seeded rows and one added; the design that matched row 7 did not also leave a second
  // copy.
  EXPECT_EQ(target("SELECT count(*) FROM report_choice"), "4");
}

TEST_F(ReceiptFormatsSync, RefusalsLeaveTheTargetUntouched) {
  // Comparing the raw bytes catches any write to the file, not only changed rows.
  const auto before = dbtest::read_bytes(target_path());
  // The excluded design is the only source row, so the query finds nothing to copy.
  ASSERT_TRUE(
      source_.exec("INSERT INTO report_choice (report_type, report_name) VALUES ('Receipt', ' receipt 80MM F&B ');"));
  auto nothing = receipt_formats_sync(source_, target_path());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "No matching source receipt formats to sync.");
  EXPECT_EQ(dbtest::read_bytes(target_path()), before);

  // A missing target is reported before the source is read, and not created.
  const fs::path missing = folder_.path() / "absent.sqlite";
  // With the table gone, reading the source can only fail. Getting the missing target message
  // therefore proves that the path is checked first.
  ASSERT_TRUE(source_.exec("DROP TABLE report_choice;"));
  auto absent = receipt_formats_sync(source_, missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "Receipt sync target does not exist: " + path_text(missing));
  EXPECT_FALSE(fs::exists(missing));

  // The target exists this time, so the sync gets as far as the failing source query.
  auto unreadable = receipt_formats_sync(source_, target_path());
  ASSERT_FALSE(unreadable);
  // rfind with position 0 tests for a prefix; the SQLite text after it is left open.
  EXPECT_EQ(unreadable.error().message.rfind("Failed to read source receipt formats: ", 0), 0u);
}

TEST_F(ReceiptFormatsSync, AFailedWriteRollsTheWholeSyncBack) {
  // The first design matches row 7 and is written by UPDATE; the second has no match and goes to
  // INSERT.
  ASSERT_TRUE(source_.exec("INSERT INTO report_choice (report_type, report_name, fields_config) VALUES "
                           "('Receipt', 'Receipt 80mm', 'new'), ('Receipt', 'Blocked', 'x');"));
  auto db = open_test_connection(target_path().native());
  ASSERT_TRUE(db);
  // The trigger fires on INSERT only, so the update of row 7 can succeed and then has to be
  // undone.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_blocked BEFORE INSERT ON report_choice WHEN NEW.report_name = "
                       "'Blocked' BEGIN SELECT RAISE(ABORT, 'no more designs'); END;"));
  // Closed so that this connection cannot hold a lock on the target during the sync.
  db->close();
  auto written = receipt_formats_sync(source_, target_path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Failed to insert receipt format Blocked: no more designs");
  // The old text shows that the failure of one design also takes back the update of the other.
  EXPECT_EQ(target("SELECT fields_config FROM report_choice WHERE id = 7"), "old");
}

}  // namespace
}  // namespace vontrel::localdb
