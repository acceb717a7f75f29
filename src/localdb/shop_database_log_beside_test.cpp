// What is laid beside the shop's file while the till runs in WAL mode: the
// log's name led to another file (another database's log renamed over it,
// or the log removed) while the connection writes its own log through its
// descriptor, and a journal SQLite never reads while the file is in WAL
// mode. The program judges from what it has open: every saved bill
// outlives a crash, nothing of a stranger's is applied or removed, and the
// clean close ends clean.
#include <gtest/gtest.h>

#include "localdb/companion_test_support.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/test_support.hpp"
#include "localdb/wal_log_reading.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr int beside_shop_bills = 3000;

class ShopLogBeside : public LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), beside_shop_bills);
    auto db = open_test_connection(main_path().native());
    ASSERT_TRUE(db);
    run_sql(*db, "PRAGMA journal_mode=WAL");
  }
  LocalDb& start() { return starts_.start(folder_.path(), main_path()); }
  fs::path wal() const { return companion_path(main_path(), "-wal"); }
  fs::path journal() const { return companion_path(main_path(), "-journal"); }
  // `bytes` put at `to` at once, as a copy or an unpacking puts a file.
  void lay(const std::vector<std::uint8_t>& bytes, const fs::path& to) {
    write_file(folder_ / "laid", bytes);
    fs::rename(folder_ / "laid", to);
  }
  std::vector<std::string> named(const std::string& suffix) const {
    return names_starting(folder_.path(), main_path().filename().native() + suffix);
  }
  std::vector<std::string> kept_copies() const { return names_starting(folder_.path(), "vontrel-0001-"); }
  // The hot journal of an older copy of the shop's file, in DELETE mode,
  // of a transaction that removed its last bills.
  std::vector<std::uint8_t> older_copys_journal() {
    const fs::path older = folder_ / "older" / main_path().filename();
    fs::create_directories(older.parent_path());
    fs::copy_file(main_path(), older);
    auto db = open_test_connection(older.native());
    EXPECT_TRUE(db);
    if (!db) return {};
    run_sql(*db, "PRAGMA journal_mode=DELETE");
    run_sql(*db, "PRAGMA cache_size=8; BEGIN; DELETE FROM sl_cs WHERE dockey > (SELECT max(dockey) - 20 FROM sl_cs); "
                 "UPDATE sl_cs SET description = hex(randomblob(200))");
    return read_bytes(companion_path(older, "-journal"));
  }

  ShopStarts starts_;
};

// The log's name leads elsewhere while the till saves: the saves made
// since are checkpointed into the file through the connection's own
// descriptors before they are answered, the record never takes the
// stranger's salts, and what lay at the name is set aside whole. A kill
// right after loses no bill, and the next start applies nothing.
TEST_F(ShopLogBeside, ALogNameLeadingElsewhereWhileTheTillSavesCostsNoBill) {
  struct Case {
    const char* name;
    bool stranger;
  };
  int next = beside_shop_bills + 1;
  for (const Case c : {Case{"another database's log renamed over it", true}, Case{"the log removed", false}}) {
    SCOPED_TRACE(c.name);
    LocalDb& run = start();
    save_bills(run, next, 10);
    const auto foreign = other_database_companion(folder_ / c.name, true);
    if (c.stranger) {
      lay(foreign, wal());
    } else {
      fs::remove(wal());
    }
    save_bills(run, next + 10, 5);
    next += 15;
    const ShopFileRecord record = shop_file_record_read(main_path());
    EXPECT_FALSE(record.log_salts);
    ASSERT_NO_FATAL_FAILURE(run_ends_without_checkpoint(run));
    starts_.runs.clear();

    EXPECT_FALSE(fs::exists(wal()));
    EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", next - 1, next - 1));
    const auto aside = named("-foreign-wal-");
    ASSERT_EQ(aside.size(), c.stranger ? 1u : 0u);
    if (c.stranger) EXPECT_EQ(read_bytes(folder_ / aside.front()), foreign);
    LocalDb& next = start();
    EXPECT_NE(starts_.last.companions.outcome, CompanionOutcome::applied);
    EXPECT_EQ(kept_copies(), std::vector<std::string>{});
    ASSERT_TRUE(pos_db_close(next));
    starts_.runs.clear();
    EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
    for (const auto& name : aside) fs::remove(folder_ / name);
  }
}

