/*
 * Runs restores inside the test process on a temporary database folder and compares dumps of the
 * databases taken before and after. The fixture supplies a live database whose last user is
 * 'current' and builds source databases with other rows, which reach the restore as bytes, as a
 * bare file or inside an archive. Successful restores are checked for the new content, the dated
 * copies and the reopened connection; refused or failed ones for an unchanged live database.
 * Failures in the middle of a restore are produced through the file_steps hook of the LocalDb,
 * which is cleared again before the results are examined.
 */
#include "localdb/backup_restore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "localdb/backup_restore_work.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/local_backup.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/product_images.hpp"
#include "localdb/test_connection.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using backuptest::dump;

// The date the kept copies carry: UTC+8.
std::string kept_date() {
  // Eight hours are added and the result is read as UTC, so the answer does not depend on the time
  // zone of the machine. At 17:00 UTC on 3 May 2024 the shifted time is 01:00 on the 4th, which
  // gives "240504".
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::hours(8));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%y%m%d", &tm);
  return buffer;
}

// Holds the live database and a subfolder for sources. Only the direct entries of the database
// folder are listed by kept_copies, so files under source_ never count as kept copies.
class RestoreTest : public dbtest::LocalDbTest {
 protected:
  // The current database, and a source database (other rows) whose backup
  // is restored over it.
  void SetUp() override {
    // The base fixture goes first: folder_ and create_main, used right below, belong to it.
    dbtest::LocalDbTest::SetUp();
    create_main(std::string(backuptest::pos_tables_sql) + "INSERT INTO users (name) VALUES ('current');");
    source_ = folder_ / "source";
    fs::create_directories(source_);
  }
  // Each call rebuilds the same file, so its bytes must be read, or the file packed, before the
  // next call. Passing another `schema` replaces the POS tables, which is how a backup with a
  // missing table is made.
  fs::path backup_of(const std::string& extra_sql, const std::string& schema = backuptest::pos_tables_sql) {
    const fs::path db_path = source_ / "shop.sqlite";
    // The tables are created anew, which would fail on a file left by an earlier call.
    fs::remove(db_path);
    auto db = open_test_connection(db_path.native());
    EXPECT_TRUE(db->exec(std::string(dbtest::small_schema_sql) + schema + extra_sql));
    // Closed before the path is handed out, so that the callers read or pack a file no connection
    // is still working on.
    db->close();
    return db_path;
  }
  // Unlike its namesake in the kill test this lists image databases too, and only names with
  // today's date. A restore that keeps both files therefore adds two names.
  std::vector<std::string> kept_copies() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_.path()))
      if (e.path().filename().native().starts_with("vontrel-0001-" + kept_date())) names.push_back(e.path().filename());
    // A directory iterator gives no fixed order, and the tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path source_;
};

TEST_F(RestoreTest, ArchiveOfAManualBackupRestoresIdenticalContent) {
  // The source is the active database while the backup is taken.
  const fs::path original = main_path();
  const fs::path source_db = backup_of("INSERT INTO sl_cs (docno, amount) VALUES ('CS-0099', 99);");
  // Points the LocalDb at the source for the length of the backup. The slot gets the original path
  // back before the restore, which would otherwise replace the source itself.
  ASSERT_TRUE(pos_db_path_slot(local_db_)->replace(source_db));
  const fs::path target = folder_ / "backups";
  fs::create_directories(target);
  ASSERT_TRUE(local_backup_to_folders(local_db_, {{target.native()}, "Shop", "C1", false},
                                      [] { return Result<fs::path>(fs::path()); }));
  ASSERT_TRUE(pos_db_close(local_db_));
  const std::string expected = dump(source_db);
  ASSERT_TRUE(pos_db_path_slot(local_db_)->replace(original));
  const std::string before = dump(original);

  // The folder was made for this test and received one backup, so its first entry is the archive.
  const fs::path archive = fs::directory_iterator(target)->path();
  auto restored = pos_db_restore_backup_path(local_db_, archive);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, main_path().native());
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_EQ(dump(main_path()), expected);
  // The replaced database is kept under the dated name.
  ASSERT_EQ(kept_copies(), std::vector<std::string>{"vontrel-0001-" + kept_date() + "01.sqlite"});
  // The kept copy is the old live file under a second name, so its dump has to equal the one taken
  // before the restore.
  EXPECT_EQ(dump(folder_ / kept_copies()[0]), before);
  // No work folder is left.
  for (const auto& e : fs::directory_iterator(folder_.path()))
    EXPECT_FALSE(e.path().filename().native().starts_with(".vontrel-restore-")) << e.path();
}

