/*
 * Drives startup_migration_run from outside as a window would: begin hands out a token, execute
 * and query steps carry it, and commit or rollback ends the session. Effects are checked by
 * reading the main database by its path, apart from the session's own connection, so a test sees
 * what was really committed. The fixture keeps the current token, which the steps of a test share,
 * so begin has to come first. The last test checks the rules for tolerated SQL errors without a
 * database.
 */
#include "localdb/startup_migrations.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "localdb/pos_db_sql.hpp"
#include "localdb/test_connection.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

using dbtest::query_text;
namespace fs = std::filesystem;

class StartupMigration : public dbtest::LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    // The counts expected below start from the two st_item_picture rows of this database. Its
    // picture column is what makes the duplicate column test fail as intended.
    create_main();
  }
  // Sends whatever token the fixture holds at that moment, so a test has to assign the result of
  // begin first. The params pointer is only borrowed for the call.
  Result<MigrationStepOutcome> step(std::string_view window, std::string action,
                                    std::optional<std::string> sql = std::nullopt, const Json* params = nullptr) {
    return startup_migration_run(local_db_, window,
                                 MigrationRequest{std::move(action), token, std::nullopt, std::move(sql), params});
  }
  // Returns an empty string both for a refused begin and for a database already at the version.
  // Tests that must tell these apart call startup_migration_run directly.
  std::string begin(std::string_view window, const std::string& version) {
    auto reply = startup_migration_run(local_db_, window,
                                       MigrationRequest{"begin", std::nullopt, version, std::nullopt, nullptr});
    EXPECT_TRUE(reply) << reply.error().message;
    if (!reply || !std::holds_alternative<MigrationBegun>(*reply)) return "";
    return std::get<MigrationBegun>(*reply).token.value_or("");
  }
  // Without the version table this yields the SQLite error text instead of a version, which is how
  // a test can show that nothing was recorded.
  std::string stored_version() { return query_text(main_path(), "SELECT version FROM _vontrel_startup WHERE id=1"); }
  std::optional<std::string> token;
};

TEST_F(StartupMigration, CommitRecordsVersionAndLaterBeginIsNoOp) {
  token = begin("main", "2024.1");
  ASSERT_FALSE(token->empty());
  EXPECT_TRUE(token->starts_with(std::to_string(getpid()) + "-"));
  auto added = step("main", "execute", "ALTER TABLE st_item_picture ADD COLUMN note TEXT");
  ASSERT_TRUE(added) << added.error().message;
  // The list fills the numbered parameters in order: ?1 becomes C3 and ?2 becomes true, which the
  // query below reads back as the integer 1.
  Json params = Json::parse(R"(["C3", true])");
  auto inserted = step("main", "execute", "INSERT INTO st_item_picture (code, lastmodified) VALUES (?1, ?2)", &params);
  ASSERT_TRUE(inserted) << inserted.error().message;
  EXPECT_EQ(std::get<ExecuteResult>(*inserted).changes, 1u);
  auto rows = step("main", "query", "SELECT lastmodified FROM st_item_picture WHERE code = 'C3'");
  ASSERT_TRUE(rows);
  const auto& found = std::get<QueryRows>(*rows).rows;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["lastmodified"], 1);
  // Nothing is visible outside the session before the commit.
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM st_item_picture"), "2");
  auto committed = step("main", "commit");
  ASSERT_TRUE(committed) << committed.error().message;
  EXPECT_TRUE(std::holds_alternative<MigrationEnded>(*committed));
  EXPECT_EQ(stored_version(), "2024.1");
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM st_item_picture"), "3");

  // Called directly because the helper would turn the missing token into an empty string. The
  // reply must be a successful begin that carries no token.
  auto again = startup_migration_run(
      local_db_, "main", MigrationRequest{"begin", std::nullopt, std::string("2024.1"), std::nullopt, nullptr});
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<MigrationBegun>(*again));
  EXPECT_EQ(std::get<MigrationBegun>(*again).token, std::nullopt);
  // The fixture still sends the token of the committed session. It is refused because no session
  // runs, so the repeated begin has started none.
  auto none = step("main", "execute", "SELECT 1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No startup migration is running");
}

