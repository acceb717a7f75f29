#include "localdb/shop_database_open.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <thread>

#include "localdb/backup_test_support.hpp"
#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/backup_restore_work.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/shop_file_record.hpp"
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

constexpr int shop_bills = 3000;
const std::string all_bills = "3000 B00001 B03000";

// The shop's database as shipped, with a day of bills, at the main path.
class ShopDatabaseOpen : public LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), shop_bills);
    ASSERT_EQ(bill_summary(main_path()), all_bills);
  }
  Result<DatabaseFile> init() {
    return pos_db_init(local_db_, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
  }
  std::vector<std::string> kept_copies() const { return names_starting(folder_.path(), "vontrel-0001-"); }
  // The copies an older program kept of the shop's companions before it
  // removed the oldest.
  static constexpr std::size_t older_bound = 3;
  std::vector<std::string> work_files() const { return names_starting(folder_.path(), ".vontrel-"); }
  // A log or journal with bytes (a read-only connection may leave an empty
  // one, which SQLite reads as nothing).
  bool companions_left() const {
    return std::ranges::any_of(std::vector<std::string>{"-wal", "-journal"}, [this](const std::string& s) {
      const fs::path companion = companion_path(main_path(), s);
      return fs::exists(companion) && fs::file_size(companion) > 0;
    });
  }
  // The file at `main` put in place with a log of its own that no record
  // knows (a copy of a live file, as a technician's copy), then a start on
  // it: the log is applied with a dated copy, which `kept` receives.
  void applied_copy_round(const fs::path& main, const std::string& docno, std::vector<fs::path>& kept) {
    const fs::path live = database_folder_of(main) / ("live-" + docno + ".sqlite");
    fs::copy_file(main, live);
    auto db = open_test_connection(live.native());
    ASSERT_TRUE(db);
    run_sql(*db,
            "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO sl_cs (docno) VALUES ('" + docno + "')");
    fs::remove(main);
    remove_sqlite_companions(main);
    crash_image(live, main, "-wal");
    db->close();
    LocalDb run(folder_.path());
    start_with_database_at(run, main);
    auto opened = pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->companions.outcome, CompanionOutcome::applied);
    ASSERT_TRUE(opened->companions.kept);
    // Named to the shop as the program's never to remove.
    EXPECT_NE(opened->companions.reason.find("kept until it is removed by hand"), std::string::npos)
        << opened->companions.reason;
    kept.push_back(*opened->companions.kept);
    ASSERT_TRUE(pos_db_close(run));
  }
  // A write through the shared connection, as the till's next bill.
  std::string write_a_bill() {
    auto guard = hold_shared_connection(local_db_);
    if (!guard) return guard.error().message;
    auto done = guard->connection().exec("INSERT INTO sl_cs (docno) VALUES ('B09999')");
    return done ? "written" : done.error().message;
  }
};

// Another database's log or hot journal beside the shop's file: SQLite
// would make the shop's file that database (a log) or tear it (a journal).
// The companions are kept aside with a copy of the file, and the file
// opens alone with every bill.
class ForeignCompanion : public ShopDatabaseOpen, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForeignCompanion, IsSetAsideAndEveryBillStays) {
  {
    const char* suffix = GetParam();
    const auto shop_bytes = read_bytes(main_path());
    const auto foreign = other_database_companion(folder_ / "other.sqlite", std::string(suffix) == "-wal");
    write_file(companion_path(main_path(), suffix), foreign);

