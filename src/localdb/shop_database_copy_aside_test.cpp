// The start's copy-aside of the shop's file killed (SIGKILL, nothing
// cleaned up) before each of its steps, in a start of its own: what it
// leaves is the copies kept for good and what the record proves, the next start
// removes it, and every bill is in the shop's file or in its kept copy.
#include <poll.h>
#include <unistd.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "localdb/backup_test_support.hpp"
#include "localdb/companion_test_support.hpp"
#include "localdb/kept_copies.hpp"
#include "localdb/shop_file_record.hpp"
#include "localdb/templates.hpp"
#include "platform/core/process.hpp"
#include "testing/files.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using namespace dbtest;

constexpr int aside_bills = 3000;

// A kill mid-save of each journal mode: the companion it leaves, the work
// on a live copy that leaves it, and the bills once it is applied.
struct AsideCase {
  const char* suffix;
  const char* work;
  const char* bills_after;
};
void PrintTo(const AsideCase& c, std::ostream* out) { *out << c.suffix; }
const AsideCase aside_cases[] = {
    {"-journal",
     "PRAGMA cache_size=8; BEGIN; DELETE FROM sl_cs WHERE docno > 'B00010'; UPDATE sl_cs SET "
     "description = hex(randomblob(200))",
     "3000 B00001 B03000"},
    {"-wal", "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO sl_cs (docno) VALUES ('B03001')",
     "3001 B00001 B03001"},
};

// How a start held at its n-th step ended.
struct HeldStart {
  std::string paused_at;  // empty: it ran through
  int code = -1;
  std::string errors;
};

// The start of the till ("open") held before its n-th file operation and
// killed there; a start that has fewer operations runs to its end.
HeldStart start_killed_at(const fs::path& folder, int step) {
  platform::ProcessSpec invocation{VONTREL_RESTORE_KILL_DRIVER,
                                   {"open", folder.native(), "pause:#" + std::to_string(step)}};
  invocation.output = platform::Stream::pipe;
  auto driver = platform::start_process(invocation);
  if (!driver) return {"", -1, driver.error().message};
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd polled{driver->output_fd(), POLLIN, 0};
    if (::poll(&polled, 1, 100) <= 0) continue;
    char block[256];
    const ssize_t n = ::read(driver->output_fd(), block, sizeof block);
    if (n <= 0) break;
    said.append(block, static_cast<std::size_t>(n));
  }
  if (said.starts_with("paused: ") && said.ends_with("\n")) {
    driver->kill_and_wait();
    return {said.substr(8, said.size() - 9), -1, ""};
  }
  auto ended = driver->finish();
  if (!ended) return {"", -1, ended.error().message};
  return {"", ended->exit_code, ended->errors};
}

class ShopCopyAside : public LocalDbTest, public ::testing::WithParamInterface<AsideCase> {
 protected:
  // A shop's file as a kill mid-save left it: a hot journal of half an
  // update beside it, or a log of a committed bill, and no record (a folder
  // copied by hand), so that the start copies it aside and applies it on a
  // copy.
  void SetUp() override {
    LocalDbTest::SetUp();
    write_file(main_path(), blank_database_image());
    add_bills(main_path(), aside_bills);
    const fs::path live = folder_ / "live.sqlite";
    fs::copy_file(main_path(), live);
    auto db = open_test_connection(live.native());
    ASSERT_TRUE(db);
    run_sql(*db, GetParam().work);
    fs::remove(main_path());
    crash_image(live, main_path(), suffix_);
    db->close();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(companion_path(live, suffix));
    ASSERT_GT(fs::file_size(companion_path(main_path(), suffix_)), 4096u);
    fs::create_directories(shop_image_);
    for (const char* suffix : {"", suffix_})
      fs::copy_file(companion_path(main_path(), suffix), companion_path(shop_image_ / "vontrel-0001.sqlite", suffix));
  }

  // A folder holding the shop as the kill mid-save left it.
  fs::path fresh_folder(int n) {
    const fs::path folder = folder_ / ("run-" + std::to_string(n));
    fs::create_directories(folder);
    for (const char* suffix : {"", suffix_})
      fs::copy_file(companion_path(shop_image_ / "vontrel-0001.sqlite", suffix),
                    companion_path(folder / "vontrel-0001.sqlite", suffix));
    return folder;
  }

