// The shop's folder on a disk that fills up or turns read-only: a small
// file system of the test's own, mounted in a mount namespace of its own
// (the machine's mounts never change).
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/templates.hpp"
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
