// The shop's log as the program meets it after a run: its own log after a
// crash, and the logs that belong to another copy of the same database or
// to another shop, which SQLite would apply and so corrupt the file.
#include <gtest/gtest.h>

#include <fstream>

#include "localdb/backup_test_support.hpp"
#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/templates.hpp"
#include "localdb/wal_log_reading.hpp"
#include "localdb/test_support.hpp"
#include "platform/core/file_system_play.hpp"
#include "testing/bytes_read.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr int logged_shop_bills = 3000;

Result<DatabaseFile> start_run(LocalDb& run) {
  return pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
}

// Every bill with its text, in number order: what "every bill kept" means.
std::string every_bill_of(const fs::path& path) {
  return query_text(path, "SELECT count(*) || ':' || group_concat(docno || '=' || coalesce(description, ''), ',') "
                          "FROM (SELECT docno, description FROM sl_cs ORDER BY docno, rowid)");
}

std::string integrity_rows(const fs::path& path) { return query_text(path, "PRAGMA integrity_check"); }

class ShopLog : public LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), logged_shop_bills);
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA journal_mode=WAL");
  }
  // A start of the program on the shop's folder.
  LocalDb& start() { return starts_.start(folder_.path(), main_path()); }
  // Bills saved by the till, `count` from number `first` on, one a save.
  static void save(LocalDb& run, int first, int count) { save_bills(run, first, count); }
  static void checkpoint(LocalDb& run) { ASSERT_TRUE(pos_db_execute(run, "PRAGMA wal_checkpoint(TRUNCATE)", {})); }
  fs::path wal() const { return companion_path(main_path(), "-wal"); }
  // Another copy of the shop that went on by itself from the same log (a
  // copy taken to another computer): the next generation of each log has
  // the same first salt and another second one. The shop's own log is left
  // as a crash leaves it (20 bills past the 3000); the other copy's log,
  // `rows` bills of its own, is answered.
  std::vector<std::uint8_t> another_copys_log(int rows) {
    LocalDb& run = start();
    save(run, logged_shop_bills + 1, 10);
    const fs::path copy_folder = folder_ / "another-copy";
    fs::create_directory(copy_folder);
    const fs::path other = copy_folder / main_path().filename();
    crash_image(main_path(), other, "-wal");
    {
      auto db = open_test_connection(other.native());
      EXPECT_TRUE(db);
      if (!db) return {};
      run_sql(*db, "PRAGMA wal_checkpoint(PASSIVE)");
      for (int i = 0; i < rows; ++i)
        run_sql(*db, "INSERT INTO sl_cs (docno, description) VALUES ('ANOTHER', hex(randomblob(1500)))");
      EXPECT_EQ(sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    }
    checkpoint(run);
    save(run, logged_shop_bills + 11, 10);
    run_ends_without_checkpoint(run);
    const auto own = wal_log_salts(wal());
    const auto stranger = wal_log_salts(companion_path(other, "-wal"));
    EXPECT_TRUE(own && stranger);
    if (!own || !stranger) return {};
    EXPECT_EQ(own->salt1, stranger->salt1);
    EXPECT_NE(own->salt2, stranger->salt2);
    runs_.clear();
    return read_bytes(companion_path(other, "-wal"));
  }
  std::vector<std::string> kept_copies() const { return names_starting(folder_.path(), "vontrel-0001-"); }

  ShopStarts starts_;
  std::vector<std::unique_ptr<LocalDb>>& runs_ = starts_.runs;
  // What the last start's pos_db_init answered.
  DatabaseFile& last_open_ = starts_.last;
};