    auto opened = init();
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(opened->existed);
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::set_aside);
    EXPECT_FALSE(opened->companions.reason.empty());
    // In words: no byte of the file SQLite's message may quote.
    EXPECT_TRUE(std::ranges::all_of(opened->companions.reason, [](char c) {
      return c == '\n' || (c >= 0x20 && c < 0x7f);
    })) << opened->companions.reason;
    EXPECT_EQ(write_a_bill(), "written");
    ASSERT_TRUE(pos_db_close(local_db_));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(shop_bills + 1));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sqlite_schema WHERE name = 'other_stock'"), "0");
    EXPECT_FALSE(companions_left());
    EXPECT_TRUE(work_files().empty());

    // The companion as it was found is kept: renamed whole when its own
    // bytes prove it another file's (a journal's first page of another
    // change counter), else with a copy of the file as it was.
    ASSERT_TRUE(opened->companions.kept);
    const auto kept = kept_copies();
    if (opened->companions.renamed_aside) {
      EXPECT_EQ(kept.size(), 0u);
      EXPECT_EQ(read_bytes(*opened->companions.kept), foreign);
      EXPECT_NE(opened->companions.kept->filename().native().find(std::string("-foreign") + suffix), std::string::npos);
    } else {
      ASSERT_EQ(kept.size(), 2u);
      EXPECT_EQ(folder_ / kept[0], *opened->companions.kept);
      EXPECT_EQ(read_bytes(*opened->companions.kept), shop_bytes);
      EXPECT_EQ(read_bytes(companion_path(*opened->companions.kept, suffix)), foreign);
    }

    // The next start finds nothing to settle, and the shop was told.
    LocalDb next_run(folder_.path());
    start_with_database_at(next_run, main_path());
    auto again = pos_db_init(next_run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->companions.outcome, CompanionOutcome::none);
    EXPECT_EQ(kept_copies().size(), kept.size());
  }
}

INSTANTIATE_TEST_SUITE_P(LogAndJournal, ForeignCompanion, ::testing::Values("-wal", "-journal"));

// The shop's own log or journal, left by a power cut, is applied as SQLite
// would: the log's commits are kept, the journal's half-done transaction is
// undone.
TEST_F(ShopDatabaseOpen, TheShopsOwnCompanionFromAPowerCutIsApplied) {
  struct Case {
    const char* suffix;
    const char* work;
    std::string bills_after;
  };
  const Case cases[] = {
      {"-wal", "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO sl_cs (docno) VALUES ('B03001')",
       "3001 B00001 B03001"},
      {"-journal",
       "PRAGMA cache_size=8; BEGIN; DELETE FROM sl_cs WHERE docno > 'B00010'; UPDATE sl_cs SET "
       "description = hex(randomblob(200))",
       all_bills},
  };
  const fs::path shop = folder_ / "shop.sqlite";
  fs::copy_file(main_path(), shop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    const fs::path live = folder_ / (std::string("live") + c.suffix + ".sqlite");
    fs::copy_file(shop, live);
    auto db = open_test_connection(live.native());
    ASSERT_TRUE(db);
    run_sql(*db, c.work);
    fs::remove(main_path());
    remove_sqlite_companions(main_path());
    crash_image(live, main_path(), c.suffix);
    db->close();

    auto opened = init();
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
    ASSERT_TRUE(pos_db_close(local_db_));
    EXPECT_EQ(bill_summary(main_path()), c.bills_after);
    EXPECT_EQ(pos_db_quick_check(main_path()).value_or(std::vector<std::string>{}), std::vector<std::string>{"ok"});
    EXPECT_FALSE(companions_left());
    EXPECT_TRUE(work_files().empty());
    ASSERT_TRUE(opened->companions.kept);
    EXPECT_TRUE(fs::exists(companion_path(*opened->companions.kept, c.suffix)));
  }
}

// A file the quick check calls malformed is not opened at the first open
// of a run: not a byte of it changes, a copy of it is kept (once), and the
// answer sends the shop to the recovery.
TEST_F(ShopDatabaseOpen, ADamagedFileIsNotWrittenToAndPointsAtRecovery) {
  const std::string root = query_text(main_path(), "SELECT rootpage FROM sqlite_schema WHERE name = 'sl_cs'");
  damage_page(main_path(), std::stoll(root));
  const auto damaged = read_bytes(main_path());

  auto opened = init();
  ASSERT_FALSE(opened);
  const std::string& text = opened.error().message;
  EXPECT_NE(text.find("is damaged and was not opened, so nothing was written to it"), std::string::npos) << text;
  EXPECT_NE(text.find("Use Recover Database"), std::string::npos) << text;
  EXPECT_NE(text.find("SQLite quick_check: "), std::string::npos) << text;
  EXPECT_EQ(write_a_bill(), text);
  EXPECT_EQ(read_bytes(main_path()), damaged);
  EXPECT_FALSE(companions_left());
  const auto kept = kept_copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(text.find(kept[0]), std::string::npos) << text;
  EXPECT_EQ(read_bytes(folder_ / kept[0]), damaged);
}

