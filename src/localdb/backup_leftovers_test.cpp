/*
 * Checks the cleaning up after restores and backups whose process ended. The restore tests lay out
 * a live database and a work folder, call backup_leftovers_clean and look at what is then at the
 * live path, in the folder and among the kept copies. The snapshot tests point TMPDIR at a folder
 * of their own, then run the cleaning directly and through two kinds of backup.
 */
#include "localdb/backup_leftovers.hpp"
#include "localdb/test_connection.hpp"
#include "platform/core/owner_mark.hpp"
#include "platform/core/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "localdb/backup_test_support.hpp"
#include "localdb/local_backup.hpp"
#include "localdb/product_images.hpp"
#include "testing/files.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;

using backuptest::ended_process_id;

using vontrel::testing::names_in;

TEST(LeftoverOwner, NamesWithAProcessId) {
  const std::initializer_list<std::string_view> sqlite = {".sqlite"};
  EXPECT_EQ(leftover_owner(".vontrel-download-123-456.sqlite", ".vontrel-download-", sqlite), 123);
  EXPECT_EQ(leftover_owner(".vontrel-restore-77-1", ".vontrel-restore-", {""}), 77);
  // Each name breaks one part of the form: no second number, letters for the id, an extra ending,
  // an empty id, the id 0, an id above the largest pid_t and a missing leading dot.
  for (const char* other :
       {".vontrel-download-123.sqlite", ".vontrel-download-x-456.sqlite", ".vontrel-download-123-456.sqlite.bak",
        ".vontrel-download--456.sqlite", ".vontrel-download-0-456.sqlite", ".vontrel-download-99999999999-1.sqlite",
        "vontrel-download-123-456.sqlite"})
    EXPECT_FALSE(leftover_owner(other, ".vontrel-download-", sqlite)) << other;
  EXPECT_TRUE(platform::process_running(::getpid()));
  EXPECT_FALSE(platform::process_running(ended_process_id()));
}

// The folders a restore cut short by the end of its process left behind,
// in the forms earlier versions left them too (no journal), and what the
// next start makes of each.
class RestoreLeftovers : public dbtest::LocalDbTest {
 protected:
  // The first three hold nothing worth keeping, so a complete database from the work folder may
  // take their place; the last three are left alone.
  enum class Live { missing, zero_bytes, without_tables, previous, other_complete, not_a_database };
  enum class Restored { none, complete, cut_short };
  struct Case {
    std::string name;
    Live live;
    Restored restored;
    bool previous_in_folder;
    // "" when the settling fails and the folder stays.
    std::string users_after;
    std::size_t kept_copies;
  };

  void write_database(const fs::path& path, const std::string& users) {
    auto db = open_test_connection(path.native());
    ASSERT_TRUE(db);
    // The scripts already bring the users admin and cashier, so users_at gives
    // "admin,cashier,current" after "current" is added here.
    ASSERT_TRUE(db->exec(std::string(dbtest::small_schema_sql) + backuptest::pos_tables_sql +
                         "INSERT INTO users (name) VALUES ('" + users + "');"));
  }
  std::string users_at(const fs::path& path) {
    return dbtest::query_text(path, "SELECT group_concat(name) FROM (SELECT name FROM users ORDER BY id)");
  }
  std::vector<fs::path> kept() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().native();
      if (name.starts_with("vontrel-0001-") && name.ends_with(".sqlite")) found.push_back(entry.path());
    }
    return found;
  }
  // Lays out the case in a fresh database folder; the work folder's path.
  RestoreWork lay_out(const Case& c, pid_t owner) {
    // The cases share one database folder; a kept copy from the case before would otherwise be
    // counted again.
    for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove_all(entry.path());
    const RestoreWork work{folder_ / (".vontrel-restore-" + std::to_string(owner) + "-1700000000000000000")};
    fs::create_directories(work.folder);
    switch (c.live) {
      case Live::missing:
        break;
      case Live::zero_bytes:
        dbtest::write_text(main_path(), "");
        break;
      case Live::without_tables: {
        auto db = open_test_connection(main_path().native());
        // Leaves a valid SQLite file with no tables; db closes at the end of this block, before
        // the cleaning looks at the file.
        EXPECT_TRUE(db->exec("CREATE TABLE t (x); DROP TABLE t;"));
        break;
      }
      case Live::previous:
        write_database(main_path(), "current");
        break;
      case Live::other_complete:
        write_database(main_path(), "template");
        break;
      case Live::not_a_database:
        dbtest::write_text(main_path(), std::string(5000, 'x'));
        break;
    }
    if (c.restored == Restored::complete) write_database(work.main(), "restored");
    // These 15 bytes are less than the 100-byte header an SQLite database begins with, so the file
    // cannot pass as complete.
    if (c.restored == Restored::cut_short) dbtest::write_text(work.main(), "SQLite format 3");
    if (c.previous_in_folder) write_database(work.previous(), "current");
    return work;
  }
};

