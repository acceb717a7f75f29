/*
 * Makes real backups of small databases and reads the folders and archives back, so names,
 * contents and leftovers are judged from the disk. The plain tests cover the pure name functions;
 * the fixture tests drive manual, automatic and full backups and the saved copy through the same
 * functions the commands use. Some tests call automatic_backup_run directly with the key "k" and a
 * database of their own, which passes over the snapshot step. Refusals are checked twice over: by
 * the exact message and by the folder still holding what it held before.
 */
#include "localdb/local_backup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "localdb/auto_backup.hpp"
#include "localdb/backup_archive.hpp"
#include "localdb/backup_io.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/test_connection.hpp"
#include "platform/core/file_system_play.hpp"
#include "platform/core/temp_files.hpp"
#include "shared/sha256.hpp"
#include "testing/files.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using backuptest::python_entries;
using backuptest::unzip_test_passes;

using vontrel::testing::names_in;

// Destinations are kept apart, Downloads in one folder and the backup target in another, so a test
// can tell which one a backup wrote to.
class LocalBackupTest : public dbtest::LocalDbTest {
 protected:
  // The two folders have to exist before a backup runs, because local_backup_to_folders refuses a
  // target that is not a directory.
  void SetUp() override {
    dbtest::LocalDbTest::SetUp();
    fs::create_directories(downloads_);
    fs::create_directories(target_);
  }
  // The resolver carries its own copy of the path, so it does not depend on the fixture object.
  DownloadFolderResolver downloads() const {
    return [folder = downloads_]() -> Result<fs::path> { return folder; };
  }
  // A database the automatic backup accepts: core tables and the marker.
  void create_complete_main() { create_main(backuptest::pos_tables_sql); }
  // Company and counter are given raw on purpose: a manual archive's name uses their cleaned
  // forms, while the key of the automatic backups is built from them as they stand.
  BackupFoldersInput input(bool automatic, std::vector<std::string> folders) const {
    return BackupFoldersInput{std::move(folders), "Kedai Ali & Sons, Sdn. Bhd.", "[C1]", automatic};
  }
  fs::path downloads_ = folder_ / "Downloads";
  fs::path target_ = folder_ / "backups";
};

// Dropping "&" keeps the space on either side of it, which is why the cleaned name has two spaces
// between "Ali" and "Sons".
TEST(BackupNames, CleanedCompanyAndCounter) {
  EXPECT_EQ(backup_clean_company_name("Kedai Ali & Sons, Sdn. Bhd."), "Kedai Ali  Sons Sdn Bhd");
  // Two characters of three bytes each: neither is a single byte nor a no-break space, so each is
  // skipped whole and nothing is left.
  EXPECT_EQ(backup_clean_company_name("\xe5\xba\x97\xe9\x93\xba"), "");
  // The bytes C2 A0 are a no-break space, which turns into a plain space; those at the ends are
  // then trimmed. The literal is split before "Ali" because "A" is a hex digit and would be read
  // as part of the escape.
  EXPECT_EQ(backup_clean_company_name("\xc2\xa0Kedai\xc2\xa0"
                                      "Ali\xc2\xa0"),
            "Kedai Ali");
  // Blanks go first, then the brackets, then each forbidden character becomes "_": "../../etc/C1"
  // has three slashes and so gets three underscores. Dots stay, as the id is only a middle part of
  // one file name.
  const std::pair<std::string, std::string> counters[] = {
      {" [[C2]] ", "C2"}, {"[C1]", "C1"}, {"../../etc/C1", ".._.._etc_C1"}, {"a\\b:c", "a_b_c"}, {"..", ".."},
  };
  for (const auto& [raw, cleaned] : counters) EXPECT_EQ(backup_clean_counter_id(raw), cleaned) << raw;
  EXPECT_EQ(manual_backup_name("Kedai Ali  Sons Sdn Bhd", "C1", "2026-12-14", 1),
            "Vontrel_Backup_Kedai Ali  Sons Sdn Bhd - C1 2026-12-14 - 0001.zip");
  // The number is padded to at least four digits, not cut to four, so 10000 keeps all five. An
  // empty company leaves its place in the name empty.
  EXPECT_EQ(manual_backup_name("", "C1", "2026-12-14", 10000), "Vontrel_Backup_ - C1 2026-12-14 - 10000.zip");
}

