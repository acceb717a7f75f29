// The shop's folder on a disk that fills up or turns read-only: a small
// file system of the test's own, mounted in a mount namespace of its own
// (the machine's mounts never change).
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "localdb/backup_io.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/templates.hpp"
#include "platform/core/process.hpp"
#include "platform/core/files.hpp"
#include "localdb/test_support.hpp"
#include "testing/private_network.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr int disk_shop_bills = 3000;

std::string system_text() { return std::strerror(errno); }

class ShopOnASmallDisk : public LocalDbTest {
 protected:
  void SetUp() override {
    const std::string unshared = testing::enter_namespaces(CLONE_NEWNS);
    ASSERT_EQ(unshared, "");
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << system_text();
    ASSERT_EQ(::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=24m,mode=0700"), 0) << system_text();
    mounted_ = true;
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), disk_shop_bills);
  }
  void TearDown() override {
    (void)pos_db_close(local_db_);
    for (auto& run : runs_) (void)pos_db_close(*run);
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  Result<DatabaseFile> init(LocalDb& run) {
    return pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
  }
  LocalDb& new_run() {
    runs_.push_back(std::make_unique<LocalDb>(folder_.path()));
    start_with_database_at(*runs_.back(), main_path());
    return *runs_.back();
  }
  // Leaves `free` bytes of the disk unused.
  void fill_leaving(std::uintmax_t free) {
    const auto space = fs::space(folder_.path());
    ASSERT_GT(space.available, free);
    std::vector<std::uint8_t> filler(space.available - free, 0x55);
    write_file(filler_path(), filler);
    ASSERT_LE(fs::space(folder_.path()).available, free + 64 * 1024);
  }
  fs::path filler_path() const { return folder_ / "filler.bin"; }
  // Takes every free block of the disk, a page at a time, until the disk
  // refuses one.
  void fill_up() {
    const fs::path more = folder_ / "filler-rest.bin";
    auto file = platform::create_or_truncate(more);
    ASSERT_TRUE(file) << file.error().message;
    const std::vector<std::uint8_t> page(4096, 0x55);
    while (platform::write_all(file->get(), page)) {
    }
    (void)platform::sync_file(file->get());
    ASSERT_LT(fs::space(folder_.path()).available, 4096u);
  }
  void free_disk() {
    fs::remove(filler_path());
    fs::remove(folder_ / "filler-rest.bin");
  }
  void remount(unsigned long flags) {
    ASSERT_EQ(::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | flags, nullptr), 0) << system_text();
  }
  std::string save(LocalDb& run, const std::string& docno, int text_bytes = 40) {
    auto saved = pos_db_execute(run,
                                "BEGIN; INSERT INTO sl_cs (docno, docdate, description) VALUES ('" + docno +
                                    "', '2025-12-15', hex(randomblob(" + std::to_string(text_bytes) + "))); COMMIT",
                                {});
    return saved ? "saved" : saved.error().message;
  }
  std::vector<std::string> leftovers() const {
    auto names = names_starting(folder_.path(), "vontrel-0001-");
    for (auto& name : names_starting(folder_.path(), ".vontrel-")) names.push_back(name);
    return names;
  }

  bool mounted_ = false;
  std::vector<std::unique_ptr<LocalDb>> runs_;
};