// Backups and the databases restored from them hold the same secrets as
// the live database: they are readable by their owner only.
TEST_F(RestoreTest, BackupsAndRestoredDatabasesAreTheOwnersOnly) {
  const fs::path target = folder_ / "backups";
  fs::create_directories(target);
  // Answers the same folder the backups are sent to, so one recursive walk finds the files of all
  // four backup calls.
  auto downloads = [target] { return Result<fs::path>(target); };
  ASSERT_TRUE(local_backup_to_folders(local_db_, {{target.native()}, "Shop", "C1", false}, downloads));
  ASSERT_TRUE(local_backup_to_folders(local_db_, {{target.native()}, "Shop", "C1", true}, downloads));
  ASSERT_TRUE(full_backup_to_downloads(local_db_, "full.zip", downloads));
  ASSERT_TRUE(backup_save_before_restore(dbtest::read_bytes(main_path()), "before.zip", downloads));
  const fs::path source_db = backup_of("INSERT INTO users (name) VALUES ('restored');");
  ASSERT_TRUE(pos_db_restore_data(local_db_, dbtest::read_bytes(source_db), true));
  std::vector<fs::path> files{main_path()};
  for (const auto& entry : fs::recursive_directory_iterator(target))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // The live database and at least one file from each of the four backup calls; fewer would mean
  // that a backup went unchecked.
  ASSERT_GE(files.size(), 5u);
  for (const fs::path& file : files)
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << file;
}

TEST_F(RestoreTest, BareFileWithoutKeepingTheCurrentDatabase) {
  const fs::path source_db = backup_of("INSERT INTO users (name) VALUES ('restored');");
  // With false the previous file is linked inside the work folder instead of under a dated name,
  // and is removed once the restored database has opened.
  auto restored = pos_db_restore_data(local_db_, dbtest::read_bytes(source_db), false);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(dbtest::query_text(main_path(), "SELECT group_concat(name) FROM users"), "admin,cashier,restored");
  EXPECT_TRUE(kept_copies().empty());
  // The connection is open on the restored database.
  auto guard = local_db_.connection.acquire();
  // No pos_db_lock comes before this: the restore itself must have left its new connection in the
  // slot. The three users are admin, cashier and restored.
  ASSERT_TRUE(guard);
  EXPECT_EQ(dbtest::query_text(guard->connection(), "SELECT count(*) FROM users"), "3");
}

TEST_F(RestoreTest, ThreeRestoresKeepThreeNumberedCopies) {
  const auto bytes = dbtest::read_bytes(backup_of(""));
  // An absent option counts as true, so each round keeps what was live at that moment: first the
  // original, then twice the database restored by the round before.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pos_db_restore_data(local_db_, bytes, std::nullopt));
  const std::string date = kept_date();
  EXPECT_EQ(kept_copies(),
            (std::vector<std::string>{"vontrel-0001-" + date + "01.sqlite", "vontrel-0001-" + date + "02.sqlite",
                                      "vontrel-0001-" + date + "03.sqlite"}));
}

