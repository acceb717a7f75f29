// The page table module loaded into a connection of this process: the pages
// it answers, the page numbers it refuses and that it cannot be written.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "localdb/pos_db_recovery.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/test_connection.hpp"
#include "shared/ascii.hpp"
#include "localdb/backup_test_support.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder and a fresh connection with the module loaded, so no
// test sees pages written by another.
class PageTableModule : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_test_connection(path().native());
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
    // SQLite refuses sqlite3_load_extension by default. This switch enables the C call alone and
    // leaves the SQL function load_extension() off.
    ASSERT_EQ(sqlite3_db_config(db_->handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr), SQLITE_OK);
    const fs::path module = fs::path(VONTREL_PAGE_MODULE_DIR) / page_table_module_name;
    char* error = nullptr;
    // With no entry point named, SQLite looks for sqlite3_extension_init first, which is the
    // symbol the module exports.
    const int rc = sqlite3_load_extension(db_->handle(), module.c_str(), nullptr, &error);
    // The message belongs to SQLite's allocator, so it is copied before the free to keep it for
    // the assertion below.
    const std::string text = error == nullptr ? "" : error;
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }
  fs::path path() const { return folder_ / "pages.sqlite"; }
  // The hex of page n of the file itself.
  std::string file_page_hex(std::size_t n) const {
    const auto bytes = dbtest::read_bytes(path());
    // Page numbers start at 1, so page 2 is bytes 4096 to 8191. The page must begin within the
    // file, or subspan gets an offset beyond its end.
    const auto page = std::span(bytes).subspan((n - 1) * 4096,
                                               std::min<std::size_t>(4096, bytes.size() - (n - 1) * 4096));
    // SQL hex() answers in upper case, and the tests compare the two texts directly.
    return shared::ascii_upper(backuptest::hex(page));
  }
  // Declared before the connection, so it is destroyed after it and the database is closed before
  // its folder goes.
  dbtest::TempFolder folder_;
  std::optional<Connection> db_;
};

TEST_F(PageTableModule, AnswersThePagesOfTheFileAndNothingOutsideThem) {
  // The page size has to be set before the first table fixes it. The 5000-character value does not
  // fit a 4096-byte page, so the file has the schema page, the table's page and one overflow page.
  ASSERT_TRUE(db_->exec("PRAGMA page_size=4096; CREATE TABLE t (a TEXT);"
                        "INSERT INTO t VALUES (printf('%05000d', 1)), ('b');"));
  ASSERT_EQ(dbtest::query_text(*db_, "PRAGMA page_count"), "3");
  EXPECT_EQ(dbtest::query_text(*db_, "SELECT group_concat(pgno) FROM sqlite_dbpage"), "1,2,3");
  EXPECT_EQ(dbtest::query_text(*db_, "SELECT hex(data) FROM sqlite_dbpage WHERE pgno = 2"), file_page_hex(2));
  EXPECT_EQ(dbtest::query_text(*db_, "SELECT hex(data) FROM sqlite_dbpage('main') WHERE pgno = 3"), file_page_hex(3));
  struct Case {
    const char* where;
    const char* pages;
  };
  // best_index sets omit, so SQLite does not check the constraint again and filter alone must turn
  // these values away. For 2.5 the integer is 2, which differs from 2.5, so last becomes 0 and no
  // row comes.
  const Case cases[] = {
      {"pgno = 0", "null"},    {"pgno = -1", "null"},
      {"pgno = 4", "null"},    {"pgno = 2.5", "null"},
      {"pgno = NULL", "null"}, {"pgno = 'x'", "null"},
      {"pgno = 2.0", "2"},     {"pgno = '3'", "3"},
      {"rowid = 1", "1"},      {"pgno = 9223372036854775807", "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dbtest::query_text(*db_, std::string("SELECT group_concat(pgno) FROM sqlite_dbpage WHERE ") + c.where),
              c.pages)
        << c.where;
  EXPECT_EQ(dbtest::query_text(*db_, "SELECT count(*) FROM sqlite_dbpage('nosuch')"), "error: no such schema: nosuch");
}

TEST_F(PageTableModule, CannotBeWrittenOrCreated) {
  ASSERT_TRUE(db_->exec("CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
  const auto before = dbtest::read_bytes(path());
  const char* writes[] = {
      "INSERT INTO sqlite_dbpage (pgno, data) VALUES (2, zeroblob(4096))",
      "UPDATE sqlite_dbpage SET data = zeroblob(4096) WHERE pgno = 1",
      "DELETE FROM sqlite_dbpage",
      "CREATE VIRTUAL TABLE other USING sqlite_dbpage",
  };
  for (const char* sql : writes) EXPECT_FALSE(db_->exec(sql)) << sql;
  // A refused statement could still have touched the file, so its bytes are compared as well.
  EXPECT_EQ(dbtest::read_bytes(path()), before);
}

// Pages committed to the log since the last checkpoint come from the log:
// the header of page 1 there counts the pages the file does not have yet.
TEST_F(PageTableModule, CommittedPagesComeFromTheWriteAheadLog) {
  // The truncating checkpoint puts two pages in the file. With automatic checkpoints off, the ten
  // 3000-character rows stay in the log, one to a page at most.
  ASSERT_TRUE(db_->exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                        "CREATE TABLE t (a TEXT); PRAGMA wal_checkpoint(TRUNCATE);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                        "INSERT INTO t SELECT printf('%03000d', i) FROM n;"));
  const std::string count = dbtest::query_text(*db_, "PRAGMA page_count");
  ASSERT_GT(std::stoi(count), 2);
  ASSERT_EQ(fs::file_size(path()), 2u * 4096);
  EXPECT_EQ(dbtest::query_text(*db_, "SELECT count(*) FROM sqlite_dbpage"), count);
  // SQL substr counts from 1, so this is bytes 28 to 31 of the header, the big-endian page count.
  EXPECT_EQ(dbtest::query_text(*db_, "SELECT hex(substr(data, 29, 4)) = printf('%08X', " + count +
                                         ") FROM sqlite_dbpage WHERE pgno = 1"),
            "1");
  // Two hex digits stand for one byte, so position 56 is byte 28: the file's own header still says
  // two pages.
  EXPECT_EQ(file_page_hex(1).substr(56, 8), "00000002");
}

}  // namespace
}  // namespace vontrel::localdb