// Downloads is asked for only when no entry with text is left. The kept entry need not exist:
// existence is checked later, by local_backup_to_folders.
TEST_F(LocalBackupTest, TargetFoldersDropBlanksAndFallBackToDownloads) {
  auto kept = backup_target_folders({"", "  ", "D:\\Backup"}, downloads());
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::vector<fs::path>{"D:\\Backup"});
  auto fallback = backup_target_folders({"", " \t"}, downloads());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, std::vector<fs::path>{downloads_});
  // With no folders given, the resolver's own error comes back unchanged.
  auto unresolved = backup_target_folders({}, [] { return Result<fs::path>(fail("no Downloads")); });
  EXPECT_EQ(unresolved.error().message, "no Downloads");
}

TEST_F(LocalBackupTest, ManualBackupsAreNumberedAndReadable) {
  create_main();
  ASSERT_TRUE(local_backup_to_folders(local_db_, input(false, {target_.native()}), downloads()));
  // The second run finds 0001 taken, cannot create it anew and so goes on to 0002; the first
  // archive is not overwritten.
  ASSERT_TRUE(local_backup_to_folders(local_db_, input(false, {target_.native()}), downloads()));
  const std::string base = "Vontrel_Backup_Kedai Ali  Sons Sdn Bhd - C1 " + local_date_text("%Y-%m-%d") + " - ";
  EXPECT_EQ(names_in(target_), (std::vector<std::string>{base + "0001.zip", base + "0002.zip"}));
  for (const auto& name : names_in(target_)) {
    EXPECT_TRUE(unzip_test_passes(target_ / name)) << name;
    // Without images kept apart, the archive has a single database entry.
    EXPECT_EQ(python_entries(target_ / name), "vontrel-0001.sqlite 8\nok\n");
  }
  // The snapshot files are gone from the temporary folder.
  for (const auto& entry : fs::directory_iterator(platform::temp_folder()))
    EXPECT_FALSE(entry.path().filename().native().starts_with(".vontrel-local-backup-" + std::to_string(getpid())));
}

TEST_F(LocalBackupTest, ImagesKeptApartAreIncluded) {
  // With this preference set to 1, the backup takes a second snapshot for the images, which shows
  // below as a second entry in the same archive.
  create_main("INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_separateProductImages', '1');");
  ASSERT_TRUE(local_backup_to_folders(local_db_, input(false, {target_.native()}), downloads()));
  const auto names = names_in(target_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(python_entries(target_ / names[0]), "vontrel-0001.sqlite 8\nvontrel-0001-images.sqlite 8\nok\n");
}

TEST_F(LocalBackupTest, CounterIdCannotLeaveTheTargetFolder) {
  create_main();
  auto req = input(false, {target_.native()});
  req.counter_id = "../../escape/..";
  ASSERT_TRUE(local_backup_to_folders(local_db_, req, downloads()));
  const auto names = names_in(target_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find(".._.._escape_.."), std::string::npos) << names[0];
  // The whole test folder is searched, so an archive that landed beside the target rather than in
  // it would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    if (entry.path().filename().native().starts_with("Vontrel_Backup_")) {
      EXPECT_EQ(entry.path().parent_path(), target_);
    }
  }
  // The walk above does not reach outside the test folder, so the place beside it is looked at
  // separately.
  EXPECT_FALSE(fs::exists(folder_.path().parent_path() / "escape"));
}

TEST_F(LocalBackupTest, NothingIsWrittenWhenAFolderIsMissingOrATransactionIsOpen) {
  create_main();
  const fs::path missing = folder_ / "missing";
  // The good folder comes first and the missing one second: since all targets are checked before
  // the first snapshot, the good one must stay empty too.
  auto refused = local_backup_to_folders(local_db_, input(false, {target_.native(), missing.native()}), downloads());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Backup folder not found: " + missing.native());
  EXPECT_TRUE(names_in(target_).empty());

  ASSERT_TRUE(pos_db_lock(local_db_));
  {
    // The guard is given up at the end of this block while the transaction stays open on the
    // shared connection. The backup has to take that connection itself, and should then be refused
    // for the transaction, not wait for the guard.
    auto guard = local_db_.connection.acquire();
    ASSERT_TRUE(guard->connection().exec("BEGIN"));
  }
  auto busy = local_backup_to_folders(local_db_, input(false, {target_.native()}), downloads());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "Database transaction is still in progress. Please retry backup.");
  // The full backup takes its snapshots the same way, before it creates its temporary archive, so
  // it gives the same message and leaves Downloads empty.
  auto full = full_backup_to_downloads(local_db_, "", downloads());
  EXPECT_EQ(full.error().message, "Database transaction is still in progress. Please retry backup.");
  EXPECT_TRUE(names_in(target_).empty());
  EXPECT_TRUE(names_in(downloads_).empty());
  // Ends the transaction begun above, so that it is not still open when the test is torn down.
  auto guard = local_db_.connection.acquire();
  ASSERT_TRUE(guard->connection().exec("ROLLBACK"));
}