// After a crash in WAL mode on a nearly full disk, the shop's own log opens
// as SQLite opens it, without a copy, and the till goes on saving.
TEST_F(ShopOnASmallDisk, TheShopsOwnLogOpensOnANearlyFullDisk) {
  {
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA journal_mode=WAL");
  }
  LocalDb& first = new_run();
  ASSERT_TRUE(init(first));
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(save(first, fmt::format("C{:05}", i)), "saved");
  run_ends_without_checkpoint(first);
  fill_leaving(512 * 1024);

  LocalDb& after = new_run();
  auto opened = init(after);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
  EXPECT_EQ(save(after, "C00051"), "saved");
  ASSERT_TRUE(pos_db_close(after));
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(disk_shop_bills + 51));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A full disk when the log starts a new generation, and when a checkpoint
// fails part way through the file, then a crash: the record still tells
// the shop's own log, which opens on the full disk without a copy, and
// every bill is there.
TEST_F(ShopOnASmallDisk, TheShopsOwnLogStaysKnownAfterAFullDiskAtAResetOrACheckpoint) {
  {
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA journal_mode=WAL");
  }
  struct Case {
    const char* name;
    // Saves through the run until the disk was full at the moment; answers
    // the number of bills saved.
    std::function<int(LocalDb&)> arrange;
  };
  const Case cases[] = {
      {"at a log reset",
       [this](LocalDb& run) {
         int saved = 0;
         for (; saved < 60; ++saved) EXPECT_EQ(save(run, fmt::format("R{:05}", saved)), "saved");
         EXPECT_TRUE(pos_db_execute(run, "PRAGMA wal_checkpoint(PASSIVE)", {}));
         fill_up();
         // The commit starts the log over in the space it already has.
         EXPECT_EQ(save(run, fmt::format("R{:05}", saved++)), "saved");
         return saved;
       }},
      {"at a checkpoint",
       [this](LocalDb& run) {
         fill_leaving(4608 * 1024);
         const auto before = fs::last_write_time(main_path());
         int saved = 0;
         // Rows of a page each: the log takes the disk's room, and the
         // checkpoint at a thousand pages cannot grow the file.
         while (saved < 3000 && fs::last_write_time(main_path()) == before) {
           if (save(run, fmt::format("P{:05}", saved), 1700) != "saved") break;
           ++saved;
         }
         EXPECT_NE(fs::last_write_time(main_path()), before);
         return saved;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDb& run = new_run();
    ASSERT_TRUE(init(run));
    const int saved = c.arrange(run);
    run_ends_without_checkpoint(run);
    LocalDb& after = new_run();
    auto opened = init(after);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
    EXPECT_FALSE(opened->companions.kept);
    EXPECT_FALSE(opened->record_trouble) << *opened->record_trouble;
    ASSERT_TRUE(pos_db_close(after));
    free_disk();
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE docno GLOB '[RP][0-9]*'"),
              std::to_string(saved));
    EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    ASSERT_TRUE(pos_db_execute(after, "DELETE FROM sl_cs WHERE docno GLOB '[RP][0-9]*'", {}));
    ASSERT_TRUE(pos_db_close(after));
  }
}

// A full disk at the first save of a run, then a crash: what lies beside
// the file carries nothing SQLite would read (a log's header and a torn
// first frame, a journal whose pages were never counted or whose header a
// commit zeroed). The next start, with less room than copies need, is not
// refused, keeps no
// copy, removes the leftover and keeps every bill; the till saves once room
// is back.
TEST_F(ShopOnASmallDisk, ACompanionWithNothingInItNeitherCopiesNorRefusesOnANearlyFullDisk) {
  struct Case {
    const char* name;
    bool wal;
    const char* suffix;
    // The leftover's bytes, made by SQLite on a copy of the shop's file.
    std::function<std::vector<std::uint8_t>(const fs::path& scratch)> leftover;
  };
  auto first_save_of = [](const fs::path& scratch, std::size_t kept_bytes) {
    {
      auto db = open_test_connection(scratch.native());
      EXPECT_TRUE(db);
      if (!db) return std::vector<std::uint8_t>{};
      run_sql(*db, "PRAGMA wal_autocheckpoint=0; INSERT INTO sl_cs (docno) VALUES ('LOST')");
      EXPECT_EQ(sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    }
    auto bytes = read_bytes(companion_path(scratch, "-wal"));
    EXPECT_GT(bytes.size(), kept_bytes);
    bytes.resize(std::min(bytes.size(), kept_bytes));
    return bytes;
  };
  const Case cases[] = {
      {"a log's header and a torn first frame", true, "-wal",
       [&](const fs::path& scratch) { return first_save_of(scratch, 4096); }},
      {"a log's header alone", true, "-wal", [&](const fs::path& scratch) { return first_save_of(scratch, 32); }},
      {"a journal whose pages were never counted", false, "-journal",
       [](const fs::path& scratch) {
         auto db = open_test_connection(scratch.native());
         EXPECT_TRUE(db);
         if (!db) return std::vector<std::uint8_t>{};
         run_sql(*db, "BEGIN; INSERT INTO sl_cs (docno) VALUES ('LOST')");
         auto bytes = read_bytes(companion_path(scratch, "-journal"));
         run_sql(*db, "ROLLBACK");
         EXPECT_GT(bytes.size(), 4096u);
         // The page count SQLite writes only once the pages are synced.
         EXPECT_EQ(bytes.size() > 12 ? bytes[8] | bytes[9] | bytes[10] | bytes[11] : 1, 0);
         return bytes;
       }},
      {"a journal a commit zeroed", false, "-journal",
       [](const fs::path& scratch) {
         auto db = open_test_connection(scratch.native());
         EXPECT_TRUE(db);
         if (!db) return std::vector<std::uint8_t>{};
         run_sql(*db, "PRAGMA journal_mode=PERSIST; INSERT INTO sl_cs (docno) VALUES ('LOST')");
         auto bytes = read_bytes(companion_path(scratch, "-journal"));
         EXPECT_GT(bytes.size(), 4096u);
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = open_test_connection(main_path().native());
      ASSERT_TRUE(db);
      run_sql(*db, c.wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    }
    LocalDb& clean = new_run();
    ASSERT_TRUE(init(clean));
    ASSERT_TRUE(pos_db_close(clean));
    const fs::path scratch = folder_ / "scratch.sqlite";
    fs::copy_file(main_path(), scratch);
    const auto leftover = c.leftover(scratch);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(companion_path(scratch, suffix));
    write_file(companion_path(main_path(), c.suffix), leftover);
    // Less room than the copies of the file would need.
    fill_leaving(256 * 1024);

    LocalDb& after = new_run();
    auto opened = init(after);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::none);
    EXPECT_FALSE(opened->companions.kept);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(companion_path(main_path(), c.suffix)) &&
                 read_bytes(companion_path(main_path(), c.suffix)) == leftover);
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(disk_shop_bills));
    free_disk();
    EXPECT_EQ(save(after, fmt::format("F{:05}", disk_shop_bills)), "saved");
    ASSERT_TRUE(pos_db_close(after));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE docno = 'LOST'"), "0");
    ASSERT_TRUE(pos_db_execute(after, "DELETE FROM sl_cs WHERE docno GLOB 'F[0-9]*'", {}));
    ASSERT_TRUE(pos_db_close(after));
  }
}

// A stranger's hot journal on a nearly full disk. One that proves nothing
// (no mark, pages of the file's size) carries pages SQLite rolls back, so
// the start is refused with the room its copies need; one whose own header
// proves it another file's (pages of another size) is set aside by a
// rename, which needs no room.
TEST_F(ShopOnASmallDisk, AHotJournalWithoutRoomForItsCopiesIsStillRefused) {
  const auto unproven = other_database_companion(folder_ / "other.sqlite", false);
  for (const char* suffix : {"", "-journal"}) fs::remove(companion_path(folder_ / "other.sqlite", suffix));
  const auto foreign = small_pages_journal(folder_ / "small-pages.sqlite");
  for (const char* suffix : {"", "-journal"}) fs::remove(companion_path(folder_ / "small-pages.sqlite", suffix));
  write_file(companion_path(main_path(), "-journal"), unproven);
  fill_leaving(256 * 1024);
  auto refused = init(local_db_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("MB free in " + folder_.path().native()), std::string::npos)
      << refused.error().message;
  EXPECT_EQ(read_bytes(companion_path(main_path(), "-journal")), unproven);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  write_file(companion_path(main_path(), "-journal"), foreign);
  auto opened = init(local_db_);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::set_aside);
  ASSERT_TRUE(opened->companions.renamed_aside && opened->companions.kept);
  EXPECT_EQ(read_bytes(*opened->companions.kept), foreign);
  EXPECT_FALSE(fs::exists(companion_path(main_path(), "-journal")));
}

