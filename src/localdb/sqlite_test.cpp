/*
 * Checks the SQLite wrapper through its public calls: opening, binding, stepping, error texts, the
 * tail of a multi-statement text and the transaction state, then the check of a database file's
 * first bytes. The wrapper tests open their own in-memory databases, so they share no state and
 * can run in any order. Results carry either a value or an error, so a test asserts success before
 * it reads the value.
 */
#include "localdb/sqlite.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vontrel::localdb {
namespace {

TEST(SqliteWrapper, RecursiveTriggersOffOnEveryOpen) {
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db) << db.error().message;
  // The setting also decides whether rows removed by REPLACE fire delete triggers, so a different
  // default would change what existing SQL does.
  auto value = query_int64(*db, "PRAGMA recursive_triggers");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 0);
}

TEST(SqliteWrapper, BindsAndReadsEveryType) {
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(a, b, c, d, e)"));
  auto ins = db->prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(ins) << ins.error().message;
  EXPECT_EQ(ins->parameter_count(), 5);
  const std::uint8_t bytes[] = {0, 1, 255};
  ASSERT_TRUE(ins->bind_null(1));
  ASSERT_TRUE(ins->bind_int64(2, INT64_MIN));
  ASSERT_TRUE(ins->bind_double(3, 2.5));
  // The explicit length keeps the embedded zero byte. Taken as a C string, the text would end
  // after "h".
  ASSERT_TRUE(ins->bind_text(4, std::string_view("h\0i", 3)));
  ASSERT_TRUE(ins->bind_blob(5, bytes));
  ASSERT_TRUE(ins->run());
  EXPECT_EQ(db->changes(), 1);
  EXPECT_EQ(db->last_insert_rowid(), 1);

  // Parameters count from 1 but columns from 0. The alias shows that column_names gives the name
  // in the result, not the one in the table.
  auto sel = db->prepare("SELECT a, b, c, d, e AS blob_col FROM t");
  ASSERT_TRUE(sel);
  auto row = sel->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(sel->column_names(), (std::vector<std::string>{"a", "b", "c", "d", "blob_col"}));
  EXPECT_EQ(sel->column_type(0), ColumnType::null);
  EXPECT_EQ(sel->column_int64(1), INT64_MIN);
  EXPECT_DOUBLE_EQ(sel->column_double(2), 2.5);
  EXPECT_EQ(sel->column_text(3), std::string("h\0i", 3));
  EXPECT_EQ(sel->column_type(4), ColumnType::blob);
  EXPECT_EQ(sel->column_blob(4), (std::vector<std::uint8_t>{0, 1, 255}));
  // The end of the rows is a successful step holding false, distinct from a failed step. After
  // reset the same statement delivers its row again.
  row = sel->step();
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row);
  sel->reset();
  row = sel->step();
  ASSERT_TRUE(row && *row);
}

TEST(SqliteWrapper, ErrorsCarrySqliteText) {
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db);
  auto bad = db->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);
  auto ex = db->exec("INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(ex);
  EXPECT_EQ(ex.error().message, "no such table: missing");
  // The flags lack SQLITE_OPEN_CREATE and the folder does not exist. The error must have a text
  // although no usable connection comes back.
  auto opened = Connection::open("/nonexistent-dir/x.db", SQLITE_OPEN_READWRITE);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().message.empty());
}

TEST(SqliteWrapper, PrepareFirstReportsTail) {
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db);
  std::string_view sql = "SELECT 1; SELECT 2";
  std::string_view tail;
  auto stmt = db->prepare_first(sql, tail);
  ASSERT_TRUE(stmt);
  // The tail starts right behind the semicolon, so the space before the second statement is kept.
  EXPECT_EQ(tail, " SELECT 2");
  // SQLite itself reports success with a null statement for blank SQL, so the wrapper has to make
  // this an error.
  EXPECT_FALSE(db->prepare("   ").has_value());
}

TEST(SqliteWrapper, AutocommitTracksTransactions) {
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->autocommit());
  ASSERT_TRUE(db->exec("BEGIN"));
  // BEGIN alone switches autocommit off, before any statement has read or written. The startup
  // migration relies on this flag to notice a transaction that has ended.
  EXPECT_FALSE(db->autocommit());
  ASSERT_TRUE(db->exec("ROLLBACK"));
  EXPECT_TRUE(db->autocommit());
}

TEST(SqliteHeaderCheck, NeedsTheFullSixteenByteHeader) {
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // The length is passed because the 16th header byte is a zero, where a plain C string would
  // stop. The first bad case is one byte short, and the second has the right length but a wrong
  // last byte.
  EXPECT_TRUE(sqlite_header_check(bytes(std::string("SQLite format 3\0rest", 20))));
  for (const std::string& bad :
       {std::string("SQLite format 3"), std::string("SQLite format 3x", 16), std::string("SQLite format 4\0rest", 20),
        std::string("PK\3\4 zip file.........."), std::string()}) {
    auto checked = sqlite_header_check(bytes(bad));
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, "Not a valid SQLite database file.");
  }
}

}  // namespace
}  // namespace vontrel::localdb