// A valid name has exactly twenty digits, a dash, at least one more digit and ".zip". The largest
// 64-bit number, 18446744073709551615, is read; one more is no sequence at all, where wrapping
// round would make it 0.
TEST(AutomaticBackupNames, SequenceNumbers) {
  EXPECT_EQ(automatic_backup_sequence("auto-00000000000000000005-77.zip"), 5u);
  EXPECT_EQ(automatic_backup_sequence("auto-18446744073709551615-1.zip"), 18446744073709551615u);
  for (const char* other :
       {"auto-123-4.zip", "auto-00000000000000000005-77.zip.partial", "auto-18446744073709551616-1.zip",
        "auto-00000000000000000005-.zip", "auto-0000000000000000000x-1.zip"})
    EXPECT_FALSE(automatic_backup_sequence(other)) << other;
}

TEST_F(LocalBackupTest, AutomaticBackupKeepsTheNewArchiveAndThreeOlderOnes) {
  create_complete_main();
  const std::string key = pos_db_path(local_db_).native() + "|Kedai Ali & Sons, Sdn. Bhd.|[C1]";
  // The folder's name is the hash of database path, company and counter joined by "|", so the test
  // has to build the very key that local_backup_to_folders builds.
  const fs::path key_folder = target_ / "Vontrel Automatic Backup" / shared::sha256_hex(key);
  fs::create_directories(key_folder);
  for (int n = 1; n <= 5; ++n)
    dbtest::write_text(key_folder / ("auto-0000000000000000000" + std::to_string(n) + "-42.zip"), "old");
  // Files that are not archives are neither counted nor deleted.
  dbtest::write_text(key_folder / "auto-123-4.zip", "x");
  dbtest::write_text(key_folder / "auto-00000000000000000009-1.zip.partial", "x");
  // A folder with a valid archive name. If it were counted, the three older ones kept would be 4,
  // 5 and 8, and archive 3 would be missing from the list below.
  fs::create_directory(key_folder / "auto-00000000000000000008-1.zip");

  ASSERT_TRUE(local_backup_to_folders(local_db_, input(true, {target_.native()}), downloads()));
  auto names = names_in(key_folder);
  const std::string own_suffix = "-" + std::to_string(getpid()) + ".zip";
  std::vector<std::string> older;
  std::string newest;
  // Only the chosen side of the conditional is evaluated, so the new archive, known by this
  // process's id at its end, adds no empty entry to the older ones.
  for (const auto& name : names) (name.ends_with(own_suffix) ? newest : older.emplace_back()) = name;
  EXPECT_EQ(older, (std::vector<std::string>{"auto-00000000000000000003-42.zip", "auto-00000000000000000004-42.zip",
                                             "auto-00000000000000000005-42.zip", "auto-00000000000000000008-1.zip",
                                             "auto-00000000000000000009-1.zip.partial", "auto-123-4.zip"}));
  ASSERT_TRUE(automatic_backup_sequence(newest)) << newest;
  // Only the order is checked, not the number itself: the new archive has to come after 5, the
  // highest real archive.
  EXPECT_GT(*automatic_backup_sequence(newest), 5u);
  EXPECT_TRUE(unzip_test_passes(key_folder / newest));
  EXPECT_EQ(python_entries(key_folder / newest), "vontrel-0001.sqlite 8\nok\n");

  // Another counter writes into another key folder and leaves this one alone.
  auto other = input(true, {target_.native()});
  // The counter is part of the key, so a new id means a second key folder, with its own count of
  // archives.
  other.counter_id = "[C2]";
  ASSERT_TRUE(local_backup_to_folders(local_db_, other, downloads()));
  EXPECT_EQ(names_in(key_folder), names);
  EXPECT_EQ(names_in(target_ / "Vontrel Automatic Backup").size(), 2u);
}