// A log SQLite would apply to a file it does not belong to, or whose
// committed frames it would drop: the file keeps every bill it holds, the
// result passes the integrity check (indexes against their tables), and
// the log is kept aside with a copy of the file.
TEST_F(ShopLog, AMismatchedLogIsSetAsideAndTheFileKeepsEveryBill) {
  struct Case {
    const char* name;
    // Leaves the folder as the shop finds it; answers the file's bills.
    std::function<std::string()> arrange;
    // Part of the reason; none: any (SQLite's own text of the first read).
    const char* reason;
  };
  const fs::path aside = folder_ / "aside";
  fs::create_directory(aside);
  const Case cases[] = {
      {"an older copy of the file beside the current log",
       [&] {
         LocalDb& run = start();
         save(run, 3001, 10);
         fs::copy_file(main_path(), aside / "old.sqlite");
         save(run, 3011, 25);
         checkpoint(run);
         save(run, 3036, 25);
         run_ends_without_checkpoint(run);
         fs::copy_file(aside / "old.sqlite", main_path(), fs::copy_options::overwrite_existing);
         fs::copy_file(aside / "old.sqlite", aside / "probe.sqlite");
         return every_bill_of(aside / "probe.sqlite");
       },
       "SQLite integrity_check"},
      {"the current file beside an older copy's log",
       [&] {
         LocalDb& run = start();
         save(run, 3001, 10);
         fs::copy_file(wal(), aside / "old.sqlite-wal");
         save(run, 3011, 25);
         checkpoint(run);
         save(run, 3036, 25);
         EXPECT_TRUE(pos_db_close(run));
         const std::string bills = every_bill_of(main_path());
         fs::copy_file(aside / "old.sqlite-wal", wal());
         return bills;
       },
       nullptr},
      {"another shop's log of this program",
       [&] {
         const fs::path other = aside / "other-shop.sqlite";
         write_file(other, blank_database_image());
         add_bills(other, logged_shop_bills);
         auto db = open_test_connection(other.native());
         EXPECT_TRUE(db);
         run_sql(*db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                      "UPDATE sl_cs SET description = 'other shop ' || hex(randomblob(30)) WHERE rowid % 19 = 0;"
                      "DELETE FROM sl_cs WHERE rowid % 23 = 0");
         const std::string bills = every_bill_of(main_path());
         fs::copy_file(companion_path(other, "-wal"), wal());
         return bills;
       },
       "SQLite integrity_check"},
      {"the shop's own log whose header tore",
       [&] {
         LocalDb& run = start();
         save(run, 3001, 50);
         run_ends_without_checkpoint(run);
         auto bytes = read_bytes(wal());
         for (std::size_t i = 24; i < 32; ++i) bytes[i] ^= 0x5a;
         write_file(wal(), bytes);
         fs::copy_file(main_path(), aside / "alone.sqlite");
         return every_bill_of(aside / "alone.sqlite");
       },
       "header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : kept_copies()) fs::remove(folder_ / name);
    const std::string file_bills = c.arrange();
    ASSERT_FALSE(file_bills.empty());
    LocalDb& run = start();
    const CompanionReport* reported = &last_open_.companions;
    EXPECT_EQ(reported->outcome, CompanionOutcome::set_aside);
    EXPECT_FALSE(reported->reason.empty());
    // Beside a file the program closed clean, the log is proven not its
    // own and renamed whole; otherwise it is kept with a copy of the file.
    const char* reason = reported->renamed_aside ? "closed the file clean" : c.reason;
    if (reason) {
      EXPECT_NE(reported->reason.find(reason), std::string::npos) << reported->reason;
    }
    ASSERT_TRUE(reported->kept);
    EXPECT_TRUE(fs::exists(reported->renamed_aside ? *reported->kept : companion_path(*reported->kept, "-wal")));
    ASSERT_TRUE(pos_db_close(run));
    EXPECT_EQ(integrity_rows(main_path()), "ok");
    EXPECT_EQ(every_bill_of(main_path()), file_bills);
    runs_.clear();
    fs::remove_all(aside);
    fs::create_directory(aside);
  }
}

// The common case: the shop's own log after a crash opens as SQLite opens
// it, with no copy, and keeps every bill; ten crashes in a row leave no
// dated copy and every bill saved.
TEST_F(ShopLog, TheShopsOwnLogAfterACrashOpensWithoutACopy) {
  int next = logged_shop_bills + 1;
  for (int crashes = 0; crashes < 10; ++crashes) {
    SCOPED_TRACE(crashes);
    LocalDb& run = start();
    if (crashes > 0) {
      EXPECT_EQ(last_open_.companions.outcome, CompanionOutcome::applied);
      EXPECT_FALSE(last_open_.companions.kept);
    }
    save(run, next, 20);
    next += 20;
    run_ends_without_checkpoint(run);
    ASSERT_GT(fs::file_size(wal()), 0u);
  }
  LocalDb& last = start();
  ASSERT_TRUE(pos_db_close(last));
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", next - 1, next - 1));
  EXPECT_EQ(integrity_rows(main_path()), "ok");
}

// Ten kills of the till (SIGKILL, nothing cleaned up) in the middle of its
// bill saves in WAL mode: each start applies the shop's own log without a
// copy, and every saved bill is there, none twice, none missing.
TEST_F(ShopLog, TenKillsDuringSavesKeepEveryBillWithoutACopy) {
  constexpr int kills = 10;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    auto driver = backuptest::paused_driver({"save", folder_.path().native(), fmt::format("K{}", kill)});
    ASSERT_TRUE(driver);
    driver->kill_and_wait();
    ASSERT_GT(fs::file_size(wal()), 0u);
  }
  LocalDb& run = start();
  EXPECT_EQ(last_open_.companions.outcome, CompanionOutcome::applied);
  ASSERT_TRUE(pos_db_close(run));
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    const std::string pattern = fmt::format("'K{}-%'", kill);
    const std::string counted = query_text(main_path(),
                                           "SELECT count(*) >= 250 AND count(*) = count(DISTINCT docno) AND count(*) = "
                                           "CAST(substr(max(docno), instr(max(docno), '-') + 1) AS INTEGER) FROM sl_cs "
                                           "WHERE docno LIKE " +
                                               pattern);
    EXPECT_EQ(counted, "1") << query_text(main_path(),
                                          "SELECT count(*) || ' bills, ' || count(DISTINCT docno) || ' numbers, ' || "
                                          "min(docno) || ' to ' || max(docno) FROM sl_cs WHERE docno LIKE " +
                                              pattern)
                            << "; kept copies: " << kept_copies().size();
  }
  EXPECT_EQ(integrity_rows(main_path()), "ok");
  // A kill between a reset of the log and its record costs one copy (the
  // file and its log), kept for good: each is listed in the record.
  EXPECT_EQ(kept_copies().size(), 2 * shop_file_record_read(main_path()).kept_for_good.size());
}

