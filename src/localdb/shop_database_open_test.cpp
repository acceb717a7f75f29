#include "localdb/shop_database_open.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "localdb/pos_db_recovery.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/templates.hpp"
#include "localdb/test_support.hpp"
#include "platform/core/files.hpp"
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
  std::vector<std::string> work_files() const { return names_starting(folder_.path(), ".vontrel-"); }
  // A log or journal with bytes (a read-only connection may leave an empty
  // one, which SQLite reads as nothing).
  bool companions_left() const {
    return std::ranges::any_of(std::vector<std::string>{"-wal", "-journal"}, [this](const std::string& s) {
      const fs::path companion = companion_path(main_path(), s);
      return fs::exists(companion) && fs::file_size(companion) > 0;
    });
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
    EXPECT_EQ(write_a_bill(), "written");
    ASSERT_TRUE(pos_db_close(local_db_));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sl_cs"), std::to_string(shop_bills + 1));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sqlite_schema WHERE name = 'other_stock'"), "0");
    EXPECT_FALSE(companions_left());
    EXPECT_TRUE(work_files().empty());

    // The copy is the file and the companion as they were found.
    ASSERT_TRUE(opened->companions.kept);
    const auto kept = kept_copies();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(folder_ / kept[0], *opened->companions.kept);
    EXPECT_EQ(read_bytes(*opened->companions.kept), shop_bytes);
    EXPECT_EQ(read_bytes(companion_path(*opened->companions.kept, suffix)), foreign);

    // The next start finds nothing to settle, and the shop was told.
    LocalDb next_run(folder_.path());
    start_with_database_at(next_run, main_path());
    auto again = pos_db_init(next_run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->companions.outcome, CompanionOutcome::none);
    EXPECT_EQ(kept_copies().size(), 2u);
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

}  // namespace
}  // namespace vontrel::localdb

namespace vontrel::localdb {
namespace {

using namespace dbtest;
namespace fs = std::filesystem;

// The dated copies of the shop's own companions are bounded (the newest
// stay); the copy of a set-aside companion stays whatever the count, and a
// record edited to name other files removes none of them.
TEST_F(ShopDatabaseOpen, DatedCopiesOfTheShopsOwnCompanionsAreBounded) {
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
  for (int round = 0; round < static_cast<int>(own_log_copies_kept) + 2; ++round) {
    SCOPED_TRACE(round);
    const fs::path live = folder_ / fmt::format("live-{}.sqlite", round);
    fs::copy_file(main_path(), live);
    auto db = open_test_connection(live.native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO sl_cs (docno) VALUES ('L" +
                     std::to_string(round) + "')");
    fs::remove(main_path());
    remove_sqlite_companions(main_path());
    crash_image(live, main_path(), "-wal");
    db->close();
    LocalDb run(folder_.path());
    start_with_database_at(run, main_path());
    auto opened = pos_db_init(run, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->companions.outcome, CompanionOutcome::applied);
    ASSERT_TRUE(opened->companions.kept);
    applied.push_back(*opened->companions.kept);
    ASSERT_TRUE(pos_db_close(run));
  }
  std::vector<std::string> expected{set_aside->companions.kept->filename().native(),
                                    set_aside->companions.kept->filename().native() + "-wal"};
  for (auto it = applied.end() - static_cast<std::ptrdiff_t>(own_log_copies_kept); it != applied.end(); ++it) {
    expected.push_back(it->filename().native());
    expected.push_back(it->filename().native() + "-wal");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept_copies(), expected);
  EXPECT_TRUE(fs::exists(main_path()));
  EXPECT_TRUE(fs::exists(folder_ / "other.sqlite"));
  EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 L4", 3000 + own_log_copies_kept + 2));
}

}  // namespace
}  // namespace vontrel::localdb
