/*
 * Checks which designs come back for a type, how many columns they carry, and that no temporary
 * copy outlives a call. The first test runs a table of types against the blank template with
 * nothing staged. The second puts a small database of its own in the templates folder, then makes
 * the read fail at the query and, with a file that is no database, before any copy is made.
 */
#include "localdb/original_receipt_formats.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "localdb/backup_io.hpp"
#include "localdb/test_support.hpp"
#include "platform/core/temp_files.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;

// No temporary copy of this process is left in the temporary folder.
bool temporary_copies_left() {
  // The closing dash ends the process id, so process 12 does not take the files of process 123 for
  // its own.
  const std::string prefix = "vontrel-original-receipts-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(platform::temp_folder()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  // Callers expect this answer: false means the folder holds no file with the prefix.
  return false;
}

class OriginalReceiptFormats : public ::testing::Test {
 protected:
  // Points at the templates folder inside the test's own folder, where the second test stages its
  // file.
  TemplateSources sources() const { return {folder_.path() / "templates", std::nullopt, folder_.path()}; }
  dbtest::TempFolder folder_;
};

TEST_F(OriginalReceiptFormats, AnswersTheDesignsOfOneTypeFromTheBlankTemplate) {
  struct Case {
    std::optional<std::string> type;
    std::size_t column_count;
    std::string first_type;  // empty: no rows
  };
  // The plain query answers with the table's 14 columns, the close-counter one with 14 + 6 = 20.
  // The type is matched in any case, yet report_type comes back as stored, hence "closecounter" in
  // and "CloseCounter" out.
  const Case cases[] = {
      {std::nullopt, 14, "Receipt"},
      {"closecounter", 20, "CloseCounter"},
      {" CloseCounter ", 14, "CloseCounter"},  // the extra columns need the exact word
      {"Nothing", 14, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.value_or("(none)"));
    auto rows = original_receipt_formats_read(sources(), c.type);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->columns.size(), c.column_count);
    EXPECT_EQ(rows->columns.front(), "id");
    // The columns were checked above even for a type without designs: they describe the query and
    // do not depend on a row.
    if (c.first_type.empty()) {
      EXPECT_TRUE(rows->rows.empty());
    } else {
      ASSERT_FALSE(rows->rows.empty());
      for (const Json& row : rows->rows) EXPECT_EQ(row["report_type"], c.first_type);
    }
    if (c.column_count == 20) {
      EXPECT_EQ(rows->columns.back(), "cc_footer3");
    }
    EXPECT_FALSE(temporary_copies_left());
  }
}

TEST_F(OriginalReceiptFormats, ReadsAStagedBlankTemplateAndCleansUpAfterAFailure) {
  fs::create_directories(folder_.path() / "templates");
  const fs::path staged = folder_.path() / "templates" / "blank_database.sqlite";
  // The stored type ' receipt ' differs from the default "Receipt" in case and spaces, so the row
  // is found only if both sides are trimmed and upper-cased.
  dbtest::write_file(staged, dbtest::database_bytes(folder_.path() / "scratch.sqlite",
                                                    "CREATE TABLE report_choice (id INTEGER, report_type TEXT, "
                                                    "report_name TEXT); INSERT INTO report_choice VALUES "
                                                    "(1, ' receipt ', 'Staged Receipt');"));
  auto rows = original_receipt_formats_read(sources(), std::nullopt);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0]["report_name"], "Staged Receipt");

  // Without setting_preference the close-counter query fails; the copy goes all the same.
  auto failed = original_receipt_formats_read(sources(), "CloseCounter");
  // The template itself is valid here, so the copy was already written when the query failed; this
  // covers removal on a late error.
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("no such table: setting_preference"), std::string::npos);
  EXPECT_FALSE(temporary_copies_left());

  dbtest::write_text(staged, "not a database at all");
  auto foreign = original_receipt_formats_read(sources(), std::nullopt);
  ASSERT_FALSE(foreign);
  // The whole text is compared: an error met before the copy is passed on without a "Failed to"
  // prefix.
  EXPECT_EQ(foreign.error().message, "Not a valid SQLite database file.");
}

}  // namespace
}  // namespace vontrel::localdb