// Ten kills in a row of the till in a transaction too big for the page
// cache (an import's, a renumbering's: its pages spill into the file before
// any commit, and its journal holds no copy of the file's first page), on a
// disk with room for two copies of the file and its journal: each journal
// carries the shop's mark and is rolled back in place. Every start opens,
// no copy is made, every confirmed bill stays.
TEST_F(ShopOnASmallDisk, TenKillsInBigTransactionsCostNoCopyOnADiskWithRoomForTwo) {
  ASSERT_TRUE(init(local_db_));
  ASSERT_TRUE(pos_db_close(local_db_));
  const std::uint64_t size = fs::file_size(main_path());
  fill_leaving(2 * (size + size) + 256 * 1024);
  for (int kill = 1; kill <= 10; ++kill) {
    SCOPED_TRACE(kill);
    auto driver = backuptest::paused_driver({"big", folder_.path().native(), "K" + std::to_string(kill)});
    ASSERT_TRUE(driver);
    driver->kill_and_wait();
    ASSERT_GT(fs::file_size(companion_path(main_path(), "-journal")), 64u * 1024);
    LocalDb& run = new_run();
    auto opened = init(run);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
    EXPECT_TRUE(opened->companions.rolled_back);
    EXPECT_FALSE(opened->companions.kept);
    ASSERT_TRUE(pos_db_close(run));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(disk_shop_bills + 5 * kill));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE description = 'confirmed'"),
              std::to_string(5 * kill));
  }
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
}

