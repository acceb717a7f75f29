#include "roraru_agent/counter_db.hpp"

#include <gtest/gtest.h>

#include "localdb/companion_test_support.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_create.hpp"
#include "roraru_agent/posting_request.hpp"
#include "roraru_agent/posting_test_support.hpp"
#include "roraru_agent/test_support.hpp"

namespace vontrel::roraru_agent {
namespace {

namespace fs = std::filesystem;
using localdb::dbtest::add_bills;
using localdb::dbtest::bill_summary;
using localdb::dbtest::names_starting;
using localdb::dbtest::read_bytes;

const std::string all_bills = "3000 B00001 B03000";

// The till's start after the agent: its own run, its own judgement.
Result<localdb::DatabaseFile> till_starts(const AgentHome& home) {
  localdb::LocalDb till(home.database_folder());
  if (!localdb::init_pos_db_paths(till)) return fail("no paths");
  auto opened = localdb::pos_db_init(till, "main", std::nullopt, [] { return Result<std::vector<std::uint8_t>>(); });
  if (opened) (void)localdb::pos_db_close(till);
  return opened;
}

// The agent, a service started at boot, opens the shop's file before the
// till does, beside another database's log: the log is set aside with a
// copy, the agent reads the shop's own settings, and the till then finds
// every bill and nothing left to settle, and tells the shop what the
// agent's opening did; the agent's log says it too.
TEST(CounterDbFirstOpen, TheAgentOpeningFirstSetsAnotherDatabasesLogAside) {
  AgentHome home;
  home.create_counter_db();
  add_bills(home.counter_db(), 3000);
  const auto foreign = localdb::dbtest::other_database_companion(home.database_folder() / "other.sqlite", true);
  localdb::dbtest::write_file(localdb::companion_path(home.counter_db(), "-wal"), foreign);

  {
    auto db = open_counter_db_for("settings", CounterDbMode::read_only);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(localdb::dbtest::query_text(*db, "SELECT count(*) FROM sl_cs"), "3000");
  }
  const auto kept = names_starting(home.database_folder(), "vontrel-0001-");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(read_bytes(localdb::companion_path(home.database_folder() / kept[0], "-wal")), foreign);

  auto till = till_starts(home);
  ASSERT_TRUE(till) << till.error().message;
  EXPECT_TRUE(till->existed);
  EXPECT_EQ(till->companions.outcome, localdb::CompanionOutcome::set_aside);
  ASSERT_TRUE(till->companions.kept);
  EXPECT_EQ(till->companions.kept->filename(), kept[0]);
  EXPECT_NE(home.log_text().find("were set aside"), std::string::npos);
  EXPECT_EQ(bill_summary(home.counter_db()), all_bills);
  EXPECT_EQ(names_starting(home.database_folder(), "vontrel-0001-").size(), 2u);
}

// A damaged file is neither read nor written by the agent: its reads and
// its posting requests answer the recovery text, the file keeps its bytes.
TEST(CounterDbFirstOpen, TheAgentDoesNotWriteToADamagedFile) {
  PostingCounter counter;
  const fs::path file = counter.home.counter_db();
  const std::string root = localdb::dbtest::query_text(file, "SELECT rootpage FROM sqlite_schema WHERE name='sl_cs'");
  localdb::dbtest::damage_page(file, std::stoll(root));
  const auto damaged = read_bytes(file);

  auto read = open_counter_db_for("settings", CounterDbMode::read_write);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("Use Recover Database"), std::string::npos) << read.error().message;
  auto posted = counter.run(post_snapshot_id, post_snapshot_command(bill_selection), 1000);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().message, read.error().message);
  EXPECT_EQ(read_bytes(file), damaged);
  EXPECT_EQ(names_starting(counter.home.database_folder(), "vontrel-0001-").size(), 1u);
}

}  // namespace
}  // namespace vontrel::roraru_agent