// Once the run judged a file, the next openings neither check it again nor
// copy it again; a file put in its place is judged afresh.
TEST_F(ShopDatabaseOpen, ARunJudgesEachFileOnce) {
  FirstOpenRecord record;
  ASSERT_TRUE(shop_database_open(record, main_path(), 0x02));
  // Damage made while the run works on the file is the recovery's
  // business, not the opening's: the file is not checked again.
  const std::string root = query_text(main_path(), "SELECT rootpage FROM sqlite_schema WHERE name = 'sl_cs'");
  damage_page(main_path(), std::stoll(root));
  EXPECT_TRUE(shop_database_open(record, main_path(), 0x02));

  const fs::path replaced = folder_ / "replaced.sqlite";
  fs::copy_file(main_path(), replaced);
  fs::rename(replaced, main_path());
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto refused = shop_database_open(record, main_path(), 0x02);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().refused);
  }
  EXPECT_EQ(kept_copies().size(), 1u);
  write_file(main_path(), blank_database_image());
  EXPECT_TRUE(shop_database_open(record, main_path(), 0x02));
}

// The till and the center agent meet the same foreign log at once (each
// with its own run's record): one settles it, the other finds it gone or the
// file held; both open the shop's file with every bill, and one copy stays.
TEST_F(ShopDatabaseOpen, TwoProgramsMeetingTheSameCompanionSettleItOnce) {
  const auto foreign = other_database_companion(folder_ / "other.sqlite", true);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (const auto& name : kept_copies()) fs::remove(folder_ / name);
    // No record: the log is no proven stranger's, and costs its copies.
    shop_file_record_remove(main_path());
    write_file(companion_path(main_path(), "-wal"), foreign);
    FirstOpenRecord till_run;
    FirstOpenRecord agent_run;
    std::vector<std::string> counts(2);
    std::thread agent([&] {
      auto db = shop_database_open(agent_run, main_path(), 0x02);
      counts[1] = db ? query_text(*db, "SELECT count(*) FROM sl_cs") : db.error().text;
    });
    {
      auto db = shop_database_open(till_run, main_path(), 0x02);
      counts[0] = db ? query_text(*db, "SELECT count(*) FROM sl_cs") : db.error().text;
    }
    agent.join();
    EXPECT_EQ(counts, std::vector<std::string>(2, std::to_string(shop_bills)));
    EXPECT_EQ(kept_copies().size(), 2u);
    EXPECT_FALSE(companions_left());
    EXPECT_EQ(work_files(), std::vector<std::string>{});
  }
}

// While another part of the program settles a companion (it holds the lock
// and reads the file to copy it, as a connection holds it), an opening does
// not take the file for held and open it past the companion: it waits for
// the lock, and one that stays taken refuses the file, with nothing opened
// or applied.
TEST_F(ShopDatabaseOpen, AnOpeningWaitsForTheSettlingNotForACopyOfTheFile) {
  const auto foreign = other_database_companion(folder_ / "other.sqlite", true);
  write_file(companion_path(main_path(), "-wal"), foreign);
  const auto before = read_bytes(main_path());
  auto settling = shop_file_lock_take(main_path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(settling) << settling.error().message;
  auto copying = platform::open_for_reading(main_path());
  ASSERT_TRUE(copying) << copying.error().message;
  FirstOpenRecord run;
  auto opened = shop_database_open(run, main_path(), 0x02);
  ASSERT_FALSE(opened) << "opened past the companion: " << query_text(*opened, "SELECT count(*) FROM sl_cs");
  EXPECT_NE(opened.error().text.find("are being settled by another program"), std::string::npos) << opened.error().text;
  EXPECT_EQ(read_bytes(main_path()), before);
  EXPECT_EQ(read_bytes(companion_path(main_path(), "-wal")), foreign);
}

// A companion in use by a connection is that connection's: nothing is
// copied or moved.
TEST_F(ShopDatabaseOpen, ACompanionInUseIsLeftAlone) {
  auto holder = open_test_connection(main_path().native());
  ASSERT_TRUE(holder);
  run_sql(*holder, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO sl_cs (docno) VALUES ('B03001')");
  auto opened = init();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::none);
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(write_a_bill(), "written");
  EXPECT_EQ(query_text(*holder, "SELECT count(*) FROM sl_cs"), "3002");
}

// The same log in use by another program's SQLite connection (the center
// agent as a process of its own), which no record of this run knows: it is
// that connection's, nothing is copied or moved, and the till opens beside
// it and writes.
TEST_F(ShopDatabaseOpen, ACompanionInUseByAnotherProgramIsLeftAlone) {
  platform::ProcessSpec holder_start{
      "/usr/bin/sqlite3",
      {"-batch", "-cmd", "PRAGMA journal_mode=WAL", "-cmd", "PRAGMA wal_autocheckpoint=0", "-cmd",
       "INSERT INTO sl_cs (docno) VALUES ('B03001')", "-cmd", ".print ready", main_path().native()}};
  holder_start.input = platform::Stream::pipe;
  holder_start.output = platform::Stream::pipe;
  auto holder = platform::start_process(holder_start);
  ASSERT_TRUE(holder) << holder.error().message;
  std::array<std::uint8_t, 12> said{};
  auto got = platform::read_full(holder->output_fd(), said);
  ASSERT_TRUE(got && *got == said.size());
  ASSERT_EQ(std::string(said.begin(), said.end()), "wal\n0\nready\n");
  ASSERT_TRUE(companions_left());
  auto opened = init();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::none);
  EXPECT_TRUE(kept_copies().empty());
  EXPECT_EQ(write_a_bill(), "written");
  ASSERT_TRUE(pos_db_close(local_db_));
  ASSERT_TRUE(holder->finish());
  EXPECT_EQ(bill_summary(main_path()), "3002 B00001 B09999");
}

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

