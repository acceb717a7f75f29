/*
 * Tests the shared connection from its first opening to the locks that guard its file. The early
 * tests cover configuration, refused files and poisoning; the next ones run front-end statements
 * and show that an open transaction keeps a native writer out. The last two ask for the exclusive
 * file lock while the shared connection, a migration session or a forked process holds the file.
 * They need pipes to make parent and child take turns.
 */
#include "localdb/pos_db_connection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>

#include <stdexcept>

#include <fmt/format.h>

#include "localdb/database_file_lock.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/product_images.hpp"
#include "localdb/startup_migrations.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::LocalDbTest;
using dbtest::query_text;
namespace fs = std::filesystem;

TEST_F(LocalDbTest, FirstUseCreatesAndConfigures) {
  ASSERT_FALSE(fs::exists(main_path()));
  // acquire() never opens anything, so before the first pos_db_lock it can only refuse.
  auto closed = local_db_.connection.acquire();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "SQLite database is not open");
  ASSERT_TRUE(pos_db_lock(local_db_));
  EXPECT_TRUE(fs::exists(main_path()));
  auto guard = local_db_.connection.acquire();
  ASSERT_TRUE(guard);
  Connection& db = guard->connection();
  EXPECT_EQ(query_text(db, "PRAGMA recursive_triggers"), "0");
  // SQLite reports synchronous as a number, where 2 is FULL.
  EXPECT_EQ(query_text(db, "PRAGMA synchronous"), "2");
  EXPECT_EQ(query_text(db, "PRAGMA foreign_keys"), "0");
  // No settings table: the project check wrote nothing.
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM sqlite_master"), "0");
}

TEST_F(LocalDbTest, NonDatabaseFileLeavesSlotEmpty) {
  // Opening fails at the step that first finds the content is no database. The connection is
  // stored last of all, so the slot has nothing to hand out afterwards.
  dbtest::write_text(main_path(), std::string(4096, 'x'));
  auto opened = pos_db_lock(local_db_);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("file is not a database"), std::string::npos) << opened.error().message;
  EXPECT_FALSE(local_db_.connection.acquire());
}

TEST_F(LocalDbTest, ForeignProjectIsRefusedWithDatabaseLine) {
  // Changes only the project setting, so the file is a sound database and the project check alone
  // can refuse it.
  create_main("UPDATE setting_preference SET VALUE='[ other ]' WHERE CODE='g_databaseProject';");
  auto opened = pos_db_lock(local_db_);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message.starts_with("DATABASE_PROJECT_MISMATCH:")) << opened.error().message;
  EXPECT_TRUE(opened.error().message.ends_with("\n\nDatabase: " + main_path().native())) << opened.error().message;
  EXPECT_EQ(local_db_.connection.acquire().error().message, "SQLite database is not open");
}

// Uses a bare slot without a database: poisoning depends on the guard and not on a connection.
TEST(ConnectionSlotLock, HolderThatFailsPoisonsTheSlot) {
  ConnectionSlot slot;
  try {
    auto guard = slot.lock();
    ASSERT_TRUE(guard);
    // The guard was made with no exception in flight and is destroyed with one, 1 against 0, which
    // sets the flag.
    throw std::runtime_error("failure half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot.poisoned());
  auto again = slot.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "SQLite database lock poisoned");
  // A holder that finishes normally does not poison.
  ConnectionSlot healthy;
  { auto guard = healthy.lock(); }
  // The first guard ended with its block; were it still alive, this thread would be waiting for
  // itself.
  EXPECT_TRUE(healthy.lock());
}

TEST_F(LocalDbTest, FrontEndQueryAndExecute) {
  create_main();
  auto created = pos_db_execute(local_db_, "CREATE TABLE t (x)", {});
  ASSERT_TRUE(created) << created.error().message;
  // The bound 7 is an integer and must come back as the JSON number 7, not as text. It is the
  // table's first row, hence rowid 1.
  auto inserted = pos_db_execute(local_db_, "INSERT INTO t VALUES (?1)", {std::int64_t{7}});
  ASSERT_TRUE(inserted) << inserted.error().message;
  EXPECT_EQ(inserted->changes, 1u);
  EXPECT_EQ(inserted->last_insert_rowid, 1);
  auto rows = pos_db_query(local_db_, "SELECT x FROM t", {});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->columns, std::vector<std::string>{"x"});
  EXPECT_EQ(Json(rows->rows).dump(), R"([{"x":7}])");
}