// Another database's log laid at the log's name after the till's last
// save: the close writes the open log into the file through its descriptor
// and leaves the stranger's log as it was, never removing it by name.
TEST_F(ShopLogBeside, TheCloseLeavesAStrangersLogAtTheLogsNameAsItWas) {
  LocalDb& run = start();
  save_bills(run, beside_shop_bills + 1, 10);
  const auto foreign = other_database_companion(folder_ / "other.sqlite", true);
  lay(foreign, wal());
  ASSERT_TRUE(pos_db_close(run));
  starts_.runs.clear();
  EXPECT_EQ(read_bytes(wal()), foreign);
  fs::rename(wal(), folder_ / "stranger-wal");
  EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", beside_shop_bills + 10, beside_shop_bills + 10));
}

// A journal SQLite never reads while the file is in WAL mode, laid beside
// the running till: its clean close sets it aside whole and ends clean, and
// the next start applies nothing and keeps no copy.
TEST_F(ShopLogBeside, AStrangersJournalBesideTheTillInWalModeIsSetAsideAtTheCleanClose) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> journal;
  };
  const std::vector<Case> cases{{"an older copy's journal", older_copys_journal()},
                                {"another database's journal", other_database_companion(folder_ / "j.sqlite", false)}};
  int next = beside_shop_bills + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.journal.size(), 4096u);
    LocalDb& run = start();
    save_bills(run, next, 5);
    lay(c.journal, journal());
    save_bills(run, next + 5, 2);
    next += 7;
    ASSERT_TRUE(pos_db_close(run));
    starts_.runs.clear();
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(shop_file_record_read(main_path()).open, false);
    const auto aside = named("-foreign-journal-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(folder_ / aside.front()), c.journal);
    fs::remove(folder_ / aside.front());

    LocalDb& again = start();
    EXPECT_NE(starts_.last.companions.outcome, CompanionOutcome::applied);
    EXPECT_EQ(kept_copies(), std::vector<std::string>{});
    ASSERT_TRUE(pos_db_close(again));
    starts_.runs.clear();
    EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", next - 1, next - 1));
  }
}

// The same strangers met at a start of a WAL-mode shop, laid while no
// program ran: after a clean close each is set aside whole with no copy;
// after a kill (the record's mark set, its salts the shop's own) another
// database's log is never applied over the shop's file. Every bill stays.
TEST_F(ShopLogBeside, AtAStartAStrangersCompanionBesideAWalModeShopIsNeverPlayedOverItsBills) {
  struct Case {
    const char* name;
    bool killed;
    const char* suffix;
  };
  const std::vector<std::uint8_t> older = older_copys_journal();
  int next = beside_shop_bills + 1;
  for (const Case c : {Case{"an older copy's journal after a clean close", false, "-journal"},
                       Case{"another database's log after a clean close", false, "-wal"},
                       Case{"another database's log after a kill", true, "-wal"}}) {
    SCOPED_TRACE(c.name);
    LocalDb& run = start();
    save_bills(run, next, 5);
    next += 5;
    // The bills a kill leaves in the shop's own log go with it when the
    // stranger's is renamed over it; the file keeps every one before.
    int in_file = next - 1;
    if (c.killed) {
      ASSERT_TRUE(pos_db_execute(run, "PRAGMA wal_checkpoint(TRUNCATE)", {}));
      save_bills(run, next, 2);
      next += 2;
      ASSERT_NO_FATAL_FAILURE(run_ends_without_checkpoint(run));
      EXPECT_EQ(shop_file_record_read(main_path()).open, true);
    } else {
      ASSERT_TRUE(pos_db_close(run));
    }
    starts_.runs.clear();
    const auto companion = c.suffix == std::string("-wal") ? other_database_companion(folder_ / c.name, true) : older;
    lay(companion, companion_path(main_path(), c.suffix));

    LocalDb& again = start();
    EXPECT_NE(starts_.last.companions.outcome, CompanionOutcome::applied);
    if (!c.killed) {
      EXPECT_EQ(kept_copies(), std::vector<std::string>{});
      const auto aside = named(std::string("-foreign") + c.suffix + "-");
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read_bytes(folder_ / aside.front()), companion);
      fs::remove(folder_ / aside.front());
    }
    ASSERT_TRUE(pos_db_close(again));
    starts_.runs.clear();
    EXPECT_EQ(bill_summary(main_path()), fmt::format("{} B00001 B{:05}", in_file, in_file));
    EXPECT_EQ(query_text(main_path(), "SELECT count(*) FROM sqlite_master WHERE name = 'other_stock'"), "0");
    EXPECT_EQ(query_text(main_path(), "PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace vontrel::localdb