TEST_F(LocalBackupTest, AutomaticRunsNumberAboveEachOtherAndKeepFour) {
  create_complete_main();
  // Six runs make six archives, of which the newest and three older ones stay.
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(local_backup_to_folders(local_db_, input(true, {target_.native()}), downloads()));
  const fs::path automatic = target_ / "Vontrel Automatic Backup";
  // Taking the first entry is enough, as all runs share one key and so one folder.
  const fs::path key_folder = fs::directory_iterator(automatic)->path();
  auto names = names_in(key_folder);
  EXPECT_EQ(names.size(), 4u);
  for (const auto& name : names) EXPECT_TRUE(automatic_backup_sequence(name)) << name;

  // Two runs at once: the second waits and numbers above the first.
  std::vector<Result<fs::path>> results(2, fail("not run"));
  {
    // Each thread writes its own element, and both are joined at the end of the block, before the
    // results are read.
    std::jthread a(
        [&] { results[0] = automatic_backup_run(local_db_, pos_db_path(local_db_), std::nullopt, target_, "k"); });
    std::jthread b(
        [&] { results[1] = automatic_backup_run(local_db_, pos_db_path(local_db_), std::nullopt, target_, "k"); });
  }
  ASSERT_TRUE(results[0]);
  ASSERT_TRUE(results[1]);
  // Sequence numbers are compared because both runs belong to one process and its id in the names
  // cannot tell them apart.
  EXPECT_NE(automatic_backup_sequence(results[0]->filename().native()),
            automatic_backup_sequence(results[1]->filename().native()));
}

TEST_F(LocalBackupTest, AutomaticBackupRefusals) {
  create_complete_main();
  const fs::path main_snapshot = pos_db_path(local_db_);
  // The automatic folder as a file, then as a link to a folder.
  dbtest::write_text(target_ / "Vontrel Automatic Backup", "file");
  EXPECT_EQ(automatic_backup_run(local_db_, main_snapshot, std::nullopt, target_, "k").error().message,
            "Automatic backup folder must be a regular directory");
  fs::remove(target_ / "Vontrel Automatic Backup");
  fs::create_directory(folder_ / "elsewhere");
  // The link leads to a real folder and is refused all the same, so archives cannot be sent
  // elsewhere through it.
  fs::create_directory_symlink(folder_ / "elsewhere", target_ / "Vontrel Automatic Backup");
  EXPECT_EQ(automatic_backup_run(local_db_, main_snapshot, std::nullopt, target_, "k").error().message,
            "Automatic backup folder must be a regular directory");
  // Removes the link itself, not the folder it leads to.
  fs::remove(target_ / "Vontrel Automatic Backup");

  const fs::path key_folder = target_ / "Vontrel Automatic Backup" / shared::sha256_hex("k");
  fs::create_directories(key_folder);
  // The highest possible number is taken, so there is no next one; the run has to fail rather than
  // start again from a low number, which would sort as the oldest.
  dbtest::write_text(key_folder / "auto-18446744073709551615-1.zip", "x");
  EXPECT_EQ(automatic_backup_run(local_db_, main_snapshot, std::nullopt, target_, "k").error().message,
            "Automatic backup sequence exhausted");
}

// A database without the core tables or this program's marker never gets
// into the rolling set, where it would push the good archives out: the
// state an interrupted restore used to leave (an empty database at the live
// path) is the first case.
TEST_F(LocalBackupTest, AutomaticBackupOfAnIncompleteDatabaseKeepsTheEarlierArchives) {
  const fs::path snapshot = folder_ / "snapshot.sqlite";
  const fs::path key_folder = target_ / "Vontrel Automatic Backup" / shared::sha256_hex("k");
  fs::create_directories(key_folder);
  std::vector<std::string> archives;
  for (int n = 1; n <= 3; ++n) {
    archives.push_back("auto-0000000000000000000" + std::to_string(n) + "-42.zip");
    dbtest::write_text(key_folder / archives.back(), "good");
  }
  // Each case gets one check further than the one before: no tables, one core table missing, all
  // tables but no marker, and a marker of another project. The reason is compared as part of the
  // whole message.
  const std::pair<std::string, std::string> cases[] = {
      {"CREATE TABLE t (x); DROP TABLE t;", "the table users is missing"},
      {std::string(dbtest::small_schema_sql) + "CREATE TABLE users (id INTEGER);", "the table sl_cs is missing"},
      {std::string(dbtest::small_schema_sql) + backuptest::pos_tables_sql +
           "DELETE FROM setting_preference WHERE CODE = 'g_databaseProject';",
       "it carries no project marker"},
      {std::string(dbtest::small_schema_sql) + backuptest::pos_tables_sql +
           "UPDATE setting_preference SET VALUE = 'OTHER' WHERE CODE = 'g_databaseProject';",
       "it belongs to OTHER"},
  };
  for (const auto& [sql, reason] : cases) {
    // Each case starts from a new file; otherwise its CREATE statements would meet the tables of
    // the case before.
    fs::remove(snapshot);
    {
      auto db = open_test_connection(snapshot.native());
      ASSERT_TRUE(db->exec(sql));
    }
    auto refused = automatic_backup_run(local_db_, snapshot, std::nullopt, target_, "k");
    ASSERT_FALSE(refused) << reason;
    EXPECT_EQ(refused.error().message, "Automatic backup refused: the database is not a complete Vontrel database (" +
                                           reason + "). The earlier automatic backups are kept.");
    // The names are compared, not just their count, so one archive added and one pruned would also
    // show.
    EXPECT_EQ(names_in(key_folder), archives) << reason;
  }

  // The same through the command's body, for an empty database at the live
  // path.
  {
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db->exec("CREATE TABLE t (x); DROP TABLE t;"));
  }
  const std::string key = pos_db_path(local_db_).native() + "|Kedai Ali & Sons, Sdn. Bhd.|[C1]";
  const fs::path live_key_folder = target_ / "Vontrel Automatic Backup" / shared::sha256_hex(key);
  fs::create_directories(live_key_folder);
  for (const auto& name : archives) dbtest::write_text(live_key_folder / name, "good");
  // Four runs are what it would take to lose everything: if each added an archive, the newest and
  // three older ones would all be new and the three good ones gone.
  for (int run = 0; run < 4; ++run)
    EXPECT_FALSE(local_backup_to_folders(local_db_, input(true, {target_.native()}), downloads()));
  EXPECT_EQ(names_in(live_key_folder), archives);
}

