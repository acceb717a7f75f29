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
#include <map>

#include "localdb/backup_io.hpp"
#include "localdb/backup_test_support.hpp"
#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/rollback_journal_reading.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/shop_open_watch.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_support.hpp"
#include "platform/core/files.hpp"
#include "platform/core/process.hpp"
#include "testing/bytes_read.hpp"
#include "testing/files.hpp"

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

// The milliseconds a set-aside name "<file>-foreign<suffix>-<ms>[-<n>]"
// carries; -1 when the name is not one.
std::int64_t set_aside_stamp(const fs::path& database, const fs::path& aside, const std::string& suffix) {
  const std::string start = database.filename().native() + "-foreign" + suffix + "-";
  std::string name = aside.filename().native();
  if (!name.starts_with(start)) return -1;
  name.erase(0, start.size());
  const std::string digits = name.substr(0, name.find('-'));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(digits);
}

// The bills as a digest of every number and text.
std::string shop_bills_digest(const fs::path& path) {
  return query_text(
      path, "SELECT count(*) || ' ' || sum(length(description)) || ' ' || "
            "group_concat(docno || description, '') FROM (SELECT docno, description FROM sl_cs ORDER BY docno)");
}

// The till of the shop at `folder` started in a process of its own, five
// bills confirmed, then killed in a transaction past a cache spill.
void killed_in_a_big_transaction(const fs::path& folder, bool grow) {
  static int kills = 0;
  std::vector<std::string> arguments{"big", folder.native(), "K" + std::to_string(++kills)};
  if (grow) arguments.emplace_back("grow");
  auto driver = backuptest::paused_driver(arguments);
  ASSERT_TRUE(driver);
  driver->kill_and_wait();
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

// After a clean stop, an older copy of the shop and its hot journal put in
// as a power cut left them, the file written over the shop's in place (`cp`
// keeps the inode and the birth time; its size and times are new). The
// clean close proves nothing of a file that changed since: the journal,
// which undoes the pages its transaction left in that file, is not set
// aside as a stranger's but applied to a copy, with the file as it was kept.
TEST_F(ShopJudgement, ACleanCloseProvesNothingOfAFileWrittenSinceInPlace) {
  const fs::path backup = folder_ / "backup.sqlite";
  fs::copy_file(main_path(), backup);
  LocalDb& run = start();
  save(run, judged_shop_bills + 1, 10);
  ASSERT_TRUE(pos_db_close(run));
  runs_.clear();
  const auto inode = judged_inode_of(main_path());
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> journal;
  {
    auto db = open_test_connection(backup.native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = hex(randomblob(200))");
    file = read_bytes(backup);
    journal = read_bytes(companion_path(backup, "-journal"));
  }
  ASSERT_GT(journal.size(), 4096u);
  const std::string committed = shop_bills_digest(backup);
  write_file(main_path(), file);
  write_file(companion_path(main_path(), "-journal"), journal);
  ASSERT_EQ(judged_inode_of(main_path()), inode);
  ASSERT_NE(shop_file_record_read(main_path()).closed, file_identity(main_path()));

  LocalDb& after = start();
  EXPECT_EQ(last_.companions.outcome, CompanionOutcome::applied);
  EXPECT_EQ(foreign_companions(), std::vector<std::string>{});
  ASSERT_TRUE(last_.companions.kept);
  EXPECT_EQ(read_bytes(*last_.companions.kept), file);
  EXPECT_EQ(read_bytes(companion_path(*last_.companions.kept, "-journal")), journal);
  ASSERT_TRUE(pos_db_close(after));
  runs_.clear();
  EXPECT_FALSE(companions_left());
  EXPECT_EQ(shop_bills_digest(main_path()), committed);
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
}

// A stranger's companion is set aside under "<file>-foreign-journal-<ms>"
// ("-foreign-wal-..." for a log), the milliseconds of its setting aside.
// Another program's files at those names, put there while the start was
// setting it aside, keep their bytes: the companion takes the next free
// name.
TEST_F(ShopJudgement, ASetAsideNameCarriesItsMillisecondsAndNeverTakesAFileThere) {
  for (const char* suffix : {"-journal", "-wal"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(pos_db_close(start()));
    runs_.clear();
    const auto companion = other_database_companion(folder_ / ("other" + std::string(suffix) + ".sqlite"),
                                                    suffix[1] == 'w');
    write_file(companion_path(main_path(), suffix), companion);
    const std::int64_t before = unix_time_millis();
    std::map<fs::path, std::string> others;
    LocalDb run(folder_.path());
    run.first_opens.set_file_steps([&](std::string_view next) -> Result<void> {
      if (next != "set aside: rename the companion") return {};
      for (std::int64_t ms = before; ms <= unix_time_millis(); ++ms) {
        const fs::path name = companion_path(main_path(), "-foreign" + std::string(suffix) + "-" + std::to_string(ms));
        others.emplace(name, "another program's file " + std::to_string(ms));
        write_text(name, others[name]);
      }
      return {};
    });
    start_with_database_at(run, main_path());
    auto opened = pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    const std::int64_t after = unix_time_millis();
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->companions.outcome, CompanionOutcome::set_aside);
    ASSERT_TRUE(opened->companions.kept);
    const fs::path aside = *opened->companions.kept;
    EXPECT_EQ(read_bytes(aside), companion);
    const std::int64_t stamp = set_aside_stamp(main_path(), aside, suffix);
    EXPECT_GE(stamp, before) << aside;
    EXPECT_LE(stamp, after) << aside;
    EXPECT_TRUE(aside.filename().native().ends_with(std::to_string(stamp) + "-1")) << aside;
    ASSERT_FALSE(others.empty());
    for (const auto& [name, text] : others)
      EXPECT_TRUE(testing::read_text(name) == text) << name << " was written over";
    ASSERT_TRUE(pos_db_close(run));
    for (const auto& name : foreign_companions()) fs::remove(folder_ / name);
  }
}

// The till killed in a transaction too big for the page cache, its pages
// spilled into the file before any commit, with and without the file's
// first page in its journal: the journal carries the mark of the opening
// the record holds, and SQLite rolls it back in place. No copy, no
// whole-file read, every confirmed bill kept.
TEST_F(ShopJudgement, TheShopsOwnJournalOfAKilledBigTransactionIsRolledBackInPlace) {
  add_bills(main_path(), 20000, judged_shop_bills + 1);
  ASSERT_EQ(query_text(main_path(), "PRAGMA journal_mode"), "delete");
  // A clean close first: the kills come in later runs.
  ASSERT_TRUE(pos_db_close(start()));
  runs_.clear();
  int confirmed = 0;
  for (const bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "the first page written" : "the first page untouched");
    killed_in_a_big_transaction(folder_.path(), grow);
    confirmed += 5;
    const fs::path journal = companion_path(main_path(), "-journal");
    ASSERT_GT(fs::file_size(journal), 64u * 1024);
    const ShopFileRecord record = shop_file_record_read(main_path());
    ASSERT_EQ(record.open, true);
    ASSERT_TRUE(record.journal_mark);
    auto reading = rollback_journal_read(journal);
    ASSERT_TRUE(reading && reading->mark);
    EXPECT_EQ(reading->mark->token, *record.journal_mark);

    const std::uint64_t size = fs::file_size(main_path());
    const std::uint64_t journal_size = fs::file_size(journal);
    const std::uint64_t before = testing::process_bytes_read();
    LocalDb& after = start();
    const std::uint64_t read = testing::process_bytes_read() - before;
    EXPECT_EQ(last_.companions.outcome, CompanionOutcome::applied);
    EXPECT_TRUE(last_.companions.rolled_back);
    EXPECT_FALSE(last_.companions.kept);
    // SQLite's own open and its rollback of the journal's pages.
    EXPECT_LT(read, journal_size + size / 4) << "of " << size;
    EXPECT_EQ(kept_copies(), std::vector<std::string>{});
    EXPECT_EQ(foreign_companions(), std::vector<std::string>{});
    EXPECT_FALSE(companions_left());
    ASSERT_TRUE(pos_db_close(after));
    runs_.clear();
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(23000 + confirmed));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE description = 'confirmed'"),
              std::to_string(confirmed));
    EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(shop_file_record_read(main_path()).open, false);
    EXPECT_EQ(shop_file_record_read(main_path()).journal_mark, std::nullopt);
  }
}

