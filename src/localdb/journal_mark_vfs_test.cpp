// The program's VFS as SQLite and the file's other users meet it: the
// journal of a connection to the shop's file carries the record's mark and
// the file's change counter as the journal began, a file it does not watch
// gets none, and the calls SQLite passes on to a file's own object
// (SQLITE_FCNTL_FILE_POINTER users read through it) reach the default VFS.
#include "localdb/journal_mark_vfs.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "localdb/companion_test_support.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/templates.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

std::uint32_t counter_of(const std::vector<std::uint8_t>& file) {
  return (std::uint32_t{file[24]} << 24) | (std::uint32_t{file[25]} << 16) | (std::uint32_t{file[26]} << 8) | file[27];
}

class ShopJournalVfs : public LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), 2000);
  }
};

TEST_F(ShopJournalVfs, TheShopsJournalCarriesTheRecordsMarkAndTheCounterAsItBegan) {
  FirstOpenRecord first_opens;
  auto db = shop_database_open(first_opens, main_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(db) << db.error().text;
  sqlite3_vfs* vfs = nullptr;
  ASSERT_EQ(sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
  ASSERT_NE(vfs, nullptr);
  EXPECT_STREQ(vfs->zName, "vontrel-shop");
  const ShopFileRecord record = shop_file_record_read(main_path());
  ASSERT_EQ(record.open, true);
  ASSERT_TRUE(record.journal_mark);
  for (int transaction = 0; transaction < 2; ++transaction) {
    SCOPED_TRACE(transaction);
    const std::uint32_t began = counter_of(read_bytes(main_path()));
    run_sql(*db, "PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = hex(randomblob(100))");
    auto reading = rollback_journal_read(companion_path(main_path(), "-journal"));
    ASSERT_TRUE(reading && reading->header && reading->mark);
    EXPECT_EQ(reading->mark->token, *record.journal_mark);
    EXPECT_EQ(reading->mark->change_counter, began);
    run_sql(*db, "COMMIT");
    EXPECT_EQ(counter_of(read_bytes(main_path())), began + 1);
  }

  // Another file opened through the same VFS (as an attached one is) is
  // passed through: its journal carries no mark.
  const fs::path other = folder_ / "other.sqlite";
  write_file(other, blank_database_image());
  add_bills(other, 2000);
  {
    // Plain open: another database, through the program's VFS.
    auto plain = Connection::open(other.native(), SQLITE_OPEN_READWRITE, "vontrel-shop");
    ASSERT_TRUE(plain) << plain.error().message;
    run_sql(*plain, "PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = hex(randomblob(100))");
    auto reading = rollback_journal_read(companion_path(other, "-journal"));
    ASSERT_TRUE(reading && reading->header);
    EXPECT_EQ(reading->mark, std::nullopt);
    run_sql(*plain, "ROLLBACK");
  }
}

TEST_F(ShopJournalVfs, TheFilesOwnObjectPassesEveryCallThrough) {
  FirstOpenRecord first_opens;
  auto db = shop_database_open(first_opens, main_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(db) << db.error().text;
  run_sql(*db, "SELECT count(*) FROM sl_cs");
  sqlite3_file* file = nullptr;
  ASSERT_EQ(sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(file->pMethods, nullptr);
  std::array<std::uint8_t, 100> header{};
  ASSERT_EQ(file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0), SQLITE_OK);
  const auto bytes = read_bytes(main_path());
  EXPECT_EQ(std::memcmp(header.data(), bytes.data(), header.size()), 0);
  sqlite3_int64 size = 0;
  ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
  EXPECT_EQ(static_cast<std::uint64_t>(size), bytes.size());
  int persist = -1;
  ASSERT_EQ(sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
  EXPECT_EQ(persist, 0);
  // A log and its index through the same objects.
  run_sql(*db, "PRAGMA journal_mode=WAL; INSERT INTO sl_cs (docno, docdate) VALUES ('W1', '2025-12-15')");
  EXPECT_GT(fs::file_size(companion_path(main_path(), "-wal")), 0u);
  EXPECT_EQ(query_text(*db, "SELECT count(*) FROM sl_cs"), "2001");
  EXPECT_EQ(query_text(*db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace vontrel::localdb