TEST_F(RestoreLeftovers, TheNextStartFinishesOrUndoesWhicheverLeavesACompleteDatabase) {
  const std::string previous = "admin,cashier,current";
  const std::string restored = "admin,cashier,restored";
  // No case has a journal, so the settling goes by the files alone. In the first, the live file is
  // missing and the restored one complete, so it is moved in; the folder's previous database then
  // becomes the one kept copy. In the sixth the restored file is no use, so the previous one
  // itself is moved back and no copy is left to keep.
  const Case cases[] = {
      {"stopped between setting the database aside and moving the restored one in", Live::missing, Restored::complete,
       true, restored, 1},
      {"the same, then a start created an empty database", Live::without_tables, Restored::complete, true, restored, 1},
      {"the same, then a start created an empty file", Live::zero_bytes, Restored::complete, true, restored, 1},
      {"stopped while the backup was taken apart", Live::previous, Restored::cut_short, false, previous, 0},
      {"stopped before the exchange", Live::previous, Restored::complete, false, previous, 0},
      {"restored file cut short, previous set aside", Live::missing, Restored::cut_short, true, previous, 0},
      {"a blank database was put in its place meanwhile", Live::other_complete, Restored::none, true,
       "admin,cashier,template", 1},
      {"a damaged file at the live path is never replaced", Live::not_a_database, Restored::complete, true, "", 1},
      {"nothing whole anywhere", Live::missing, Restored::cut_short, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No owner's mark is written here, and that is what makes the folder count as abandoned.
    const RestoreWork work = lay_out(c, ended_process_id());
    auto settled = backup_leftovers_clean(local_db_);
    // This case also has an empty users_after, yet its settling succeeds, so it must be handled
    // before the branch for failures.
    if (c.live == Live::not_a_database) {
      // Left as it was; the previous database is kept, not lost.
      ASSERT_TRUE(settled) << settled.error().message;
      EXPECT_EQ(dbtest::read_bytes(main_path()).size(), 5000u);
      EXPECT_FALSE(fs::exists(work.folder));
      ASSERT_EQ(kept().size(), 1u);
      EXPECT_EQ(users_at(kept()[0]), previous);
      continue;
    }
    if (c.users_after.empty()) {
      ASSERT_FALSE(settled);
      // With no previous database set aside, the message names the work folder instead of a file
      // in it.
      EXPECT_EQ(settled.error().message,
                "A database restore was interrupted and no complete database could be put back at " +
                    main_path().native() + ". The previous database is in " + work.folder.native() + ".");
      // The failure is found before anything is cleared, so even the cut short file is still
      // there.
      EXPECT_TRUE(fs::exists(work.main()));
      continue;
    }
    ASSERT_TRUE(settled) << settled.error().message;
    EXPECT_EQ(users_at(main_path()), c.users_after);
    EXPECT_FALSE(fs::exists(work.folder));
    const auto copies = kept();
    ASSERT_EQ(copies.size(), c.kept_copies);
    if (!copies.empty()) {
      EXPECT_EQ(users_at(copies[0]), previous);
    }
  }
}

TEST_F(RestoreLeftovers, AFolderOfARunningProcessIsLeftAlone) {
  const Case c{"", Live::missing, Restored::complete, true, "", 0};
  const RestoreWork work = lay_out(c, ::getpid());
  // The held mark, not the running process id, is what keeps the folder; the variable holds it
  // until the test ends.
  auto mark = platform::owner_mark_create(work.owner());
  ASSERT_TRUE(mark) << mark.error().message;
  ASSERT_TRUE(backup_leftovers_clean(local_db_));
  EXPECT_FALSE(fs::exists(main_path()));
  EXPECT_TRUE(fs::exists(work.main()));
  EXPECT_TRUE(fs::exists(work.previous()));
}

// The snapshots backups write into the temporary folder, named with their
// process id: those of ended processes go at start-up and before each
// backup; others, and other files, stay.
class SnapshotLeftovers : public dbtest::LocalDbTest {
 protected:
  void SetUp() override {
    dbtest::LocalDbTest::SetUp();
    fs::create_directories(temporary_);
    const char* previous = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may make the pointer from getenv invalid.
    if (previous) previous_tmpdir_ = previous;
    ::setenv("TMPDIR", temporary_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again, since an empty TMPDIR is not the same
    // as none.
    if (previous_tmpdir_) {
      ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    dbtest::LocalDbTest::TearDown();
  }
  // Writes eight files and returns the four that must stay, in name order: one whose second part
  // is no number, one with an extra number before the ending, one of this running process and one
  // without the prefix.
  std::vector<std::string> lay_out() {
    for (const auto& entry : fs::directory_iterator(temporary_)) fs::remove_all(entry.path());
    const std::string ended = std::to_string(ended_process_id());
    const std::string self = std::to_string(::getpid());
    for (const std::string& name : std::vector<std::string>{
             ".vontrel-download-" + ended + "-12.sqlite", ".vontrel-download-" + ended + "-12-images.sqlite",
             ".vontrel-download-" + ended + "-12.sqlite-wal", ".vontrel-local-backup-" + ended + "-9.sqlite-journal",
             ".vontrel-local-backup-" + self + "-9.sqlite", ".vontrel-download-" + ended + "-x.sqlite",
             ".vontrel-export-" + ended + "-1-2.sqlite", "shop.sqlite"})
      dbtest::write_text(temporary_ / name, "snapshot");
    return {".vontrel-download-" + ended + "-x.sqlite", ".vontrel-export-" + ended + "-1-2.sqlite",
            ".vontrel-local-backup-" + self + "-9.sqlite", "shop.sqlite"};
  }
  fs::path temporary_ = folder_ / "tmp";
  std::optional<std::string> previous_tmpdir_;
};

TEST_F(SnapshotLeftovers, SnapshotsOfEndedBackupsAreRemoved) {
  create_main(backuptest::pos_tables_sql);
  const fs::path target = folder_ / "backups";
  fs::create_directories(target);
  auto downloads = [target]() -> Result<fs::path> { return target; };
  const std::pair<const char*, std::function<Result<void>()>> moments[] = {
      {"start-up", [&] { return backup_leftovers_clean(local_db_); }},
      {"backup to folders",
       [&] {
         return local_backup_to_folders(local_db_, {{target.native()}, "Shop", "C1", false}, downloads);
       }},
      {"full backup",
       [&]() -> Result<void> {
         auto done = full_backup_to_downloads(local_db_, "full", downloads);
         if (!done) return std::unexpected(done.error());
         return {};
       }},
  };
  for (const auto& [moment, run] : moments) {
    // Each run removes files, so every moment starts from a fresh layout.
    const auto staying = lay_out();
    auto done = run();
    ASSERT_TRUE(done) << moment << ": " << done.error().message;
    // The whole folder is compared, so a snapshot the backup itself left behind would fail too.
    EXPECT_EQ(names_in(temporary_), staying) << moment;
  }
}

}  // namespace
}  // namespace vontrel::localdb