using namespace dbtest;
namespace fs = std::filesystem;

// Companions nothing proves the shop's own (a log of salts the record never
// saw) applied at more starts than an older program's bound of three
// copies: every dated copy of the file as it was stays with its bills and
// is named to the shop, and so do the copies an older program's record
// listed for its bound. A record edited to name other files removes none
// of them.
TEST_F(ShopDatabaseOpen, CopiesOfTheFileAsItWasBeforeUnprovenCompanionsAreKeptForGood) {
  write_file(companion_path(main_path(), "-wal"), other_database_companion(folder_ / "other.sqlite", true));
  auto set_aside = init();
  ASSERT_TRUE(set_aside) << set_aside.error().message;
  ASSERT_EQ(set_aside->companions.outcome, CompanionOutcome::set_aside);
  ASSERT_TRUE(pos_db_close(local_db_));
  const fs::path record = companion_path(main_path(), "-record");
  std::string edited = testing::read_text(record);
  edited += "copy vontrel-0001.sqlite\ncopy ../vontrel-0001.sqlite\ncopy other.sqlite\n";
  write_text(record, edited);

  std::vector<fs::path> applied;
  for (std::size_t round = 0; round < older_bound + 2; ++round) {
    SCOPED_TRACE(round);
    applied_copy_round(main_path(), "L" + std::to_string(round), applied);
  }
  // The first copy listed as an older program listed it, for its bound.
  std::string older = testing::read_text(record);
  for (std::string_view key : {"kept ", "kept-file "})
    for (auto at = older.find(key); at != std::string::npos; at = older.find(key, at + 1))
      if (at == 0 || older[at - 1] == '\n') older.replace(at, 4, "copy");
  write_text(record, older);
  applied_copy_round(main_path(), "L-older", applied);
  std::vector<std::string> expected{set_aside->companions.kept->filename().native(),
                                    set_aside->companions.kept->filename().native() + "-wal"};
  for (const fs::path& copy : applied) {
    expected.push_back(copy.filename().native());
    expected.push_back(copy.filename().native() + "-wal");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept_copies(), expected);
  // Each copy, read on a copy of its own, holds the bills of its start
  // with the log it was found with.
  const fs::path reading = folder_ / "reading";
  fs::create_directory(reading);
  for (std::size_t round = 0; round < applied.size(); ++round) {
    SCOPED_TRACE(round);
    const fs::path read = reading / applied[round].filename();
    for (const char* suffix : {"", "-wal"})
      fs::copy_file(companion_path(applied[round], suffix), companion_path(read, suffix));
    const std::string docno = round < older_bound + 2 ? "L" + std::to_string(round) : "L-older";
    EXPECT_EQ(query_text(read, "SELECT count(*) FROM sl_cs WHERE docno = '" + docno + "'"), "1");
    EXPECT_EQ(query_text(read, "SELECT count(*) FROM sl_cs"), std::to_string(3000 + round + 1));
  }
  // Listed with the set-aside companion's copy, each proven by its files.
  EXPECT_EQ(shop_file_record_read(main_path()).kept_for_good.size(), applied.size() + 1);
  EXPECT_TRUE(fs::exists(main_path()));
  EXPECT_TRUE(fs::exists(folder_ / "other.sqlite"));
  EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 L4", 3000 + applied.size()));
}

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

