#pragma once
// Helpers shared by this folder's tests: temporary folders, small databases
// and local database state of each test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "localdb/file_dialog.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/test_connection.hpp"
#include "testing/temp_folder.hpp"

namespace vontrel::localdb::dbtest {

// A small stand-in for the blank template: the tables the native code here
// touches, the project marker and two photos.
inline constexpr const char* small_schema_sql =
    "CREATE TABLE setting_preference (id INTEGER PRIMARY KEY AUTOINCREMENT, CODE TEXT, VALUE TEXT, "
    "CATEGORY TEXT, caption TEXT, DESCRIPTION TEXT, MinValue INTEGER, MaxValue INTEGER, inputType TEXT, "
    "seq INTEGER, subGroup TEXT, captionRight TEXT, icon TEXT, selectList TEXT, disabled INTEGER, "
    "subSettingWith TEXT DEFAULT '', buttonCall TEXT DEFAULT '', inputButtonCaption TEXT DEFAULT '', "
    "default_value TEXT);"
    "CREATE UNIQUE INDEX idx_setting_preference_code ON setting_preference (CODE);"
    "CREATE TABLE st_item_picture (code TEXT PRIMARY KEY, picture TEXT, lastmodified INTEGER);"
    "INSERT INTO setting_preference (CODE, VALUE, CATEGORY, caption) VALUES "
    "('g_databaseProject', 'VONTREL7', 'HIDDEN', 'Database Project'),"
    "('g_backupIncludeProductImages', '1', '04.ITEM', 'Backup photos'),"
    "('g_lastPhotoSync', '1700000000', 'HIDDEN', 'Last Photo Sync Epoch');"
    "INSERT INTO st_item_picture VALUES ('A1', 'photo-a', 10), ('B2', 'photo-b', 20);";

using TempFolder = vontrel::testing::TempFolder;

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Builds a database file from SQL and answers its bytes.
inline std::vector<std::uint8_t> database_bytes(const std::filesystem::path& scratch, const std::string& sql) {
  {
    auto db = open_test_connection(scratch.native());
    EXPECT_TRUE(db) << db.error().message;
    auto done = db->exec(sql);
    EXPECT_TRUE(done) << done.error().message;
  }
  auto bytes = read_bytes(scratch);
  std::filesystem::remove(scratch);
  return bytes;
}

// The first column of the first row as text: "null" for NULL, "no row"
// without a row, "error: ..." on a failure.
inline std::string query_text(Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return "error: " + stmt.error().message;
  auto row = stmt->step();
  if (!row) return "error: " + row.error().message;
  if (!*row) return "no row";
  if (stmt->column_is_null(0)) return "null";
  return stmt->column_text(0);
}

inline std::string query_text(const std::filesystem::path& file, const std::string& sql) {
  auto db = open_test_connection(file.native(), 0x02);
  if (!db) return "error: " + db.error().message;
  return query_text(*db, sql);
}

// The error text of running sql, empty when it succeeded.
inline std::string exec_error(Connection& db, const std::string& sql) {
  auto done = db.exec(sql);
  return done ? std::string() : done.error().message;
}

// A file dialog that answers `answer` and keeps the titles and filters it
// was shown with.
class FakeFileDialog final : public OpenFileDialog {
 public:
  bool main_window_available() override { return window; }
  std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                   const std::vector<FileFilter>& shown_filters) override {
    titles.emplace_back(title);
    filters = shown_filters;
    return answer;
  }
  bool window = true;
  std::optional<std::filesystem::path> answer;
  std::vector<std::string> titles;
  std::vector<FileFilter> filters;
};

// The active path of a fresh LocalDb at `main_path`: where each test
// starts.
inline void start_with_database_at(LocalDb& local_db, const std::filesystem::path& main_path) {
  ASSERT_TRUE(init_pos_db_paths(local_db));
  ASSERT_TRUE(pos_db_path_slot(local_db)->replace(main_path));
}

// Every test has a LocalDb of its own whose launch folder is a folder of
// its own: the active path there, no connection open and no migration
// session. What a test leaves open ends with its LocalDb, before the folder
// goes.
class LocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override { start_with_database_at(local_db_, main_path()); }
  std::filesystem::path main_path() const { return folder_ / "vontrel-0001.sqlite"; }
  // Creates the main database from the small schema.
  void create_main(const std::string& extra_sql = "") {
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db) << db.error().message;
    auto done = db->exec(std::string(small_schema_sql) + extra_sql);
    ASSERT_TRUE(done) << done.error().message;
  }
  TempFolder folder_;
  LocalDb local_db_{folder_.path()};
};

}  // namespace vontrel::localdb::dbtest