  // The files a kill may leave: each is the shop's own (its file, its
  // journal, the record, its spare and the settle lock), a dated copy the
  // record keeps for good, or a file the record lists with the identity it
  // has now (at its name, or at the name it took). Answers the dated
  // copies the folder holds.
  static std::vector<std::string> expect_only_proven(const fs::path& folder, const std::string& when) {
    const fs::path shop = folder / "vontrel-0001.sqlite";
    const ShopFileRecord record = shop_file_record_read(shop);
    std::vector<std::string> dated;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().native();
      if (name == "vontrel-0001.sqlite" || name.starts_with("vontrel-0001.sqlite-")) continue;
      if (is_dated_copy_name(shop, name)) dated.push_back(name);
      const auto now = file_identity(entry.path());
      const bool listed = std::ranges::any_of(record.made_files, [&](const MadeFile& file) {
        return (file.name == name || file.goes_to == name) && now && now->device == file.made.device &&
               now->inode == file.made.inode && now->size <= file.most;
      });
      const bool kept = std::ranges::any_of(record.kept_for_good, [&](const KeptCopy& copy) {
        return kept_copy_proven(shop, copy) &&
               (copy.name == name || name == copy.name + "-journal" || name == copy.name + "-wal");
      });
      EXPECT_TRUE(listed || kept) << when << ": " << name << " is neither listed nor kept for good";
    }
    return dated;
  }

  // After a start that ran through: the shop's file with every bill, no
  // journal, no work file, and one dated copy, which holds every bill too
  // (its journal rolled back by SQLite on a copy of it).
  void expect_settled(const fs::path& folder, const std::string& when) {
    const fs::path shop = folder / "vontrel-0001.sqlite";
    EXPECT_EQ(bill_summary(shop), GetParam().bills_after) << when;
    EXPECT_FALSE(fs::exists(companion_path(shop, suffix_))) << when;
    EXPECT_EQ(names_starting(folder, ".vontrel-"), std::vector<std::string>{}) << when;
    const auto dated = names_starting(folder, "vontrel-0001-");
    ASSERT_EQ(dated.size(), 2u) << when << ": " << ::testing::PrintToString(dated);
    EXPECT_TRUE(dated[1].ends_with(suffix_)) << when;
    const fs::path look = folder_ / "look.sqlite";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(companion_path(look, suffix));
    for (const char* suffix : {"", suffix_})
      fs::copy_file(companion_path(folder / dated[0], suffix), companion_path(look, suffix));
    EXPECT_EQ(bill_summary(look), GetParam().bills_after) << when;
    const ShopFileRecord record = shop_file_record_read(shop);
    EXPECT_TRUE(record.made_files.empty()) << when;
    EXPECT_TRUE(record.aside_sources.empty()) << when;
  }

  const char* suffix_ = GetParam().suffix;
  fs::path shop_image_ = folder_ / "image";
};

// One kill before each step of the copy-aside, then a start that runs
// through: the kill leaves only what the record proves, the start removes
// it and keeps one copy of the file as it was.
TEST_P(ShopCopyAside, AKillAtEachStepLeavesOnlyWhatTheRecordProvesAndTheNextStartRemovesIt) {
  std::set<std::string> steps_killed;
  bool ran_through = false;
  for (int step = 1; step <= 40 && !ran_through; ++step) {
    const fs::path folder = fresh_folder(step);
    const HeldStart held = start_killed_at(folder, step);
    if (held.paused_at.empty()) {
      ASSERT_EQ(held.code, 0) << held.errors;
      ran_through = true;
      expect_settled(folder, "ran through");
      break;
    }
    const std::string when = "killed before \"" + held.paused_at + "\"";
    steps_killed.insert(held.paused_at);
    expect_only_proven(folder, when);
    const auto after = backuptest::run_driver({"open", folder.native(), "0"});
    ASSERT_EQ(after.code, 0) << when << ": " << after.errors;
    expect_settled(folder, when);
    fs::remove_all(folder);
  }
  EXPECT_TRUE(ran_through);
  for (const std::string& step :
       {std::string("copy aside: claim the copy's names"), std::string("copy aside: copy the file"),
        "copy aside: copy the " + std::string(suffix_), std::string("copy aside: put the copy at its dated name"),
        std::string("copy aside: make the work copy"), std::string("copy aside: copy the file to the work copy"),
        "copy aside: copy the " + std::string(suffix_) + " to the work copy",
        std::string("copy aside: check the work copy"),
        std::string("copy aside: put the work copy in the file's place"),
        std::string("copy aside: remove the applied companions"), std::string("copy aside: note the settling")})
    EXPECT_TRUE(steps_killed.contains(step)) << "no kill before \"" << step << "\"";
}