using namespace dbtest;
namespace fs = std::filesystem;

// Another till's file, log, index and record copied into this folder (a
// technician moving a shop's data): the copied record names this folder's
// set-aside copy and the new copy, and removes neither; nor does an edited
// record that lists a copy twice. The set-aside copy is the only place its
// bills exist.
TEST_F(ShopDatabaseOpen, ARecordFromAnotherTillRemovesNothingHere) {
  write_file(companion_path(main_path(), "-wal"), other_database_companion(folder_ / "other.sqlite", true));
  auto set_aside = init();
  ASSERT_TRUE(set_aside) << set_aside.error().message;
  ASSERT_EQ(set_aside->companions.outcome, CompanionOutcome::set_aside);
  ASSERT_TRUE(pos_db_close(local_db_));
  const fs::path aside = *set_aside->companions.kept;
  const auto aside_bytes = read_bytes(companion_path(aside, "-wal"));

  const fs::path other_till = folder_ / "other-till";
  fs::create_directory(other_till);
  const fs::path other_main = other_till / main_path().filename();
  fs::copy_file(main_path(), other_main);
  std::vector<fs::path> other_copies;
  for (std::size_t round = 0; round < older_bound; ++round)
    applied_copy_round(other_main, "T" + std::to_string(round), other_copies);
  {
    LocalDb other(other_till);
    start_with_database_at(other, other_main);
    ASSERT_TRUE(pos_db_init(other, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); }));
    ASSERT_TRUE(pos_db_execute(other, "INSERT INTO sl_cs (docno) VALUES ('T-last')", {}));
    run_ends_without_checkpoint(other);
  }
  ASSERT_TRUE(fs::exists(companion_path(other_main, "-wal")));
  ASSERT_EQ(other_copies.front().filename(), aside.filename());
  for (const char* suffix : {"", "-wal", "-shm", "-record"})
    fs::copy_file(companion_path(other_main, suffix), companion_path(main_path(), suffix),
                  fs::copy_options::overwrite_existing);
  // An edit that lists the first name again.
  const fs::path record = companion_path(main_path(), "-record");
  write_text(record, testing::read_text(record) +
                         testing::read_text(record).substr(testing::read_text(record).find("\nkept ") + 1));

  LocalDb run(folder_.path());
  start_with_database_at(run, main_path());
  auto opened = pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
  ASSERT_TRUE(opened->companions.kept);
  ASSERT_TRUE(pos_db_close(run));
  EXPECT_TRUE(fs::exists(aside));
  EXPECT_TRUE(read_bytes(companion_path(aside, "-wal")) == aside_bytes);
  EXPECT_TRUE(fs::exists(*opened->companions.kept));
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE docno = 'T-last'"), "1");
  const auto listed = testing::read_text(record);
  for (const auto& name : kept_copies()) {
    const std::string line = "kept " + name + "\n";
    std::size_t count = 0;
    for (auto at = listed.find(line); at != std::string::npos; at = listed.find(line, at + 1)) ++count;
    EXPECT_LE(count, 1u) << name << "\n" << listed;
  }
}

// A dated copy written over in place since it was made, even with its old
// size and times put back, is no longer the program's: it leaves the
// record's list and stays, as every other copy does.
TEST_F(ShopDatabaseOpen, ACopyChangedSinceItWasMadeIsNeverRemoved) {
  std::vector<fs::path> made;
  for (std::size_t round = 0; round < older_bound; ++round)
    applied_copy_round(main_path(), "C" + std::to_string(round), made);
  const fs::path oldest = made.front();
  const auto times = fs::last_write_time(oldest);
  write_file(oldest, read_bytes(oldest));
  fs::last_write_time(oldest, times);
  applied_copy_round(main_path(), "C-past-three", made);
  applied_copy_round(main_path(), "C-next", made);
  for (const fs::path& copy : made) EXPECT_TRUE(fs::exists(copy)) << copy;
  const auto listed = shop_file_record_read(main_path()).kept_for_good;
  EXPECT_EQ(listed.size(), made.size() - 1);
  EXPECT_TRUE(std::ranges::none_of(listed, [&oldest](const KeptCopy& copy) { return copy.name == oldest.filename(); }));
}