// Two shops made from one template and saved as often share their file's
// change counter. Shop P killed while idle (its record says open), and
// beside its file the hot journal of shop Q killed in a transaction: the
// counters agree, the marks do not. Q's journal is set aside whole, and P's
// file stays as it was.
TEST_F(ShopJudgement, AnotherShopsJournalOfTheSameChangeCounterIsSetAsideWhole) {
  TempFolder other_folder;
  const fs::path other = other_folder / main_path().filename();
  fs::copy_file(main_path(), other);
  ShopStarts others;
  for (int round = 0; round < 2; ++round) {
    save(start(), judged_shop_bills + 1 + 10 * round, 10);
    starts_.close();
    save_bills(others.start(other_folder.path(), other), judged_shop_bills + 1 + 10 * round, 10);
    others.close();
  }
  // P's run, killed idle after its five saves: the record as the run left it.
  LocalDb& idle = start();
  save(idle, 5001, 5);
  const auto record_open = read_bytes(shop_file_record_path(main_path()));
  starts_.close();
  write_file(shop_file_record_path(main_path()), record_open);
  killed_in_a_big_transaction(other_folder.path(), true);
  const auto journal = read_bytes(companion_path(other, "-journal"));
  auto reading = rollback_journal_read(companion_path(other, "-journal"));
  ASSERT_TRUE(reading && reading->mark);
  const auto shop_bytes = read_bytes(main_path());
  ASSERT_EQ(reading->mark->change_counter, (std::uint32_t{shop_bytes[24]} << 24) |
                                               (std::uint32_t{shop_bytes[25]} << 16) |
                                               (std::uint32_t{shop_bytes[26]} << 8) | shop_bytes[27]);
  const std::string bills = shop_bills_digest(main_path());
  write_file(companion_path(main_path(), "-journal"), journal);

  LocalDb& after = start();
  expect_set_aside_whole(journal, "-journal", "another shop's file");
  ASSERT_TRUE(pos_db_close(after));
  runs_.clear();
  EXPECT_EQ(read_bytes(main_path()), shop_bytes);
  EXPECT_EQ(shop_bills_digest(main_path()), bills);
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
}