TEST_F(StartupMigration, RollbackLeavesNoTable) {
  token = begin("main", "v1");
  ASSERT_TRUE(step("main", "execute", "DELETE FROM st_item_picture"));
  auto rolled = step("main", "rollback");
  ASSERT_TRUE(rolled);
  // The version table must be gone too: had it outlived the rollback, the database could pass for
  // one that has been migrated.
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM sqlite_master WHERE name='_vontrel_startup'"), "0");
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM st_item_picture"), "2");
}

TEST_F(StartupMigration, ToleratedErrorsDoNotBlockCommit) {
  token = begin("main", "v2");
  auto duplicate = step("main", "execute", "ALTER TABLE st_item_picture ADD COLUMN picture TEXT");
  // A tolerated error is still returned to the caller, with the statement appended. It is just not
  // kept as the session's failure, so the commit below goes through.
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message,
            "duplicate column name: picture; SQL: ALTER TABLE st_item_picture ADD COLUMN picture TEXT");
  auto committed = step("main", "commit");
  ASSERT_TRUE(committed) << committed.error().message;
  EXPECT_EQ(stored_version(), "v2");
}

TEST_F(StartupMigration, UntoleratedErrorBlocksCommitUntilRollback) {
  token = begin("main", "v3");
  auto missing = step("main", "execute", "UPDATE no_such_table SET x = 1");
  ASSERT_FALSE(missing);
  // A later failure does not replace the first one.
  ASSERT_FALSE(step("main", "execute", "DELETE FROM other_missing"));
  auto refused = step("main", "commit");
  ASSERT_FALSE(refused);
  // The text names no_such_table and not other_missing, since the commit reports the first failure
  // kept by the session.
  EXPECT_EQ(refused.error().message,
            "Startup migration failed: no such table: no_such_table; SQL: UPDATE no_such_table SET x = 1");
  // Rollback stays open to a session whose commit is refused, and it is the way to end such a
  // session without keeping its changes.
  ASSERT_TRUE(step("main", "rollback"));
  EXPECT_EQ(stored_version(), "error: no such table: _vontrel_startup");
}

TEST_F(StartupMigration, TransactionEndedBySqliteStopsLaterStatements) {
  token = begin("main", "v2");
  // ON CONFLICT ROLLBACK makes SQLite end the session's whole transaction.
  auto failed = step("main", "execute",
                     "CREATE TABLE once (a UNIQUE ON CONFLICT ROLLBACK); INSERT INTO once VALUES (1); "
                     "INSERT INTO once VALUES (1)");
  ASSERT_FALSE(failed);
  // With the transaction gone, SQLite would run this statement in autocommit mode and keep the
  // table whatever happened later. It must be refused before it reaches the database.
  auto later = step("main", "execute", "CREATE TABLE later (a)");
  EXPECT_FALSE(later);
  auto committed = step("main", "commit");
  EXPECT_FALSE(committed);
  (void)step("main", "rollback");
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('later', '_vontrel_startup')"),
            "0");
}

TEST_F(StartupMigration, CommitAfterTheTransactionEndedRecordsNoVersion) {
  token = begin("main", "v2");
  ASSERT_TRUE(step("main", "commit"));
  token = begin("main", "v3");
  // As a statement this succeeds, so no failure is recorded. The commit must notice by itself that
  // the transaction is no longer open, or v3 would be stored for changes that were undone.
  ASSERT_TRUE(step("main", "execute", "ROLLBACK"));
  auto committed = step("main", "commit");
  EXPECT_FALSE(committed);
  (void)step("main", "rollback");
  EXPECT_EQ(stored_version(), "v2");
}

TEST_F(StartupMigration, OneWindowAtATime) {
  token = begin("main", "v4");
  auto second = startup_migration_run(
      local_db_, "second", MigrationRequest{"begin", std::nullopt, std::string("v4"), std::nullopt, nullptr});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "A startup migration is already running in another window");
  // The token sent here is the right one, so the refusal shows that the window label is checked as
  // well and that holding the token is not enough.
  auto foreign = step("second", "execute", "SELECT 1");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "Startup migration belongs to another window");
  std::optional<std::string> right = token;
  token = "wrong";
  auto wrong = step("main", "execute", "DELETE FROM st_item_picture");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Invalid startup migration token");
  token = right;
  // The step with the wrong token left no failure behind, so the owner can still commit, and the
  // unchanged count of 2 shows that its DELETE did not run.
  ASSERT_TRUE(step("main", "commit"));
  EXPECT_EQ(query_text(main_path(), "SELECT COUNT(*) FROM st_item_picture"), "2");
  // The owner may begin again, which ends its own open session first.
  token = begin("main", "v5");
  token = begin("main", "v6");
  ASSERT_TRUE(step("main", "commit"));
  EXPECT_EQ(stored_version(), "v6");
}