// A copy another program has open (someone reading it) stays, and so it
// does once let go; a file of the copy's stem that no dated name gives is
// never removed, even listed with its true identity.
TEST_F(ShopDatabaseOpen, NoStartRemovesADatedCopyOrAFileOfItsStem) {
  ASSERT_TRUE(init());
  ASSERT_TRUE(pos_db_close(local_db_));
  const fs::path notes = folder_ / "vontrel-0001-notes.sqlite";
  write_text(notes, "the shop's own notes");
  const auto id = file_identity(notes);
  ASSERT_TRUE(id);
  const fs::path record = companion_path(main_path(), "-record");
  std::string text = testing::read_text(record);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  write_text(record, text + fmt::format("copy vontrel-0001-notes.sqlite\ncopy-file - {} {} {} {} {}\n", id->device,
                                        id->inode, id->size, id->modified_ns, id->changed_ns));
  std::vector<fs::path> made;
  for (std::size_t round = 0; round < older_bound; ++round)
    applied_copy_round(main_path(), "H" + std::to_string(round), made);
  const fs::path oldest = made.front();
  platform::ProcessSpec reader{"/bin/sh", {"-c", "exec 3<\"$0\"; echo ready; read line", oldest.native()}};
  reader.input = platform::Stream::pipe;
  reader.output = platform::Stream::pipe;
  auto holder = platform::start_process(reader);
  ASSERT_TRUE(holder) << holder.error().message;
  std::array<std::uint8_t, 6> said{};
  auto got = platform::read_full(holder->output_fd(), said);
  ASSERT_TRUE(got && *got == said.size());
  applied_copy_round(main_path(), "H-past-three", made);
  EXPECT_TRUE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(made[1]));
  ASSERT_TRUE(holder->finish("\n"));
  applied_copy_round(main_path(), "H-let-go", made);
  for (const fs::path& copy : made) EXPECT_TRUE(fs::exists(copy)) << copy;
  EXPECT_EQ(testing::read_text(notes), "the shop's own notes");
}

// Another program holding the file (the center agent) when the till's
// last connection ends: the record marks no clean close, since the other
// program may still write; once nobody else holds it, the close marks it.
TEST_F(ShopDatabaseOpen, TheCleanMarkWaitsUntilNoOtherProgramHoldsTheFile) {
  platform::ProcessSpec holder_start{"/bin/sh",
                                     {"-c", "exec 3<\"$1\"; echo held; exec sleep 3600", "sh", main_path().native()}};
  holder_start.output = platform::Stream::pipe;
  auto holder = platform::start_process(holder_start);
  ASSERT_TRUE(holder) << holder.error().message;
  char said[5] = {};
  ASSERT_EQ(::read(holder->output_fd(), said, 5), 5);
  ASSERT_EQ(std::string(said, 5), "held\n");
  ASSERT_TRUE(init());
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_FALSE(shop_file_record_read(main_path()).closed);
  holder->kill_and_wait();

  ASSERT_TRUE(init());
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_EQ(shop_file_record_read(main_path()).closed, file_identity(main_path()));
}

// A change of the record replaces it whole: a reader that opened it before
// reads the old record to its end, never a mix.
TEST_F(ShopDatabaseOpen, TheRecordIsReplacedWholeAtEachChange) {
  ASSERT_TRUE(init());
  ASSERT_TRUE(pos_db_close(local_db_));
  const fs::path record = companion_path(main_path(), "-record");
  for (int change = 0; change < 3; ++change) {
    SCOPED_TRACE(change);
    const std::string before = testing::read_text(record);
    std::ifstream held(record, std::ios::binary);
    ASSERT_TRUE(held);
    ASSERT_TRUE(shop_file_record_change(main_path(), [change](ShopFileRecord& changed) {
      changed.told.push_back("reader " + std::to_string(change));
    }));
    const std::string after = testing::read_text(record);
    ASSERT_NE(after, before);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), before);
  }
}