// The shop's own journal fits a state of the file: made when the file had
// the change counter it has, or one less (its transaction wrote the first
// page), while the record says the file was open. A file two commits on, a
// file a commit behind, or a record whose open mark is unknown: not proven
// the shop's own.
TEST_F(ShopJudgement, TheShopsOwnJournalFitsTheFilesChangeCounterAndTheOpenMark) {
  ASSERT_TRUE(pos_db_close(start()));
  runs_.clear();
  killed_in_a_big_transaction(folder_.path(), false);
  const auto file = read_bytes(main_path());
  const auto journal = read_bytes(companion_path(main_path(), "-journal"));
  const auto record = read_bytes(shop_file_record_path(main_path()));
  enum class Kind { own, stranger, neither };
  struct Case {
    const char* name;
    int counter_step;
    bool open_known;
    Kind kind;
  };
  for (const Case& c : {Case{"the counter as the journal began", 0, true, Kind::own},
                        Case{"one more: the first page written", 1, true, Kind::own},
                        Case{"two more: a later commit's file", 2, true, Kind::stranger},
                        Case{"one less: an earlier file", -1, true, Kind::stranger},
                        Case{"the open mark unknown", 0, false, Kind::neither}}) {
    SCOPED_TRACE(c.name);
    auto bytes = file;
    const std::uint32_t counter = ((std::uint32_t{bytes[24]} << 24) | (std::uint32_t{bytes[25]} << 16) |
                                   (std::uint32_t{bytes[26]} << 8) | bytes[27]) +
                                  static_cast<std::uint32_t>(c.counter_step);
    for (int i = 0; i < 4; ++i)
      bytes[24 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
    write_file(main_path(), bytes);
    write_file(companion_path(main_path(), "-journal"), journal);
    std::string text(record.begin(), record.end());
    if (!c.open_known) text.erase(text.find("open 1\n"), 7);
    write_text(shop_file_record_path(main_path()), text);
    ASSERT_EQ(shop_file_record_read(main_path()).open, c.open_known ? std::optional<bool>(true) : std::nullopt);
    LocalDb& run = start();
    EXPECT_EQ(!last_.companions.kept, c.kind == Kind::own);
    EXPECT_EQ(last_.companions.rolled_back, c.kind == Kind::own);
    EXPECT_EQ(last_.companions.renamed_aside, c.kind == Kind::stranger);
    if (c.kind == Kind::stranger)
      EXPECT_NE(last_.companions.reason.find("change counter"), std::string::npos) << last_.companions.reason;
    ASSERT_TRUE(pos_db_close(run));
    runs_.clear();
    for (const auto& name : kept_copies()) fs::remove(folder_ / name);
    for (const auto& name : foreign_companions()) fs::remove(folder_ / name);
  }
}

// While the till runs, a journal that appears beside its open file is
// judged where SQLite would play it, under the file's exclusive lock: an
// older copy's journal and another database's are set aside whole and said,
// and the till's saves go on against its file as it is; the journal of the
// center agent killed mid-transaction carries the shop's mark and is rolled
// back as its own.
TEST_F(ShopJudgement, AJournalLaidBesideTheRunningTillIsNeverPlayedUnjudged) {
  const fs::path backup = folder_ / "backup.sqlite";
  fs::copy_file(main_path(), backup);
  LocalDb& till = start();
  save(till, judged_shop_bills + 1, 10);
  std::vector<std::uint8_t> older;
  {
    auto db = open_test_connection(backup.native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA cache_size=8; BEGIN; UPDATE sl_cs SET description = hex(randomblob(200))");
    older = read_bytes(companion_path(backup, "-journal"));
  }
  ASSERT_GT(older.size(), 4096u);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> journal;
  };
  int bills = judged_shop_bills + 10;
  for (const Case& c :
       {Case{"an older copy's journal", older},
        Case{"another database's journal", other_database_companion(folder_ / "other.sqlite", false)}}) {
    SCOPED_TRACE(c.name);
    write_file(companion_path(main_path(), "-journal"), c.journal);
    const std::int64_t before = unix_time_millis();
    ::testing::internal::CaptureStderr();
    save(till, 8000 + bills, 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::int64_t after = unix_time_millis();
    ++bills;
    EXPECT_FALSE(companions_left());
    const auto aside = foreign_companions();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(said.find("is not the file's own"), std::string::npos) << said;
    EXPECT_NE(said.find(path_text(folder_ / aside.front())), std::string::npos) << said;
    EXPECT_EQ(read_bytes(folder_ / aside.front()), c.journal);
    const std::int64_t stamp = set_aside_stamp(main_path(), aside.front(), "-journal");
    EXPECT_TRUE(stamp >= before && stamp <= after) << aside.front() << " not of " << before << "-" << after;
    const ShopFileRecord record = shop_file_record_read(main_path());
    EXPECT_EQ(record.settled, "setAside");
    EXPECT_EQ(record.settled_kept, path_text(folder_ / aside.front()));
    EXPECT_NE(record.settled_reason, "");
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(bills));
    EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
    fs::remove(folder_ / aside.front());
  }
  // The center agent, killed mid-transaction beside the running till.
  const std::string digest = shop_bills_digest(main_path());
  killed_in_a_big_transaction(folder_.path(), true);
  bills += 5;
  ASSERT_GT(fs::file_size(companion_path(main_path(), "-journal")), 4096u);
  save(till, 9000, 1);
  ++bills;
  EXPECT_FALSE(companions_left());
  EXPECT_EQ(foreign_companions(), std::vector<std::string>{});
  EXPECT_EQ(kept_copies(), std::vector<std::string>{});
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(bills));
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE description = 'confirmed'"), "5");
  EXPECT_NE(shop_bills_digest(main_path()), digest);
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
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

// The center agent opening the file while the till's close, which found
// nobody else holding it, waits for the settle lock: asked again under the
// lock, the close leaves the open mark and the journals' mark to the agent.
// The agent's saves after it, and the agent killed in a big transaction,
// leave a journal proven the shop's own, rolled back in place with no copy
// and every confirmed bill kept.
TEST_F(ShopJudgement, TheCleanCloseAsksAgainUnderTheLockWhetherAnotherProgramHoldsTheFile) {
  LocalDb& till = start();
  save(till, judged_shop_bills + 1, 3);
  std::optional<platform::ChildProcess> agent;
  till.first_opens.set_file_steps([&](std::string_view next) -> Result<void> {
    if (next != "close: clear the open mark" || agent) return {};
    platform::ProcessSpec agent_process{VONTREL_RESTORE_KILL_DRIVER, {"big", folder_.path().native(), "A", "held"}};
    agent_process.input = platform::Stream::pipe;
    agent_process.output = platform::Stream::pipe;
    auto started = platform::start_process(agent_process);
    EXPECT_TRUE(started) << started.error().message;
    if (started && backuptest::driver_says(*started, "held")) agent = std::move(*started);
    return {};
  });
  const auto mark = shop_file_record_read(main_path()).journal_mark;
  ASSERT_TRUE(mark);
  ASSERT_TRUE(pos_db_close(till));
  runs_.clear();
  ASSERT_TRUE(agent);
  const ShopFileRecord record = shop_file_record_read(main_path());
  EXPECT_EQ(record.open, true);
  EXPECT_EQ(record.journal_mark, mark);
  ASSERT_TRUE(agent->send_input("", std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  ASSERT_TRUE(backuptest::driver_says(*agent, "paused"));
  agent->kill_and_wait();

  LocalDb& after = start();
  EXPECT_EQ(last_.companions.outcome, CompanionOutcome::applied);
  EXPECT_TRUE(last_.companions.rolled_back);
  EXPECT_FALSE(last_.companions.kept);
  EXPECT_EQ(kept_copies(), std::vector<std::string>{});
  ASSERT_TRUE(pos_db_close(after));
  runs_.clear();
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(judged_shop_bills + 3 + 5));
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE description = 'confirmed'"), "5");
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(shop_file_record_read(main_path()).open, false);
}

// The center agent opening while the till's clean close is the last: the
// agent read the record (open, with the till's mark) before it settled the
// file, and the close then cleared both. Read again under the lock, the
// record is marked open anew before the agent's connection exists, so its
// journals carry the mark the record holds.
TEST_F(ShopJudgement, AnOpeningReadsTheMarkAgainUnderTheLockAfterTheLastCloseClearedIt) {
  LocalDb& till = start();
  save(till, judged_shop_bills + 1, 3);
  const auto till_mark = shop_file_record_read(main_path()).journal_mark;
  ASSERT_TRUE(till_mark);
  FirstOpenRecord agent("agent");
  bool closed = false;
  agent.set_file_steps([&](std::string_view next) -> Result<void> {
    if (next != "open: mark the file open" || closed) return {};
    closed = true;
    EXPECT_TRUE(pos_db_close(till));
    EXPECT_EQ(shop_file_record_read(main_path()).open, false);
    return {};
  });
  auto agents = shop_database_open(agent, main_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(agents) << agents.error().text;
  runs_.clear();
  ASSERT_TRUE(closed);
  const ShopFileRecord record = shop_file_record_read(main_path());
  EXPECT_EQ(record.open, true);
  ASSERT_TRUE(record.journal_mark);
  EXPECT_NE(record.journal_mark, till_mark);
  agents->close();
  EXPECT_EQ(shop_file_record_read(main_path()).open, false);
}

// A hot journal of pages of another size (SQLite would give the shop's
// file that size as it rolls it back), with no record to ask: proven by its
// own header not the file's, and set aside whole.
TEST_F(ShopJudgement, AJournalOfAnotherPageSizeIsSetAsideWhole) {
  const auto journal = small_pages_journal(folder_ / "other.sqlite");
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

// A damaged file with a stranger's journal beside it, set aside whole: the
// refusal names a copy of the file, never the set-aside journal as one.
TEST_F(ShopJudgement, ADamagedFileBesideASetAsideJournalIsRefusedWithACopyOfTheFile) {
  const auto journal = small_pages_journal(folder_ / "other.sqlite");
  damage_page(main_path(), 3);
  const auto damaged = read_bytes(main_path());
  write_file(companion_path(main_path(), "-journal"), journal);
  LocalDb run(folder_.path());
  start_with_database_at(run, main_path());
  auto refused = pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
  ASSERT_FALSE(refused);
  const std::string& text = refused.error().message;
  EXPECT_NE(text.find("is damaged and was not opened"), std::string::npos) << text;
  ASSERT_EQ(foreign_companions().size(), 1u);
  EXPECT_EQ(read_bytes(folder_ / foreign_companions().front()), journal);
  EXPECT_EQ(text.find("A copy of it is kept as " + path_text(folder_ / foreign_companions().front())),
            std::string::npos)
      << text;
  const auto copies = kept_copies();
  ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(copies);
  EXPECT_NE(text.find("A copy of it is kept as " + path_text(folder_ / copies.front())), std::string::npos) << text;
  EXPECT_TRUE(read_bytes(folder_ / copies.front()) == damaged);
  EXPECT_TRUE(read_bytes(main_path()) == damaged);
  (void)pos_db_close(run);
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