// A clean start, and the first start after a crash with the shop's own
// log, read what SQLite's own open reads, not the file; a file put in
// place by hand is read whole by the check.
TEST_F(ShopLog, ACleanStartReadsNoMoreThanTheSchema) {
  add_bills(main_path(), 20000, logged_shop_bills + 1);
  {
    LocalDb& run = start();
    ASSERT_TRUE(pos_db_close(run));
  }
  const std::uint64_t size = fs::file_size(main_path());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool whole_file;
  };
  const Case cases[] = {
      {"closed cleanly", [] {}, false},
      {"after a crash with the shop's own log",
       [&] {
         LocalDb& run = start();
         save(run, logged_shop_bills + 20001, 30);
         run_ends_without_checkpoint(run);
         runs_.clear();
         ASSERT_GT(fs::file_size(wal()), 0u);
       },
       false},
      {"put in place by hand",
       [&] {
         fs::copy_file(main_path(), folder_ / "by-hand.sqlite");
         fs::rename(folder_ / "by-hand.sqlite", main_path());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runs_.clear();
    c.arrange();
    const std::uint64_t before = testing::process_bytes_read();
    LocalDb& run = start();
    const std::uint64_t read = testing::process_bytes_read() - before;
    if (c.whole_file) {
      EXPECT_GE(read, size);
    } else {
      EXPECT_LT(read, size / 4);
    }
    ASSERT_TRUE(pos_db_close(run));
  }
}

// The shop is told what the first opening found, whichever part of the
// program opened the file first; a later start is not told again.
TEST_F(ShopLog, TheShopIsToldWhatTheFirstOpeningFound) {
  const auto foreign = other_database_companion(folder_ / "other.sqlite", true);
  struct Case {
    const char* name;
    std::function<void(LocalDb&)> first_opening;
  };
  const Case cases[] = {
      {"a reader at start-up", [](LocalDb& run) { EXPECT_TRUE(pos_db_lock(run)); }},
      {"the center agent at boot",
       [this](LocalDb&) {
         FirstOpenRecord agent("agent");
         auto db = shop_database_open(agent, main_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
         ASSERT_TRUE(db) << db.error().text;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No record: the log is no proven stranger's, and is judged on a copy.
    shop_file_record_remove(main_path());
    write_file(wal(), foreign);
    LocalDb run(folder_.path());
    start_with_database_at(run, main_path());
    c.first_opening(run);
    auto opened = start_run(run);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::set_aside);
    EXPECT_NE(opened->companions.reason.find("users"), std::string::npos) << opened->companions.reason;
    ASSERT_TRUE(opened->companions.kept);
    EXPECT_TRUE(fs::exists(*opened->companions.kept));
    ASSERT_TRUE(pos_db_close(run));

    LocalDb next_run(folder_.path());
    start_with_database_at(next_run, main_path());
    auto again = start_run(next_run);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->companions.outcome, CompanionOutcome::none);
    ASSERT_TRUE(pos_db_close(next_run));
  }
}

// A damaged page met after the open, on any statement, answers the
// damaged-file text alone (a query's and a batch's alike), saying it was
// found while open, with a kept copy, and the file is refused from then on.
TEST_F(ShopLog, DamageMetLaterAnswersTheDamagedFileText) {
  LocalDb& run = start();
  ASSERT_TRUE(pos_db_execute(run, "PRAGMA wal_checkpoint(TRUNCATE)", {}));
  const std::string root = query_text(main_path(), "SELECT rootpage FROM sqlite_schema WHERE name = 'sl_cs'");
  damage_page(main_path(), std::stoll(root));
  auto read = pos_db_query(run, "SELECT count(*), max(description) FROM sl_cs", {});
  ASSERT_FALSE(read);
  const std::string text = read.error().message;
  const std::string opening = "The database " + path_text(main_path()) + " was found damaged while it was open.";
  EXPECT_TRUE(text.starts_with(opening)) << text;
  EXPECT_NE(text.find("Use Recover Database"), std::string::npos) << text;
  auto batch = pos_db_execute(run, "UPDATE sl_cs SET description = 'x'; SELECT 1", {});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message, text);
  // The file and its log, under one dated name.
  const auto kept = kept_copies();
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(text.find(kept[0]), std::string::npos) << text;
  ASSERT_TRUE(pos_db_close(run));
  auto reopened = pos_db_lock(run);
  ASSERT_FALSE(reopened);
  EXPECT_NE(reopened.error().message.find("damaged"), std::string::npos) << reopened.error().message;
  EXPECT_EQ(kept_copies(), kept) << reopened.error().message;
}

// A folder where the record belongs: every start says so once, in words
// with its cause, to the start and to the log; each crash then costs a full
// copy, and each copy is said as one the program keeps and never removes.
TEST_F(ShopLog, ARecordThatCannotBeWrittenIsSaidAndEveryCopyMeanwhileIsSaid) {
  const fs::path record = companion_path(main_path(), "-record");
  fs::create_directory(record);
  constexpr int crashes = 4;
  std::vector<fs::path> copies;
  int next = logged_shop_bills + 1;
  for (int round = 0; round <= crashes; ++round) {
    SCOPED_TRACE(round);
    ::testing::internal::CaptureStderr();
    LocalDb& run = start();
    save(run, next, 20);
    next += 20;
    if (round < crashes) {
      run_ends_without_checkpoint(run);
    } else {
      ASSERT_TRUE(pos_db_close(run));
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(last_open_.record_trouble);
    const std::string& trouble = *last_open_.record_trouble;
    EXPECT_NE(trouble.find(path_text(record)), std::string::npos) << trouble;
    EXPECT_NE(trouble.find("is not a file"), std::string::npos) << trouble;
    std::size_t times = 0;
    for (auto at = said.find(trouble); at != std::string::npos; at = said.find(trouble, at + 1)) ++times;
    EXPECT_EQ(times, 1u) << said;
    if (round > 0) {
      EXPECT_EQ(last_open_.companions.outcome, CompanionOutcome::applied);
      ASSERT_TRUE(last_open_.companions.kept);
      copies.push_back(*last_open_.companions.kept);
      EXPECT_NE(last_open_.companions.reason.find("removed by hand"), std::string::npos)
          << last_open_.companions.reason;
      EXPECT_NE(said.find(companion_report_line(main_path(), last_open_.companions)), std::string::npos) << said;
    }
    runs_.clear();
  }
  ASSERT_EQ(copies.size(), static_cast<std::size_t>(crashes));
  for (const auto& copy : copies) EXPECT_TRUE(fs::exists(copy)) << copy;
  EXPECT_TRUE(fs::is_directory(record));
  EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", next - 1, next - 1));
}

// Another copy of the shop that went on by itself from the same log (a
// copy taken to another computer): the next generation of each log has the
// same first salt and another second one. The shop's own log is left as a
// crash leaves it; the other copy's log is returned, `rows` bills long.
TEST_F(ShopLog, ALogOfTheSameGenerationFromAnotherCopyIsAStrangersLog) {
  const auto stranger = another_copys_log(2);
  if (HasFatalFailure()) return;
  write_file(wal(), stranger);
  fs::remove(companion_path(main_path(), "-shm"));
  LocalDb& after = start();
  // Copied aside before anything applied it.
  EXPECT_TRUE(last_open_.companions.kept);
  EXPECT_NE(last_open_.companions.outcome, CompanionOutcome::none);
  ASSERT_TRUE(pos_db_close(after));
  EXPECT_EQ(integrity_rows(main_path()), "ok");
}

// The shop's own log written over the longer log of the other copy: the
// frames past the shop's own carry the other salt-2, so SQLite stops before
// them and they drop nothing of the shop's; the log is the shop's own.
TEST_F(ShopLog, FramesOfAnotherCopysLogPastTheShopsOwnDropNothing) {
  const auto stranger = another_copys_log(60);
  if (HasFatalFailure()) return;
  auto own = read_bytes(wal());
  ASSERT_LT(own.size(), stranger.size());
  own.insert(own.end(), stranger.begin() + static_cast<std::ptrdiff_t>(own.size()), stranger.end());
  write_file(wal(), own);
  LocalDb& after = start();
  EXPECT_EQ(last_open_.companions.outcome, CompanionOutcome::applied);
  EXPECT_FALSE(last_open_.companions.kept);
  ASSERT_TRUE(pos_db_close(after));
  EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", logged_shop_bills + 20, logged_shop_bills + 20));
  EXPECT_EQ(integrity_rows(main_path()), "ok");
}

// A shop on a file system that cannot swap two names, rename without
// replacing or make a second name (FAT and exFAT through FUSE answer so):
// the record is replaced whole by a new file there, so twenty kills of the
// till in the middle of its saves keep every bill, each copy they cost
// listed, the record's trouble is never said, and a clean start then reads
// no whole file.
TEST_F(ShopLog, TwentyKillsOnAFileSystemWithoutANameSwapKeepTheRecord) {
  platform::play_file_system_lacks({.exchange = true, .no_replace_rename = true, .hard_links = true});
  struct Unplay {
    ~Unplay() { platform::play_file_system_lacks({}); }
  } unplay;
  constexpr int kills = 20;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    auto driver = backuptest::paused_driver({"save", folder_.path().native(), fmt::format("K{}", kill), "lacking"});
    ASSERT_TRUE(driver);
    driver->kill_and_wait();
    ASSERT_GT(fs::file_size(wal()), 0u);
  }
  LocalDb& run = start();
  EXPECT_EQ(last_open_.companions.outcome, CompanionOutcome::applied);
  EXPECT_FALSE(last_open_.record_trouble) << *last_open_.record_trouble;
  ASSERT_TRUE(pos_db_close(run));
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    EXPECT_EQ(query_text(main_path(), fmt::format("SELECT count(*) >= 250 AND count(*) = count(DISTINCT docno) FROM "
                                                  "sl_cs WHERE docno LIKE 'K{}-%'",
                                                  kill)),
              "1");
  }
  EXPECT_EQ(integrity_rows(main_path()), "ok");
  // Each copy is the file and its log: two names.
  const std::vector<std::string> copies = kept_copies();
  std::fprintf(stderr, "twenty kills left %zu copied files\n", copies.size());
  RecordProperty("copied_files_left", static_cast<int>(copies.size()));
  EXPECT_EQ(copies.size(), 2 * shop_file_record_read(main_path()).kept_for_good.size());
  EXPECT_EQ(names_starting(folder_.path(), ".vontrel-"), std::vector<std::string>{});
  runs_.clear();
  const std::uint64_t size = fs::file_size(main_path());
  const std::uint64_t before = testing::process_bytes_read();
  LocalDb& clean = start();
  const std::uint64_t read = testing::process_bytes_read() - before;
  std::fprintf(stderr, "a clean start read %llu bytes of a %llu-byte file\n", static_cast<unsigned long long>(read),
               static_cast<unsigned long long>(size));
  RecordProperty("clean_start_bytes_read", std::to_string(read));
  RecordProperty("file_bytes", std::to_string(size));
  EXPECT_EQ(last_open_.companions.outcome, CompanionOutcome::none);
  EXPECT_FALSE(last_open_.record_trouble) << *last_open_.record_trouble;
  EXPECT_LT(read, size / 4);
  ASSERT_TRUE(pos_db_close(clean));
}

}  // namespace
}  // namespace vontrel::localdb