// A stranger's log beside the shop's file when the database check runs, and
// when an interrupted restore's settling asks whether the live file holds
// data: neither reads the file through a plain connection that would apply
// the log. The check settles it first (a copy kept aside) and reads the file
// alone; the restore's question leaves file and log as they are.
TEST_F(ShopDatabaseOpen, TheCheckAndTheRestoresSettlingNeverApplyAStrangersLog) {
  const auto foreign = other_database_companion(folder_ / "other.sqlite", true);
  const fs::path wal = companion_path(main_path(), "-wal");
  write_file(wal, foreign);
  const auto file_bytes = read_bytes(main_path());
  EXPECT_EQ(live_database_state(main_path()), LiveDatabase::holds_data);
  EXPECT_TRUE(read_bytes(main_path()) == file_bytes);
  EXPECT_TRUE(read_bytes(wal) == foreign);

  const auto checked = pos_db_check(local_db_);
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.messages, std::vector<std::string>{"ok"});
  EXPECT_FALSE(companions_left());
  ASSERT_EQ(kept_copies().size(), 2u);
  EXPECT_TRUE(read_bytes(companion_path(folder_ / kept_copies()[0], "-wal")) == foreign);
  EXPECT_EQ(bill_summary(main_path()), all_bills);
}

// A stranger's hot journal whose first page points the shop's schema at
// pages of the shop's own rows: SQLite's message would quote those rows as
// a table's name. The reason the shop reads says what failed in words and
// quotes nothing of the file.
TEST_F(ShopDatabaseOpen, AStrangersJournalIsSetAsideWithAReasonInWords) {
  const fs::path scratch = folder_ / "other.sqlite";
  std::vector<std::uint8_t> journal;
  {
    auto db = open_test_connection(scratch.native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA cache_size=8");
    for (int table = 0; table < 80; ++table) {
      std::string columns;
      for (int column = 0; column < 20; ++column)
        columns += fmt::format("{}column_with_a_long_name_{} TEXT", column ? ", " : "", column);
      run_sql(*db, fmt::format("CREATE TABLE t{} ({})", table, columns));
    }
    run_sql(*db, "CREATE TABLE other_stock (id INTEGER PRIMARY KEY, note TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO other_stock (note) SELECT hex(randomblob(30)) FROM n");
    run_sql(*db, "BEGIN; UPDATE other_stock SET note = hex(randomblob(70)); CREATE TABLE late (x)");
    journal = read_bytes(companion_path(scratch, "-journal"));
  }
  ASSERT_GT(journal.size(), 4096u);
  // A shop file whose schema is one page, its bills on the pages after it.
  fs::remove(main_path());
  {
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "CREATE TABLE sl_cs (docno TEXT, docdate TEXT, description TEXT)");
  }
  add_bills(main_path(), shop_bills);
  const auto file_bytes = read_bytes(main_path());
  write_file(companion_path(main_path(), "-journal"), journal);
  auto settled = shop_companions_settle(local_db_.first_opens, main_path());
  ASSERT_TRUE(settled) << settled.error().message;
  EXPECT_EQ(settled->outcome, CompanionOutcome::set_aside);
  const std::string& reason = settled->reason;
  EXPECT_FALSE(reason.empty());
  // Nothing of the bills' rows (their date, their text).
  for (const char* row_text : {"2025-12-14", "busy day at the counter"})
    EXPECT_EQ(reason.find(row_text), std::string::npos) << reason;
  EXPECT_TRUE(std::ranges::all_of(reason, [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); })) << reason;
  EXPECT_TRUE(read_bytes(main_path()) == file_bytes);
}