// Eleven kills in a row on one shop, each start killed one step later than
// the one before: the copies do not pile up; the start that runs through
// leaves one copy of the file as it was and every bill.
TEST_P(ShopCopyAside, KillsInARowLeaveNoPileOfCopies) {
  const fs::path folder = fresh_folder(0);
  int kills = 0;
  for (int step = 1; step <= 11; ++step) {
    const HeldStart held = start_killed_at(folder, step);
    if (held.paused_at.empty()) {
      ASSERT_EQ(held.code, 0) << held.errors;
      break;
    }
    EXPECT_TRUE(held.paused_at.starts_with("copy aside: ")) << held.paused_at;
    ++kills;
    const auto dated = expect_only_proven(folder, "kill " + std::to_string(step) + " before " + held.paused_at);
    EXPECT_LE(dated.size(), 2u) << ::testing::PrintToString(dated);
  }
  // The kill before the companions' removal is the last: the start after
  // it finishes that settling and copies nothing.
  EXPECT_EQ(kills, 10);
  const auto last = backuptest::run_driver({"open", folder.native(), "0"});
  ASSERT_EQ(last.code, 0) << last.errors;
  expect_settled(folder, "after the kills");
}

// Another file at the dated name the copy-aside chose (another program, a
// recovery keeping the damaged file, a shop's hand), put there just before
// the copy-aside claims the name, or over its claim while it makes the
// copy: the copy never goes over it. The start is refused in words with
// nothing of its own left, the other file keeps its bytes, and the next
// start copies under another name.
TEST_P(ShopCopyAside, ACopyNeverTakesADatedNameAnotherFileHolds) {
  struct Case {
    const char* name;
    const char* step;
    const char* words;
  };
  const Case cases[] = {
      {"put there before the claim", "copy aside: claim the copy's names", "could not be claimed for a copy"},
      {"put over the claim", "copy aside: put the copy at its dated name", "another file took that name meanwhile"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = fresh_folder(200 + round++);
    const fs::path shop = folder / "vontrel-0001.sqlite";
    const std::string others(5000, 'o');
    std::optional<fs::path> taken;
    FirstOpenRecord run;
    run.set_file_steps([&](std::string_view next) -> Result<void> {
      if (next != c.step || taken) return {};
      if (auto free = damaged_copy_path(shop); free && next == "copy aside: claim the copy's names") taken = *free;
      for (const MadeFile& file : shop_file_record_read(shop).made_files)
        if (file.role == MadeRole::claim && !file.name.ends_with(suffix_)) taken = folder / file.name;
      EXPECT_TRUE(taken);
      if (!taken) return {};
      fs::remove(*taken);
      testing::write_text(*taken, others);
      return {};
    });
    auto refused = shop_database_open(run, shop, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(taken);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find(c.words), std::string::npos) << refused.error().text;
    EXPECT_EQ(testing::read_text(*taken), others);
    EXPECT_FALSE(fs::exists(companion_path(*taken, suffix_)));
    EXPECT_EQ(names_starting(folder, ".vontrel-"), std::vector<std::string>{});
    EXPECT_TRUE(shop_file_record_read(shop).made_files.empty());
    EXPECT_GT(fs::file_size(companion_path(shop, suffix_)), 4096u);

    LocalDb next(folder);
    start_with_database_at(next, shop);
    auto opened = pos_db_init(next, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
    ASSERT_TRUE(opened->companions.kept);
    EXPECT_NE(*opened->companions.kept, *taken);
    ASSERT_TRUE(pos_db_close(next));
    EXPECT_EQ(bill_summary(shop), GetParam().bills_after);
    EXPECT_EQ(testing::read_text(*taken), others);
  }
}

// What a killed copy-aside left that changed since it made it is no longer
// its own, and the next start keeps it: a claim of a dated name touched
// since, a half-made copy grown one byte past the file it copies, and a
// whole dated copy of a shop's file that changed since it was copied (all
// that is left of the file as it was).
TEST_P(ShopCopyAside, WhatAKilledCopyAsideLeftThatChangedSinceIsKept) {
  enum class Change { claim_touched, half_copy_grown, file_changed };
  struct Case {
    const char* name;
    std::string paused_at;
    Change change;
  };
  const Case cases[] = {
      {"a claim touched since", "copy aside: copy the file", Change::claim_touched},
      {"a half-made copy one byte past its file", "copy aside: copy the " + std::string(suffix_),
       Change::half_copy_grown},
      {"a whole copy of a file that changed since", "copy aside: make the work copy", Change::file_changed},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = fresh_folder(100 + round++);
    const fs::path shop = folder / "vontrel-0001.sqlite";
    auto killed = backuptest::paused_driver({"open", folder.native(), "pause:" + c.paused_at});
    ASSERT_TRUE(killed);
    killed->kill_and_wait();
    // The claim of the file's dated name; the copy of the file (half-made name, dated name).
    std::optional<MadeFile> claim;
    std::optional<MadeFile> copy;
    for (const MadeFile& file : shop_file_record_read(shop).made_files) {
      if (file.role == MadeRole::claim && is_dated_copy_name(shop, file.name)) claim = file;
      if (file.role == MadeRole::copy && is_dated_copy_name(shop, file.goes_to)) copy = file;
    }
    ASSERT_TRUE(claim && copy);
    fs::path changed;
    switch (c.change) {
      case Change::claim_touched:
        changed = folder / claim->name;
        fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
        break;
      case Change::half_copy_grown:
        changed = folder / copy->name;
        ASSERT_EQ(fs::file_size(changed), copy->most);
        std::ofstream(changed, std::ios::binary | std::ios::app).put(0);
        ASSERT_EQ(fs::file_size(changed), copy->most + 1);
        break;
      case Change::file_changed:
        changed = folder / copy->goes_to;
        ASSERT_EQ(read_bytes(changed), read_bytes(shop));
        write_file(shop, read_bytes(shop));
        break;
    }
    // By its inode too: a new copy may have the same bytes under that name.
    const auto bytes = read_bytes(changed);
    const auto identity = file_identity(changed);
    const auto after = backuptest::run_driver({"open", folder.native(), "0"});
    ASSERT_EQ(after.code, 0) << after.errors;
    ASSERT_TRUE(file_identity(changed) && identity);
    EXPECT_TRUE(file_identity(changed)->same_file(*identity)) << changed << " is another file";
    EXPECT_TRUE(read_bytes(changed) == bytes) << changed << " changed";
    EXPECT_EQ(bill_summary(shop), GetParam().bills_after);
    EXPECT_FALSE(fs::exists(companion_path(shop, suffix_)));
    EXPECT_TRUE(shop_file_record_read(shop).made_files.empty());
  }
}

// A copy-aside killed once its work copy took the file's place, before it
// removed the companions it applied; since then another database's
// companion was written over the companion's name in place (the same
// inode). The next start removes only the companion it applied, proven by
// its whole identity: this one is not it, so it is judged as any other and
// kept, and the shop's file keeps every bill.
TEST_P(ShopCopyAside, OnlyTheCompanionsAKilledCopyAsideAppliedAreRemoved) {
  auto killed =
      backuptest::paused_driver({"open", folder_.path().native(), "pause:copy aside: remove the applied companions"});
  ASSERT_TRUE(killed);
  killed->kill_and_wait();
  const fs::path companion = companion_path(main_path(), suffix_);
  ASSERT_TRUE(fs::exists(companion));
  const auto inode = file_identity(companion)->inode;
  const auto other = other_database_companion(folder_ / "other.sqlite", suffix_[1] == 'w');
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    fs::remove(companion_path(folder_ / "other.sqlite", suffix));
  write_file(companion, other);
  ASSERT_EQ(file_identity(companion)->inode, inode);

  auto opened = pos_db_init(local_db_, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_EQ(bill_summary(main_path()), GetParam().bills_after);
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(folder_.path()))
    kept = kept || (entry.path() != companion && read_bytes(entry.path()) == other);
  EXPECT_TRUE(kept) << "the other database's companion is nowhere";
}

// A whole dated copy the killed copy-aside left, which someone reads (a
// program holds it open) when the next start comes: it is theirs and stays,
// and the start makes its copy anew beside it.
TEST_P(ShopCopyAside, AKilledCopyAsidesCopyThatSomeoneReadsStays) {
  const HeldStart held = start_killed_at(folder_.path(), 5);
  ASSERT_EQ(held.paused_at, "copy aside: make the work copy");
  const auto dated = names_starting(folder_.path(), "vontrel-0001-");
  ASSERT_EQ(dated.size(), 2u) << ::testing::PrintToString(dated);
  const std::string before = testing::read_text(folder_ / dated[0]);
  {
    std::ifstream reader(folder_ / dated[0], std::ios::binary);
    ASSERT_TRUE(reader);
    auto opened = pos_db_init(local_db_, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->companions.outcome, CompanionOutcome::applied);
  }
  ASSERT_TRUE(pos_db_close(local_db_));
  EXPECT_EQ(testing::read_text(folder_ / dated[0]), before);
  EXPECT_TRUE(fs::exists(folder_ / dated[1]));
  EXPECT_EQ(names_starting(folder_.path(), "vontrel-0001-").size(), 4u);
  EXPECT_EQ(names_starting(folder_.path(), ".vontrel-"), std::vector<std::string>{});
  EXPECT_EQ(bill_summary(main_path()), GetParam().bills_after);
}

INSTANTIATE_TEST_SUITE_P(, ShopCopyAside, ::testing::ValuesIn(aside_cases),
                         [](const auto& info) { return std::string(info.param.suffix[1] == 'w' ? "Log" : "Journal"); });

}  // namespace
}  // namespace vontrel::localdb