// Also where the file system has no no-replace rename and no hard links
// (FAT, exFAT through FUSE), as a USB disk's Downloads folder may be.
TEST_F(LocalBackupTest, FullBackupToDownloadsNeverReplacesAnEarlierArchive) {
  create_main();
  struct Unplay {
    // Runs also when an ASSERT leaves the test early, so the played file system does not carry
    // over into later tests.
    ~Unplay() { platform::play_file_system_lacks({}); }
  } unplay;
  const struct {
    const char* name;
    platform::FileSystemLacks lacks;
  } cases[] = {{"on a file system with every call", {}},
               {"without a no-replace rename or links", {.no_replace_rename = true, .hard_links = true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty Downloads folder, which the count of two archives below
    // relies on.
    fs::remove_all(downloads_);
    fs::create_directories(downloads_);
    platform::play_file_system_lacks(c.lacks);
    auto first = full_backup_to_downloads(local_db_, "", downloads());
    // Blank and empty names both mean the default name, which changes once a second. Within the
    // same second the second archive gets "-2" before ".zip"; otherwise its time already differs.
    auto second = full_backup_to_downloads(local_db_, "  ", downloads());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().native().starts_with("vontrel-db-before-restore-"));
    for (const auto& path : {*first, *second}) {
      EXPECT_TRUE(unzip_test_passes(path)) << path;
      EXPECT_EQ(python_entries(path), "vontrel-0001.sqlite 8\nok\n");
    }
    EXPECT_EQ(names_in(downloads_).size(), 2u);  // no temporary file left

    // A name the user gave takes the other path, a plain rename that may replace. The blank
    // becomes "_" and ".zip" is added.
    auto named = full_backup_to_downloads(local_db_, "My Backup", downloads());
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, downloads_ / "My_Backup.zip");
  }
  // Downloads is looked up before any snapshot is taken, so its error comes back at once.
  auto downloads_missing = full_backup_to_downloads(local_db_, "x",
                                                    [] { return Result<fs::path>(fail("no Downloads")); });
  EXPECT_EQ(downloads_missing.error().message, "no Downloads");
}

TEST_F(LocalBackupTest, SaveBeforeRestoreWritesTheDataUnchanged) {
  // Only the start looks like a zip archive: the data is saved as it is, without being checked as
  // an archive.
  const std::vector<std::uint8_t> data{'P', 'K', 3, 4, 9, 9};
  auto saved = backup_save_before_restore(data, std::nullopt, downloads());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->filename().native().starts_with("vontrel-db-before-restore-"));
  EXPECT_EQ(dbtest::read_bytes(*saved), data);
  auto again = backup_save_before_restore(std::vector<std::uint8_t>{1}, "shop", downloads());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, downloads_ / "shop.zip");
  // Empty data is refused before the folder is even looked up.
  EXPECT_EQ(backup_save_before_restore({}, "x", downloads()).error().message, "No backup data to save");
}

}  // namespace
}  // namespace vontrel::localdb