TEST_F(RestoreTest, RefusalsChangeNothing) {
  const std::string before = dump(main_path());
  struct Case {
    std::vector<std::uint8_t> data;
    std::string error;
  };
  // The entries of a braced list are evaluated from left to right, so the first backup_of file has
  // been read into memory before the second call rebuilds it.
  const std::vector<Case> cases = {
      {std::vector<std::uint8_t>(15, 'S'), "Not a valid SQLite database file."},
      {{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Not a valid SQLite database file."},
      {dbtest::read_bytes(backup_of("", "CREATE TABLE users (id INTEGER);")),
       "The backup is missing the POS table sl_cs."},
      {dbtest::read_bytes(backup_of("UPDATE setting_preference SET VALUE='OTHER' WHERE CODE='g_databaseProject';")),
       ""},
  };
  // Bytes without a SQLite header, the ZIP signature among them, are refused before a work folder
  // is made. The others get as far as check_restored_main, which works on the unpacked copy before
  // the shared connection is closed.
  for (const auto& c : cases) {
    auto refused = pos_db_restore_data(local_db_, c.data, true);
    ASSERT_FALSE(refused);
    // Where a case gives no text, the refusal alone is checked.
    if (!c.error.empty()) {
      EXPECT_EQ(refused.error().message, c.error);
    }
    EXPECT_EQ(dump(main_path()), before);
  }
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(pos_db_restore_backup_path(local_db_, folder_ / "missing.zip").error().message,
            "Unable to read backup: No such file or directory");
}

TEST_F(RestoreTest, AnotherConnectionHoldingTheDatabaseRefusesTheRestore) {
  const std::string before = dump(main_path());
  auto other = open_test_connection(main_path().native());
  ASSERT_TRUE(other);
  // The exclusive lock in exchange_begin fails on the second connection. Neither a journal nor a
  // link exists at that point, so there is nothing to undo.
  auto refused = pos_db_restore_data(local_db_, dbtest::read_bytes(backup_of("")), true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("in use"), std::string::npos) << refused.error().message;
  other->close();
  EXPECT_EQ(dump(main_path()), before);
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(RestoreTest, NonEmptyWriteAheadLogBlocks) {
  // companion_in_use blocks on a size above 0: this empty log lets the restore through, while the
  // 9 bytes written later stop it.
  dbtest::write_text(companion_path(main_path(), "-wal"), "");
  ASSERT_TRUE(pos_db_restore_data(local_db_, dbtest::read_bytes(backup_of("")), false));  // an empty one does not
  dbtest::write_text(companion_path(main_path(), "-wal"), "not empty");
  auto refused = pos_db_restore_data(local_db_, dbtest::read_bytes(backup_of("")), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Close other connections to " + main_path().native() + " before restoring.");
}

TEST_F(RestoreTest, FailureAfterTheSetAsideIsUndone) {
  // An image database is active, and the name its kept copy would take is
  // already used: the exchange fails, and nothing stays set aside.
  const fs::path images = product_images_path(main_path());
  {
    auto db = open_test_connection(images.native());
    ASSERT_TRUE(db->exec("CREATE TABLE st_item_picture (code TEXT PRIMARY KEY, picture TEXT, lastmodified INTEGER);"
                         "INSERT INTO st_item_picture VALUES ('Z9', 'kept', 1);"));
  }
  const std::string before_main = dump(main_path());
  const std::string before_images = dump(images);
  // The kept main database would be number 01, and its image database takes the name derived from
  // that. The main name is free and only the image name is taken, so the refusal comes from the
  // check on the image file in exchange_begin, before the journal is written or anything is
  // linked.
  const fs::path blocking = folder_ / ("vontrel-0001-" + kept_date() + "01-images.sqlite");
  dbtest::write_text(blocking, "in the way");

  auto failed = pos_db_restore_data(local_db_, dbtest::read_bytes(backup_of("")), true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Restore backup image file already exists");
  EXPECT_EQ(dump(main_path()), before_main);
  EXPECT_EQ(dump(images), before_images);
  // The blocking file matches the dated prefix itself, so it is the one name expected here.
  EXPECT_EQ(kept_copies(), std::vector<std::string>{blocking.filename().native()});
  // The next operation opens the original database again.
  ASSERT_TRUE(pos_db_lock(local_db_));
  auto guard = local_db_.connection.acquire();
  EXPECT_EQ(dbtest::query_text(guard->connection(), "SELECT name FROM users ORDER BY id DESC LIMIT 1"), "current");
}

// Each run asks its own hook: one that another run set (a second program's
// state, a test beside this one) never stops this run's restore.
TEST_F(RestoreTest, ARestoreAsksOnlyItsOwnRunsStepHook) {
  LocalDb other(folder_ / "other");
  int other_asked = 0;
  // This hook both counts and fails, so a restore that asked it would show in the count and would
  // also be stopped.
  other.file_steps = [&](std::string_view) -> Result<void> {
    ++other_asked;
    return fail("the other run's hook");
  };
  std::vector<std::string> asked;
  local_db_.file_steps = [&](std::string_view next) -> Result<void> {
    asked.emplace_back(next);
    return {};
  };
  const fs::path archive = source_ / "backup.zip";
  backuptest::python_zip(archive, "deflated",
                         {{"vontrel-0001.sqlite", backup_of("INSERT INTO users (name) VALUES ('restored');")}});
  auto restored = restore_backup_path(local_db_, *open_for_reading(archive), false);
  // The hook refers to a local of this test, while local_db_ belongs to the fixture and lives
  // longer.
  local_db_.file_steps = nullptr;
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(other_asked, 0);
  ASSERT_FALSE(asked.empty());
  // The first and the last step restore_backup asks for. The last one belongs to the cleanup, so
  // the hook was in use for the whole restore.
  EXPECT_EQ(asked.front(), "create the work folder");
  EXPECT_EQ(asked.back(), "remove the work folder");
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_EQ(dbtest::query_text(main_path(), "SELECT name FROM users ORDER BY id DESC LIMIT 1"), "restored");
}

// Every file operation of the restore failing in turn: each failure leaves
// the previous databases in place, unchanged, with no kept copy and no work
// folder, and the next operation opens the previous database again.
TEST_F(RestoreTest, AFailureAtAnyStepLeavesThePreviousDatabasesInPlace) {
  const fs::path images = product_images_path(main_path());
  {
    auto db = open_test_connection(images.native());
    ASSERT_TRUE(db->exec("CREATE TABLE product_image (code TEXT PRIMARY KEY, picture TEXT, lastmodified INTEGER);"
                         "INSERT INTO product_image VALUES ('A1', 'old', 1);"));
  }
  const fs::path backup_images = source_ / "images.sqlite";
  {
    auto db = open_test_connection(backup_images.native());
    ASSERT_TRUE(db->exec("CREATE TABLE product_image (code TEXT PRIMARY KEY, picture TEXT, lastmodified INTEGER);"
                         "INSERT INTO product_image VALUES ('A1', 'new', 2);"));
  }
  const fs::path archive = source_ / "backup.zip";
  backuptest::python_zip(archive, "deflated",
                         {{"vontrel-0001.sqlite", backup_of("INSERT INTO users (name) VALUES ('restored');")},
                          {"vontrel-0001-images.sqlite", backup_images}});
  // The raw bytes put both live files back between the two rounds; the dumps below serve for
  // comparison.
  const auto main_bytes = dbtest::read_bytes(main_path());
  const auto image_bytes = dbtest::read_bytes(images);
  const std::string before_main = dump(main_path());
  const std::string before_images = dump(images);

  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping the previous files" : "dropping the previous files");
    bool ran_through = false;
    // Attempt 1 fails before the work folder is created, attempt 3 before the restored database is
    // checked, and so on. The round ends with the first attempt that succeeds, which is the first
    // one to hit a step whose failure the restore ignores, such as "remove the previous database"
    // when nothing is kept.
    for (int fail_at = 1; fail_at <= 40 && !ran_through; ++fail_at) {
      int count = 0;
      local_db_.file_steps = [&](std::string_view next) -> Result<void> {
        // The count equals fail_at once per attempt, so exactly one step fails and the steps of
        // the undo and the cleanup after it are let through.
        if (++count == fail_at) return fail("injected before " + std::string(next));
        return {};
      };
      auto restored = restore_backup_path(local_db_, *open_for_reading(archive), keep);
      // Cleared before anything else touches the database, since the hook refers to variables of
      // this loop.
      local_db_.file_steps = nullptr;
      for (const auto& e : fs::directory_iterator(folder_.path()))
        EXPECT_FALSE(e.path().filename().native().starts_with(".vontrel-restore-")) << e.path();
      if (restored) {
        ran_through = true;
        // The restore leaves its connection open. It is closed here because the live files are
        // overwritten at the end of the round.
        ASSERT_TRUE(pos_db_close(local_db_));
        EXPECT_EQ(dbtest::query_text(main_path(), "SELECT name FROM users ORDER BY id DESC LIMIT 1"), "restored");
        EXPECT_EQ(dbtest::query_text(images, "SELECT picture FROM product_image"), "new");
        EXPECT_EQ(kept_copies().size(), keep ? 2u : 0u);  // the main and the image database
        continue;
      }
      const std::string& error = restored.error().message;
      // The injected error has to come out unchanged: exchange_undo answers an error of its own
      // only when a file cannot be put back.
      EXPECT_TRUE(error.starts_with("injected before ")) << error;
      EXPECT_EQ(dump(main_path()), before_main) << error;
      EXPECT_EQ(dump(images), before_images) << error;
      EXPECT_TRUE(kept_copies().empty()) << error;
      // A failure after the check of the restored database finds the shared connection already
      // closed. This opens it again, and the next attempt then starts from an open connection as
      // the first steps of a normal run may.
      ASSERT_TRUE(pos_db_lock(local_db_)) << error;
      auto guard = local_db_.connection.acquire();
      EXPECT_EQ(dbtest::query_text(guard->connection(), "SELECT name FROM users ORDER BY id DESC LIMIT 1"), "current");
    }
    // Without this the limit of 40 attempts could end the loop before all the steps had been
    // tried, and the test would still pass.
    ASSERT_TRUE(ran_through);
    // The previous files come back for the next round.
    for (const auto& copy : kept_copies()) fs::remove(folder_ / copy);
    // Companions go before the old bytes return: a log left by the restored database does not
    // belong to them, and SQLite could apply it to the wrong file.
    for (const auto& path : {main_path(), images}) remove_sqlite_companions(path);
    dbtest::write_file(main_path(), main_bytes);
    dbtest::write_file(images, image_bytes);
  }
}

}  // namespace
}  // namespace vontrel::localdb
