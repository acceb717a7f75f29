// Whose the companions beside the shop's file are, judged by what the
// record knows of how the program last ended: a stranger's log or journal
// after a clean close is set aside whole, the shop's own hot journal after a
// crash is rolled back in place with no copy and no whole-file read, a file
// copied over the shop's after a clean stop is judged, and the open mark is
// kept by the openings and closes of the program.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_watch.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_support.hpp"
#include "platform/core/files.hpp"
#include "testing/bytes_read.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr int judged_shop_bills = 3000;

std::uint64_t judged_inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

class ShopJudgement : public LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), judged_shop_bills);
  }
  LocalDb& start() { return starts_.start(folder_.path(), main_path()); }
  static void save(LocalDb& run, int first, int count) { save_bills(run, first, count); }
  std::vector<std::string> kept_copies() const { return names_starting(folder_.path(), "vontrel-0001-"); }
  // The last start set `companion` (found at `suffix`) aside whole, by a
  // rename to a name that says so, for `why`, and copied nothing.
  void expect_set_aside_whole(const std::vector<std::uint8_t>& companion, const std::string& suffix,
                              const std::string& why) const {
    EXPECT_EQ(last_.companions.outcome, CompanionOutcome::set_aside);
    EXPECT_TRUE(last_.companions.renamed_aside);
    EXPECT_NE(last_.companions.reason.find(why), std::string::npos) << last_.companions.reason;
    ASSERT_TRUE(last_.companions.kept);
    EXPECT_EQ(read_bytes(*last_.companions.kept), companion);
    EXPECT_NE(last_.companions.kept->filename().native().find("-foreign" + suffix), std::string::npos);
    EXPECT_NE(companion_report_line(main_path(), last_.companions).find(path_text(*last_.companions.kept)),
              std::string::npos);
    EXPECT_EQ(kept_copies(), std::vector<std::string>{});
  }
  std::vector<std::string> foreign_companions() const {
    return names_starting(folder_.path(), "vontrel-0001.sqlite-foreign-");
  }
  bool companions_left() const {
    for (const char* suffix : {"-wal", "-journal"})
      if (fs::exists(companion_path(main_path(), suffix)) && fs::file_size(companion_path(main_path(), suffix)) > 0)
        return true;
    return false;
  }
  ShopStarts starts_;
  DatabaseFile& last_ = starts_.last;
  std::vector<std::unique_ptr<LocalDb>>& runs_ = starts_.runs;
};

// A backup of the shop taken ten bills ago, and beside the shop's file,
// closed clean since, the log or hot journal of a save on that backup.
// SQLite would undo the ten bills' pages (a journal) or make the file the
// backup's (a log): the companion is set aside whole under a name that says
// so, no copy of the file is made, and every bill stays.
TEST_F(ShopJudgement, AnOlderCopysCompanionAfterACleanCloseIsSetAsideWhole) {
  struct Case {
    const char* name;
    const char* suffix;
  };
  for (const Case& c : {Case{"an older copy's hot journal", "-journal"}, Case{"a log of other salts", "-wal"}}) {
    SCOPED_TRACE(c.name);
    const bool wal = std::string(c.suffix) == "-wal";
    if (wal) {
      auto db = open_test_connection(main_path().native());
      ASSERT_TRUE(db);
      run_sql(*db, "PRAGMA journal_mode=WAL");
    }
    const fs::path backup = folder_ / "backup.sqlite";
    fs::copy_file(main_path(), backup, fs::copy_options::overwrite_existing);
    LocalDb& run = start();
    save(run, judged_shop_bills + 1, 10);
    ASSERT_TRUE(pos_db_close(run));
    runs_.clear();
    const std::string bills = bill_summary(main_path());
    ASSERT_EQ(bills, "3010 B00001 B03010");
    const auto shop_bytes = read_bytes(main_path());
    std::vector<std::uint8_t> companion;
    {
      auto db = open_test_connection(backup.native());
      ASSERT_TRUE(db);
      if (wal) {
        run_sql(*db, "PRAGMA wal_autocheckpoint=0; UPDATE sl_cs SET description = 'backup ' || hex(randomblob(20))");
        companion = read_bytes(companion_path(backup, "-wal"));
        ASSERT_EQ(sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
      } else {
        run_sql(*db, "PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = hex(randomblob(200))");
        companion = read_bytes(companion_path(backup, "-journal"));
      }
    }
    ASSERT_GT(companion.size(), 4096u);
    write_file(companion_path(main_path(), c.suffix), companion);

    LocalDb& after = start();
    expect_set_aside_whole(companion, c.suffix, "closed the file clean");
    ASSERT_TRUE(pos_db_close(after));
    runs_.clear();
    EXPECT_EQ(read_bytes(main_path()), shop_bytes);
    EXPECT_EQ(bill_summary(main_path()), bills);
    EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(companions_left());
    for (const auto& name : foreign_companions()) fs::remove(folder_ / name);
    fs::remove(backup);
    remove_sqlite_companions(backup);
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "DELETE FROM sl_cs WHERE docno > 'B03000'; PRAGMA journal_mode=DELETE");
  }
}