TEST_F(StartupMigration, RefusalsOfRequests) {
  auto no_version = startup_migration_run(
      local_db_, "main", MigrationRequest{"begin", std::nullopt, std::string(), std::nullopt, nullptr});
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error().message, "Missing migration version");
  token = begin("main", "v7");
  auto no_sql = step("main", "execute");
  ASSERT_FALSE(no_sql);
  EXPECT_EQ(no_sql.error().message, "Missing migration SQL");
  ASSERT_TRUE(step("main", "commit")) << "a missing SQL text records nothing";
  token = begin("main", "v8");
  // Unlike the missing SQL text above, an unknown action is recorded as the session's failure and
  // blocks the commit, even though no statement ran.
  auto unknown = step("main", "explode", "SELECT 1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown startup migration action");
  auto blocked = step("main", "commit");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Startup migration failed: Unknown startup migration action");
}

TEST_F(StartupMigration, ChangedActivePathStopsTheSession) {
  token = begin("main", "v9");
  // Points the run at another database file while the session still has its transaction open on
  // the old one.
  ASSERT_TRUE(pos_db_path_slot(local_db_)->replace(folder_ / "other.sqlite"));
  auto refused = step("main", "execute", "DELETE FROM st_item_picture");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Active database changed during startup migration");
  auto commit = step("main", "commit");
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().message, "Active database changed during startup migration");
  // Rollback is accepted despite the changed path, so the session can be ended. The second
  // rollback then finds none.
  ASSERT_TRUE(step("main", "rollback"));
  auto gone = step("main", "rollback");
  EXPECT_EQ(gone.error().message, "No startup migration is running");
}

TEST_F(StartupMigration, SessionHoldsTheWriteLock) {
  token = begin("main", "v10");
  auto other = open_test_connection(main_path().native());
  ASSERT_TRUE(other);
  // This one asks once: the lock is held until the rollback below, so a
  // wait would only end in the same refusal later.
  ASSERT_TRUE(other->set_busy_timeout(0));
  // No statement has been executed in the session yet, so it is begin itself that takes the write
  // lock.
  auto blocked = other->exec("INSERT INTO st_item_picture VALUES ('Z', '', 0)");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "database is locked");
  ASSERT_TRUE(step("main", "rollback"));
  EXPECT_TRUE(other->exec("INSERT INTO st_item_picture VALUES ('Z', '', 0)"));
}

// ADD tolerates a duplicate column, DROP a missing one and RENAME both, whatever the letter case
// or leading spaces. The UPDATE is matched by its exact text: spaces around the equals sign are
// enough to lose the tolerance.
TEST(MigrationTolerance, Rules) {
  struct Case {
    const char* sql;
    const char* error;
    bool tolerated;
  } cases[] = {
      {"  ALTER TABLE a ADD COLUMN b TEXT", "duplicate column name: b", true},
      {"alter table a rename column b to c", "Duplicate Column Name: c", true},
      {"ALTER TABLE a RENAME COLUMN b TO c", "no such column: \"b\"", true},
      {"ALTER TABLE a DROP COLUMN b", "no such column: \"b\"", true},
      {"ALTER TABLE a ADD COLUMN b TEXT", "no such column: b", false},
      {"ALTER TABLE a DROP COLUMN b", "duplicate column name: b", false},
      {"INSERT OR IGNORE INTO customers (x) SELECT x FROM ar_customer", "no such table: ar_customer", true},
      {"INSERT OR IGNORE INTO customers (x) SELECT x FROM other", "no such table: ar_customer", false},
      {"UPDATE sl_cs SET usc_pricetag=udf_pricetag", "no such column: udf_pricetag", true},
      {"UPDATE sl_cs SET usc_pricetag = udf_pricetag", "no such column: udf_pricetag", false},
      {"CREATE TABLE a (b)", "table a already exists", false},
  };
  for (const auto& c : cases) EXPECT_EQ(migration_sql_tolerant(c.sql, c.error), c.tolerated) << c.sql;
}

}  // namespace
}  // namespace vontrel::localdb