// A stranger's log that cannot be copied aside for want of space: the text
// says how much the copies need and where, nothing half-made stays, and the
// first command once space is back settles it without a restart.
TEST_F(ShopOnASmallDisk, ACompanionThatCannotBeCopiedSaysTheSpaceItNeeds) {
  const auto foreign = other_database_companion(folder_ / "other.sqlite", true);
  fs::remove(folder_ / "other.sqlite");
  fs::remove(folder_ / "other.sqlite-wal");
  fs::remove(folder_ / "other.sqlite-shm");
  write_file(companion_path(main_path(), "-wal"), foreign);
  fill_leaving(256 * 1024);

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = init(local_db_);
    ASSERT_FALSE(refused);
    const std::string& text = refused.error().message;
    EXPECT_NE(text.find("MB free in " + folder_.path().native()), std::string::npos) << text;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  fs::remove(filler_path());
  auto opened = init(local_db_);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::set_aside);
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(disk_shop_bills));
}

// The copies of a stranger's companions need the file and its companions
// twice over (the dated copy and the copy they are applied to): with room
// for once and a half, the text says what is needed before anything is
// copied.
TEST_F(ShopOnASmallDisk, TheCopiesNeedRoomForTheFileAndItsCompanionsTwice) {
  const auto foreign = other_database_companion(folder_ / "other.sqlite", true);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(companion_path(folder_ / "other.sqlite", suffix));
  write_file(companion_path(main_path(), "-wal"), foreign);
  const std::uint64_t once = fs::file_size(main_path()) + foreign.size();
  fill_leaving(once * 3 / 2);
  auto refused = init(local_db_);
  ASSERT_FALSE(refused);
  const std::string& text = refused.error().message;
  EXPECT_NE(text.find(fmt::format("which needs {:.1f} MB free", 2.0 * static_cast<double>(once) / (1024.0 * 1024.0))),
            std::string::npos)
      << text;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A kill of the start's copy-aside on a disk with room for its copies and
// little more, at the step where what it made takes the most room (the
// dated copy and the work copy whole): the next start removes that, as
// the record proves it, and opens with every bill. Where there truly is no
// room, the refusal names what of the program's own takes it.
TEST_F(ShopOnASmallDisk, AKilledCopyAsideNeverLocksTheTillOut) {
  const fs::path live = folder_ / "live.sqlite";
  fs::copy_file(main_path(), live);
  {
    auto db = open_test_connection(live.native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = hex(randomblob(200))");
    crash_image(live, folder_ / "image.sqlite", "-journal");
  }
  for (const char* suffix : {"", "-journal"}) fs::remove(companion_path(live, suffix));
  const auto image = read_bytes(folder_ / "image.sqlite");
  const auto journal = read_bytes(folder_ / "image.sqlite-journal");
  for (const char* suffix : {"", "-journal"}) fs::remove(companion_path(folder_ / "image.sqlite", suffix));
  // The shop as the kill mid-save left it, in a folder copied by hand (no
  // record): its journal is applied on a copy.
  auto put_in_place = [&] {
    fs::remove(main_path());
    write_file(main_path(), image);
    write_file(companion_path(main_path(), "-journal"), journal);
  };
  put_in_place();
  const std::uint64_t once = image.size() + journal.size();
  fill_leaving(2 * once + 256 * 1024);

  platform::ProcessSpec invocation{VONTREL_RESTORE_KILL_DRIVER, {"open", folder_.path().native(), "pause:#9"}};
  invocation.output = platform::Stream::pipe;
  auto driver = platform::start_process(invocation);
  ASSERT_TRUE(driver) << driver.error().message;
  std::string said;
  while (!said.ends_with("\n")) {
    char block[256];
    const ssize_t n = ::read(driver->output_fd(), block, sizeof block);
    if (n <= 0) break;
    said.append(block, static_cast<std::size_t>(n));
  }
  driver->kill_and_wait();
  ASSERT_EQ(said, "paused: copy aside: put the work copy in the file's place\n");
  // What the killed copy-aside made now takes the room a new one needs.
  ASSERT_LT(fs::space(folder_.path()).available, 2 * once);

  auto opened = init(local_db_);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
  ASSERT_TRUE(opened->companions.kept);
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", disk_shop_bills, disk_shop_bills));
  EXPECT_EQ(names_starting(folder_.path(), ".vontrel-"), std::vector<std::string>{});
  const std::string kept = opened->companions.kept->filename().native();

  // Another such shop file later, beside a work copy an older version's
  // kill left (no record lists it), on a disk with no room left.
  const fs::path old_work = folder_ / ".vontrel-companions-4242-1700000000000.sqlite";
  write_file(old_work, image);
  put_in_place();
  fill_up();
  LocalDb& later = new_run();
  auto refused = init(later);
  ASSERT_FALSE(refused);
  const std::string& text = refused.error().message;
  const auto made = file_identity(folder_ / kept);
  // The copy with its companions.
  std::uint64_t kept_bytes = 0;
  for (const char* suffix : {"", "-wal", "-journal"})
    if (fs::exists(companion_path(folder_ / kept, suffix)))
      kept_bytes += fs::file_size(companion_path(folder_ / kept, suffix));
  ASSERT_TRUE(made);
  const std::string when = local_time_text(made->born_ns != 0 ? made->born_ns : made->modified_ns, "%Y-%m-%d %H:%M");
  EXPECT_NE(text.find(fmt::format("Of the program's own files there, copies it kept at earlier starts, which only you "
                                  "may remove: {} (made {}, {:.1f} MB: the file as it was before companion files "
                                  "were applied to it, which may hold bills they undid).",
                                  kept, when, static_cast<double>(kept_bytes) / (1024.0 * 1024.0))),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("files its record does not list, which it never removes (they may hold bills the file does "
                      "not): " +
                      old_work.filename().native() + " ("),
            std::string::npos)
      << text;
  EXPECT_TRUE(fs::exists(old_work));
  EXPECT_TRUE(fs::exists(folder_ / kept));
}

// A save that fails because the disk is full leaves no transaction open:
// once space is back the next save succeeds without a reopen.
TEST_F(ShopOnASmallDisk, ASaveOnAFullDiskLeavesNoTransactionOpen) {
  ASSERT_TRUE(init(local_db_));
  fill_leaving(64 * 1024);
  // A save that rewrites rows the file holds: their old pages go to the
  // journal first, which the disk cannot take.
  auto failed_save = pos_db_execute(local_db_,
                                    "BEGIN; INSERT INTO sl_cs (docno) VALUES ('F00001'); "
                                    "UPDATE sl_cs SET description = hex(randomblob(60)); COMMIT",
                                    {});
  ASSERT_FALSE(failed_save);
  const std::string failed = failed_save.error().message;
  EXPECT_NE(failed.find("database or disk is full"), std::string::npos) << failed;
  fs::remove(filler_path());
  EXPECT_EQ(save(local_db_, "F00002"), "saved");
  EXPECT_EQ(query_text(main_path(), "SELECT group_concat(docno) FROM sl_cs WHERE docno LIKE 'F%'"), "F00002");
}

// A read-only file is said at the open in words, and once it is writable
// again the next save works without a restart.
TEST_F(ShopOnASmallDisk, AReadOnlyFileIsSaidInWordsAndASaveWorksOnceItIsWritable) {
  ASSERT_EQ(::mount(main_path().c_str(), main_path().c_str(), nullptr, MS_BIND, nullptr), 0) << system_text();
  ASSERT_EQ(::mount(nullptr, main_path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << system_text();
  auto refused = init(local_db_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The database " + main_path().native() + " cannot be written: the file is read-only");
  EXPECT_EQ(save(local_db_, "R00001"), refused.error().message);

  ASSERT_EQ(::umount2(main_path().c_str(), 0), 0) << system_text();
  EXPECT_EQ(save(local_db_, "R00002"), "saved");
}

// A read-only folder with a stray log: the answer comes at once with the
// real cause, and once the folder is writable the log is settled.
TEST_F(ShopOnASmallDisk, AReadOnlyFolderIsSaidAtOnceWithItsCause) {
  write_file(companion_path(main_path(), "-wal"), other_database_companion(folder_ / "other.sqlite", true));
  remount(MS_RDONLY);
  auto refused = init(local_db_);
  remount(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The database " + main_path().native() + " cannot be written: the folder " +
                                         folder_.path().native() + " is read-only");
  auto opened = init(local_db_);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::set_aside);
}

}  // namespace
}  // namespace vontrel::localdb