// The shop's own save in flight when the till was killed, in the journal
// mode the shop comes in: its hot journal (with the file's first page of
// the file's change counter) beside the file the record knows. SQLite rolls
// it back in place: no copy of the file, no whole-file read, every bill
// committed before it.
TEST_F(ShopJudgement, TheShopsOwnHotJournalAfterACrashIsRolledBackInPlaceWithNoWholeFileRead) {
  add_bills(main_path(), 20000, judged_shop_bills + 1);
  ASSERT_EQ(query_text(main_path(), "PRAGMA journal_mode"), "delete");
  // A clean close first: the crash comes in a later run.
  ASSERT_TRUE(pos_db_close(start()));
  runs_.clear();
  LocalDb& killed = start();
  EXPECT_EQ(shop_file_record_read(main_path()).open, true);
  save(killed, 30001, 5);
  const std::string bills = bill_summary(main_path());
  std::vector<std::uint8_t> file_in_flight;
  std::vector<std::uint8_t> journal_in_flight;
  {
    // Plain open: the save in flight, on the shop's file.
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = hex(randomblob(90)) WHERE rowid % 3 = 0");
    file_in_flight = read_bytes(main_path());
    journal_in_flight = read_bytes(companion_path(main_path(), "-journal"));
    run_sql(*db, "ROLLBACK");
  }
  ASSERT_GT(journal_in_flight.size(), 64u * 1024);
  ASSERT_NE(file_in_flight, read_bytes(main_path()));
  // The kill: the run ends without its close, the file and journal as they
  // were in flight, the mark as the run left it.
  ASSERT_TRUE(pos_db_close(killed));
  runs_.clear();
  const auto inode = judged_inode_of(main_path());
  write_file(main_path(), file_in_flight);
  write_file(companion_path(main_path(), "-journal"), journal_in_flight);
  ASSERT_EQ(judged_inode_of(main_path()), inode);
  ASSERT_TRUE(shop_file_record_change(main_path(), [](ShopFileRecord& record) { record.open = true; }));

  const std::uint64_t size = fs::file_size(main_path());
  const std::uint64_t before = testing::process_bytes_read();
  LocalDb& after = start();
  const std::uint64_t read = testing::process_bytes_read() - before;
  EXPECT_EQ(last_.companions.outcome, CompanionOutcome::applied);
  EXPECT_TRUE(last_.companions.rolled_back);
  EXPECT_FALSE(last_.companions.kept);
  EXPECT_EQ(bill_summary(main_path()), bills);
  // SQLite's own open and its rollback of the journal's pages.
  EXPECT_LT(read, journal_in_flight.size() + size / 4) << "of " << size;
  EXPECT_EQ(kept_copies(), std::vector<std::string>{});
  EXPECT_EQ(foreign_companions(), std::vector<std::string>{});
  EXPECT_FALSE(companions_left());
  ASSERT_TRUE(pos_db_close(after));
  runs_.clear();
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(shop_file_record_read(main_path()).open, false);
}