// The shop's file in the journal mode it comes in ("delete"), as a kill of
// the till leaves it with no transaction in flight: every save since the
// last clean stop changed its size and times, and none wrote the record.
// The first start reads what SQLite's own open reads, not the file; so it
// does beside a journal with nothing in it. A file put in place by hand, or
// a hot journal that may be a stranger's, is still read whole.
TEST_F(ShopDatabaseOpen, TheFirstStartAfterACrashInTheTemplatesJournalModeReadsNoWholeFile) {
  add_bills(main_path(), 20000, shop_bills + 1);
  ASSERT_EQ(query_text(main_path(), "PRAGMA journal_mode"), "delete");
  std::vector<std::unique_ptr<LocalDb>> runs;
  auto start = [&]() -> LocalDb& {
    runs.push_back(std::make_unique<LocalDb>(folder_.path()));
    start_with_database_at(*runs.back(), main_path());
    auto opened = pos_db_init(*runs.back(), "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    EXPECT_TRUE(opened) << opened.error().message;
    if (opened) EXPECT_EQ(opened->companions.outcome, CompanionOutcome::none);
    return *runs.back();
  };
  // The till's saves after its clean start, then the kill: its opening
  // marked the file open, and no close cleared the mark.
  auto saves_then_kill = [&](int first) {
    ASSERT_TRUE(pos_db_close(start()));
    ASSERT_TRUE(shop_file_record_change(main_path(), [](ShopFileRecord& record) { record.open = true; }));
    add_bills(main_path(), 30, first);
  };
  auto journal_of_a_save_in_flight = [&] {
    const fs::path scratch = folder_ / "scratch.sqlite";
    fs::copy_file(main_path(), scratch);
    {
      auto db = open_test_connection(scratch.native());
      ASSERT_TRUE(db);
      run_sql(*db, "BEGIN; INSERT INTO sl_cs (docno) VALUES ('IN FLIGHT')");
      write_file(companion_path(main_path(), "-journal"), read_bytes(companion_path(scratch, "-journal")));
      run_sql(*db, "ROLLBACK");
    }
    fs::remove(scratch);
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool whole_file;
  };
  const Case cases[] = {
      {"killed after its saves", [&] { saves_then_kill(40001); }, false},
      {"killed at the first write of a save",
       [&] {
         saves_then_kill(40101);
         journal_of_a_save_in_flight();
       },
       false},
      {"put in place by hand",
       [&] {
         saves_then_kill(40201);
         fs::copy_file(main_path(), folder_ / "by-hand.sqlite");
         fs::rename(folder_ / "by-hand.sqlite", main_path());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    runs.clear();
    const std::uint64_t size = fs::file_size(main_path());
    const std::uint64_t before = testing::process_bytes_read();
    LocalDb& run = start();
    const std::uint64_t read = testing::process_bytes_read() - before;
    if (c.whole_file) {
      EXPECT_GE(read, size);
    } else {
      EXPECT_LT(read, size / 4);
    }
    EXPECT_FALSE(companions_left());
    ASSERT_TRUE(pos_db_close(run));
  }
  EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs WHERE docno = 'IN FLIGHT'"), "0");
  EXPECT_EQ(kept_copies(), std::vector<std::string>{});
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
}

// Kills of the till (SIGKILL, nothing cleaned up) in the middle of its bill
// saves in the templates' journal mode: a start after one reads no whole
// file and makes no copy, whether it meets nothing to settle (no journal
// left, or one with nothing in it) or the shop's own hot journal, which
// SQLite rolls back in place. Every saved bill is there, none twice, and
// the file passes the integrity check.
TEST_F(ShopDatabaseOpen, KillsDuringSavesInTheTemplatesJournalModeKeepEveryBill) {
  add_bills(main_path(), 20000, shop_bills + 1);
  ASSERT_EQ(query_text(main_path(), "PRAGMA journal_mode"), "delete");
  constexpr int kills = 5;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    auto driver = backuptest::paused_driver({"save", folder_.path().native(), fmt::format("K{}", kill)});
    ASSERT_TRUE(driver);
    driver->kill_and_wait();
    const std::uint64_t size = fs::file_size(main_path());
    LocalDb run(folder_.path());
    start_with_database_at(run, main_path());
    const std::uint64_t before = testing::process_bytes_read();
    auto opened = pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    const std::uint64_t read = testing::process_bytes_read() - before;
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_LT(read, size / 4);
    EXPECT_NE(opened->companions.outcome, CompanionOutcome::set_aside) << opened->companions.reason;
    EXPECT_FALSE(opened->companions.kept);
    ASSERT_TRUE(pos_db_close(run));
  }
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    const std::string pattern = fmt::format("'K{}-%'", kill);
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) >= 250 AND count(*) = count(DISTINCT docno) AND count(*) = "
                                      "CAST(substr(max(docno), instr(max(docno), '-') + 1) AS INTEGER) FROM sl_cs "
                                      "WHERE docno LIKE " +
                                          pattern),
              "1");
  }
  EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace vontrel::localdb