TEST_F(LocalDbTest, OpenFrontEndTransactionBlocksNativeWriters) {
  create_main();
  // The transaction belongs to the connection, which stays in the slot between calls, so it is
  // still open for the statements that follow.
  ASSERT_TRUE(pos_db_execute(local_db_, "BEGIN", {}));
  // A photo statement joins the front end's transaction and commits nothing.
  ASSERT_TRUE(pos_db_execute(local_db_, "DELETE FROM st_item_picture WHERE code='A1'", {}));
  {
    // The block drops the guard before the next call, which needs the same mutex.
    auto guard = local_db_.connection.acquire();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->connection().autocommit());
  }
  auto moved = pos_db_set_product_image_storage(local_db_, true);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "A POS transaction is in progress. Retry when it finishes.");
  ASSERT_TRUE(pos_db_execute(local_db_, "ROLLBACK", {}));
  // The DELETE ran inside the transaction, so the ROLLBACK brings the pictures back to 2. The
  // setting has no row because the refused move wrote nothing.
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM st_item_picture"), "2");
  EXPECT_EQ(query_text(main_path(), "SELECT VALUE FROM setting_preference WHERE CODE='g_separateProductImages'"),
            "no row");
}

TEST_F(LocalDbTest, ExclusiveFileLockRefusesOtherHolders) {
  create_main();
  // No holder: the lock is taken and the file can go.
  {
    auto lock = lock_database_file_exclusive(main_path());
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE(lock->holds_sqlite_lock());
    lock->release();
  }
  // The shared connection of this program is a holder.
  ASSERT_TRUE(pos_db_lock(local_db_));
  // The shared connection is idle here, with no transaction open; merely having the file open is
  // enough for a refusal.
  auto held = lock_database_file_exclusive(main_path());
  ASSERT_FALSE(held);
  EXPECT_NE(held.error().message.find("is in use by another connection of this program"), std::string::npos);
  ASSERT_TRUE(pos_db_close(local_db_));

  // A migration session of this program holds its own connection.
  MigrationRequest begin{"begin", std::nullopt, std::string("v1"), std::nullopt, nullptr};
  auto token = startup_migration_run(local_db_, "main", begin);
  ASSERT_TRUE(token) << token.error().message;
  // With the shared connection closed, the migration session is the only holder left, so the
  // refusal below must be due to it.
  ASSERT_TRUE(pos_db_close(local_db_));
  auto during = lock_database_file_exclusive(main_path());
  ASSERT_FALSE(during);
  EXPECT_NE(during.error().message.find("in use"), std::string::npos);
  ASSERT_TRUE(startup_migration_guard(local_db_, "main"));

  // Another process that has the file open.
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A plain read-only descriptor takes no SQLite lock, so the refusal has to come from the file
    // being open in another process.
    int fd = ::open(main_path().c_str(), O_RDONLY);
    char byte = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(finish[0], &byte, 1);
    // Leaves at once, without running the exit handlers and destructors the child inherited from
    // the test program.
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried its open, so the lock attempt below cannot come too early.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // The answer is kept and looked at only after the child was released and waited for; a failed
  // assertion in between would return and leave the child behind.
  auto other = lock_database_file_exclusive(main_path());
  (void)!write(finish[1], "x", 1);
  waitpid(child, nullptr, 0);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message.find(fmt::format("in use by another program (process {})", child)), std::string::npos)
      << other.error().message;
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);

  // A missing file needs no lock.
  auto missing = lock_database_file_exclusive(folder_ / "missing.sqlite");
  // Success without a lock: callers must ask holds_sqlite_lock() to tell the two apart.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->holds_sqlite_lock());
}

TEST_F(LocalDbTest, ExclusiveFileLockRefusesAnotherProcessWriting) {
  create_main();
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its connection after the fork, since a SQLite connection must not be carried
    // across one.
    auto writer = open_test_connection(main_path().native());
    // BEGIN IMMEDIATE takes the write lock at once, before any change, so 'y' means the child is
    // holding it.
    char byte = writer && writer->exec("BEGIN IMMEDIATE") ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(finish[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  auto refused = lock_database_file_exclusive(main_path());
  (void)!write(finish[1], "x", 1);
  waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
  ASSERT_FALSE(refused);
  // The text ends in SQLite's own "database is locked" and names no process, unlike the refusal
  // for a file that is merely open elsewhere.
  EXPECT_EQ(refused.error().message,
            "The database file " + main_path().native() + " is in use by another connection: database is locked");
}

}  // namespace
}  // namespace vontrel::localdb