// After a clean stop, a damaged file written over the shop's (`cp` keeps
// the inode) or removed and put back, and after a crash one removed and put
// back (a new birth time, even where the inode number comes back): the file
// is not the one the program left, so it is judged, refused, and not a byte
// of it is written. (`cp` over the file after a crash keeps the inode and
// the birth time: that one passes unseen, and damage met later answers its
// own text.)
TEST_F(ShopJudgement, AFilePutInByHandAfterACleanStopIsJudged) {
  struct Case {
    const char* name;
    bool same_inode;
    bool crashed;
  };
  for (const Case& c : {Case{"cp over the file", true, false}, Case{"removed and copied back", false, false},
                        Case{"removed and copied back after a crash", false, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pos_db_close(start()));
    runs_.clear();
    if (c.crashed)
      ASSERT_TRUE(shop_file_record_change(main_path(), [](ShopFileRecord& record) { record.open = true; }));
    const fs::path damaged = folder_ / "damaged.sqlite";
    fs::copy_file(main_path(), damaged, fs::copy_options::overwrite_existing);
    damage_page(damaged, 3);
    const auto inode = judged_inode_of(main_path());
    if (!c.same_inode) fs::remove(main_path());
    {
      // What `cp` does: the destination opened with O_TRUNC and written.
      const auto bytes = read_bytes(damaged);
      std::ofstream out(main_path(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (c.same_inode) ASSERT_EQ(judged_inode_of(main_path()), inode);
    const auto bytes = read_bytes(main_path());
    LocalDb run(folder_.path());
    start_with_database_at(run, main_path());
    auto refused = pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("is damaged and was not opened"), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(read_bytes(main_path()), bytes);
    (void)pos_db_close(run);
    for (const auto& name : kept_copies()) fs::remove(folder_ / name);
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), judged_shop_bills);
  }
}

// The mark: written before the first write of a read-write opening, left
// alone by a read-only one, kept while another program holds the file, and
// cleared by the clean close of the last.
TEST_F(ShopJudgement, TheOpenMarkIsKeptByTheOpeningsAndClosesOfEveryProgram) {
  EXPECT_EQ(shop_file_record_read(main_path()).open, std::nullopt);
  {
    FirstOpenRecord reader("agent");
    auto db = shop_database_open(reader, main_path(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(shop_file_record_read(main_path()).open, std::nullopt);
  }
  FirstOpenRecord agent("agent");
  auto agents = shop_database_open(agent, main_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(agents) << agents.error().text;
  // Before any statement ran on the connection.
  EXPECT_EQ(shop_file_record_read(main_path()).open, true);
  LocalDb& till = start();
  save(till, judged_shop_bills + 1, 3);
  ASSERT_TRUE(pos_db_close(till));
  runs_.clear();
  EXPECT_EQ(shop_file_record_read(main_path()).open, true);
  agents->close();
  const ShopFileRecord record = shop_file_record_read(main_path());
  EXPECT_EQ(record.open, false);
  EXPECT_EQ(record.closed, file_identity(main_path()));
  // A record written before the mark was kept reads as before: a clean
  // close in it proves no companion a stranger's.
  std::string text;
  {
    std::ifstream in(shop_file_record_path(main_path()), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = text.find("open 0\n");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, 7);
  write_text(shop_file_record_path(main_path()), text);
  EXPECT_EQ(shop_file_record_read(main_path()).open, std::nullopt);
  write_file(companion_path(main_path(), "-wal"), other_database_companion(folder_ / "other.sqlite", true));
  LocalDb& old = start();
  EXPECT_EQ(last_.companions.outcome, CompanionOutcome::set_aside);
  EXPECT_FALSE(last_.companions.renamed_aside);
  EXPECT_EQ(kept_copies().size(), 2u);
  ASSERT_TRUE(pos_db_close(old));
}

// A hot journal of pages of another size (SQLite would give the shop's
// file that size as it rolls it back), with no record to ask: proven by its
// own header not the file's, and set aside whole.
TEST_F(ShopJudgement, AJournalOfAnotherPageSizeIsSetAsideWhole) {
  const fs::path other = folder_ / "other.sqlite";
  std::vector<std::uint8_t> journal;
  {
    auto db = open_test_connection(other.native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA page_size=1024; PRAGMA cache_size=8; CREATE TABLE other_stock (note TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO other_stock SELECT hex(randomblob(60)) FROM n;"
                 "BEGIN; UPDATE other_stock SET note = hex(randomblob(90))");
    journal = read_bytes(companion_path(other, "-journal"));
  }
  ASSERT_GT(journal.size(), 4096u);
  ASSERT_EQ(query_text(main_path(), "PRAGMA page_size"), "4096");
  const std::string bills = bill_summary(main_path());
  write_file(companion_path(main_path(), "-journal"), journal);
  LocalDb& run = start();
  expect_set_aside_whole(journal, "-journal", "pages of 1024 bytes");
  ASSERT_TRUE(pos_db_close(run));
  EXPECT_EQ(bill_summary(main_path()), bills);
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
}

// A path that leads to a file of the open one's inode on another device is
// another file: the moved words, not the open file's silence.
TEST_F(ShopJudgement, AFileOfTheSameInodeOnAnotherDeviceIsNotTheOpenOne) {
  auto status = platform::file_status(main_path());
  ASSERT_TRUE(status && *status);
  platform::FileStatus open = **status;
  EXPECT_EQ(shop_open::moved_text(main_path(), open), std::nullopt);
  open.device += 1;
  const auto moved = shop_open::moved_text(main_path(), open);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->find("moved or replaced"), std::string::npos) << *moved;
  open = **status;
  open.inode += 1;
  EXPECT_TRUE(shop_open::moved_text(main_path(), open));
}

}  // namespace
}  // namespace vontrel::localdb
