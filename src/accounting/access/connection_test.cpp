/*
 * Checks how database strings, server error texts and transaction parameter blocks are built, and
 * how connections and transactions behave against a running Firebird server. The opening tests
 * call plain functions and need no server. Tests on FirebirdConnection get a database of their
 * own, built from SQL scripts in SetUp() before the body runs. What was really committed is judged
 * through count_items(), which looks from a second connection, because the writing connection also
 * sees its own uncommitted rows. FailedCommit swaps the scripts so that the database can refuse a
 * commit, and the closing tests only change an environment variable.
 */
#include "accounting/access/connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "accounting/access/fb_client.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/server_port.hpp"
#include "firebird/firebird_test_database.hpp"
#include "testing/ports.hpp"
#include "testing/environment.hpp"

namespace vontrel::accounting {
namespace {

using testing::FirebirdTestDatabase;

TEST(DatabaseString, AttachNames) {
  // A one-letter host counts as a drive when a slash follows the colon, so "C:\DB\A.FDB" is a
  // local path while "C:a.fdb" names the host C. A port is rewritten as a plain number ("03051"
  // and "+3051" become 3051); text, an empty port or 70000, which exceeds 65535, gives the default
  // port, but 0 is kept. With no host before the colon, as in ":odd", the whole string stays the
  // path, hence the two colons in a row.
  const std::pair<const char*, const char*> cases[] = {
      {"localhost:C:/DB/A.FDB", "localhost/{port}:C:/DB/A.FDB"},
      {"C:\\DB\\A.FDB", "localhost/{port}:C:/DB/A.FDB"},
      {"SRV:D:/A.FDB", "SRV/{port}:D:/A.FDB"},
      {"SRV/3051:D:/A.FDB", "SRV/3051:D:/A.FDB"},
      {"SRV\\3051:D:\\A.FDB", "SRV/3051:D:/A.FDB"},
      {"SRV/03051:D:/A.FDB", "SRV/3051:D:/A.FDB"},
      {"SRV/+3051:D:/A.FDB", "SRV/3051:D:/A.FDB"},
      {"SRV/abc:D:/A.FDB", "SRV/{port}:D:/A.FDB"},
      {"SRV/:D:/A.FDB", "SRV/{port}:D:/A.FDB"},
      {"SRV/70000:D:/A.FDB", "SRV/{port}:D:/A.FDB"},
      {"SRV/-:D:/A.FDB", "SRV/{port}:D:/A.FDB"},
      {"SRV/0:D:/A.FDB", "SRV/0:D:/A.FDB"},
      {"LOCALHOST:C:/a.fdb", "LOCALHOST/{port}:C:/a.fdb"},
      {"localhost:", "localhost/{port}:"},
      {"ACC.FDB", "localhost/{port}:ACC.FDB"},
      {":odd", "localhost/{port}::odd"},
      {"C:a.fdb", "C/{port}:a.fdb"},
      {"\\\\SRV\\share\\a.fdb", "localhost/{port}://SRV/share/a.fdb"},
      {"127.0.0.1/3052:/tmp/x.fdb", "127.0.0.1/3052:/tmp/x.fdb"},
      {"localhost:/tmp/x.fdb", "localhost/{port}:/tmp/x.fdb"},
  };
  // "{port}" stands for the default port.
  for (const auto& [database, attach] : cases) {
    // The pattern is a loop variable, so fmt::runtime is needed: fmt checks plain format strings
    // at compile time and accepts only constants there.
    EXPECT_EQ(parse_database_string(database).attach_name(),
              fmt::format(fmt::runtime(attach), fmt::arg("port", default_server_port)))
        << database;
  }
}

TEST(OdsVersionRewrite, ProductVersions) {
  // Each case pairs a message with its rewritten form. Numbers change only in a message that has
  // the on-disk structure phrase, in either letter case: 12.0 becomes Firebird 3.0, 13.0 becomes
  // 4.0 and 13.1 becomes 5.0. An unlisted number such as 11.2 stays while its neighbour is still
  // replaced, and double spaces survive.
  const std::pair<const char*, const char*> cases[] = {
      {"sql error -820: unsupported on-disk structure for file X; found 13.0, support 12.0",
       "sql error -820: unsupported on-disk structure for file X; found Firebird 4.0, support Firebird 3.0"},
      // The number must stand alone: "12.0." is not "12.0".
      {"unsupported on-disk structure; support 12.0.", "unsupported on-disk structure; support 12.0."},
      {"Unsupported On-Disk Structure; found 13.1, support 12.0",
       "Unsupported On-Disk Structure; found Firebird 5.0, support Firebird 3.0"},
      {"unsupported on-disk structure found  13.0", "unsupported on-disk structure found  Firebird 4.0"},
      {"unsupported on-disk structure; found 11.2, support 12.0",
       "unsupported on-disk structure; found 11.2, support Firebird 3.0"},
      {"other failure; found 13.0", "other failure; found 13.0"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ods_version_rewrite(input), expected) << input;
}

TEST(TransactionParameterBlock, DefaultOptions) {
  // The order of the bytes is part of the expectation: version, isolation, access, wait mode, and
  // the record version byte last, although it belongs to the isolation. No lock timeout bytes
  // appear, so the default options must leave that limit off.
  const std::string expected{static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_read_committed),
                             static_cast<char>(isc_tpb_write), static_cast<char>(isc_tpb_wait),
                             static_cast<char>(isc_tpb_no_rec_version)};
  EXPECT_EQ(transaction_parameter_block({}), expected);
  // Snapshot adds no record version byte, since only the two read committed levels have one, so
  // the block is just four bytes long.
  TransactionOptions snapshot;
  snapshot.isolation = TransactionOptions::Isolation::snapshot;
  snapshot.access = TransactionOptions::Access::read_only;
  snapshot.wait = false;
  EXPECT_EQ(transaction_parameter_block(snapshot),
            (std::string{static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_concurrency),
                         static_cast<char>(isc_tpb_read), static_cast<char>(isc_tpb_nowait)}));
  // Each reserved table adds a lock byte, one length byte, the name without a terminator, and the
  // protected byte: "LOCKS" gives 5 and five letters, "AB" gives 2 and two. The tables keep the
  // order of the list.
  TransactionOptions reserving;
  reserving.isolation = TransactionOptions::Isolation::consistency;
  reserving.protected_write_tables = {"LOCKS", "AB"};
  EXPECT_EQ(transaction_parameter_block(reserving),
            (std::string{static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_consistency),
                         static_cast<char>(isc_tpb_write), static_cast<char>(isc_tpb_wait),
                         static_cast<char>(isc_tpb_lock_write), 5, 'L', 'O', 'C', 'K', 'S',
                         static_cast<char>(isc_tpb_protected), static_cast<char>(isc_tpb_lock_write), 2, 'A', 'B',
                         static_cast<char>(isc_tpb_protected)}));
}

// GoogleTest builds a new fixture object for each test, so rows written by one test are not there
// for the next and the same keys can be reused, as key 40 is.
class FirebirdConnection : public ::testing::Test {
 protected:
  // The scripts that build the database. SetUp() calls this rather than a constructor, because a
  // virtual call made in the base constructor would not reach the override in FailedCommit.
  virtual std::vector<std::string> fixtures() const { return {"schema.sql", "value_kinds.sql"}; }

  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create(fixtures());
    // A fatal failure here keeps the test body from running, so the tests can dereference db_
    // without a check. The streamed text is evaluated only on failure, when error() may be read.
    ASSERT_TRUE(created.has_value()) << created.error().message;
    db_.emplace(std::move(*created));
  }

  // Opens a new connection on each call, so a test can keep one with an open transaction and look
  // at the data through another.
  Connection connect() {
    auto connection = ardenoacc_connect(db_->settings());
    EXPECT_TRUE(connection.has_value()) << connection.error().message;
    return std::move(*connection);
  }

  // Counted on another connection that reads the last committed versions
  // instead of waiting for open writers.
  std::int64_t count_items(const std::string& where) {
    Connection other = connect();
    TransactionOptions options;
    // Plain read_committed would put isc_tpb_no_rec_version beside the wait byte, and the count
    // would then wait for a writer that this same thread holds open, so the test would hang.
    options.isolation = TransactionOptions::Isolation::read_committed_record_version;
    // begin() uses its options only when no transaction is open yet, so it has to come before the
    // first statement on this new connection.
    EXPECT_TRUE(other.begin(options).has_value());
    auto row = other.query_one("SELECT COUNT(*) FROM ST_ITEM WHERE " + where);
    EXPECT_TRUE(row.has_value()) << row.error().message;
    // The first star opens the result and the second the optional row. COUNT(*) without grouping
    // yields one row even when nothing matches, so that case gives 0 and not a missing row.
    return *(**row)[0].value.integer();
  }

  // Empty until SetUp() has created the database, and owned by the fixture for the length of one
  // test.
  std::optional<FirebirdTestDatabase> db_;
};

TEST_F(FirebirdConnection, ConnectsThroughBothDatabaseStringForms) {
  // Builds the host\port:path form, with a backslash where the helper's string is expected to
  // differ, so both spellings must reach the same database.
  const std::string backslashed = fmt::format("{}\\{}:{}", testing::firebird_test_host(), testing::firebird_test_port(),
                                              db_->path());
  for (const std::string& database : {testing::firebird_test_database_string(db_->path()), backslashed}) {
    auto connection = ardenoacc_connect(db_->settings_for(database));
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    EXPECT_EQ(connection->kind(), ConnectionKind::native);
    auto rows = ardenoacc_query_rows(*connection,
                                     "SELECT CAST(CODE AS VARCHAR(160)) AS code FROM ST_ITEM ORDER BY DOCKEY");
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    // The unquoted alias code comes back as CODE, and ORDER BY makes the text comparable as a
    // whole.
    EXPECT_EQ(Json(*rows).dump(), R"([{"CODE":"A100"},{"CODE":"B200"}])");
  }
}

TEST_F(FirebirdConnection, ReadsEveryValueKind) {
  Connection connection = connect();
  auto rows = ardenoacc_query_rows(connection, "SELECT * FROM VALUE_KINDS ORDER BY ID");
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  // The values are picked for what could get lost. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so it must travel as an integer. CHAR keeps its padding blanks, and a binary blob
  // becomes base64 text. A date gets midnight and a time gets the day 1970-01-01. A fraction of a
  // second prints three digits when they are enough (.500), six otherwise (.123400), and none when
  // it is zero.
  EXPECT_EQ((*rows)[0].dump(),
            "{\"ID\":1,\"C_CHAR\":\"ab    \",\"C_VARCHAR\":\"Kopi \\\"O\\\" 12\\\"\\tx\","
            "\"C_TEXT_BLOB\":\"line1\\nline2\",\"C_BINARY_BLOB\":\"AP8Q\",\"C_SMALLINT\":-3,\"C_INTEGER\":123456,"
            "\"C_BIGINT\":9007199254740993,\"C_NUMERIC\":10.0,\"C_DECIMAL\":12.3456,\"C_FLOAT\":0.5,"
            "\"C_DOUBLE\":12.35,\"C_TIMESTAMP\":\"2024-03-05 14:07:09.123400\",\"C_DATE\":\"2024-03-05 00:00:00\","
            "\"C_TIME\":\"1970-01-01 14:07:09.500\",\"C_BOOLEAN\":true}");
  // A null column keeps its key with a JSON null; dropping the key would make the rows of one
  // result differ in shape.
  EXPECT_EQ((*rows)[1].dump(),
            "{\"ID\":2,\"C_CHAR\":null,\"C_VARCHAR\":null,\"C_TEXT_BLOB\":null,\"C_BINARY_BLOB\":null,"
            "\"C_SMALLINT\":null,\"C_INTEGER\":null,\"C_BIGINT\":null,\"C_NUMERIC\":null,\"C_DECIMAL\":null,"
            "\"C_FLOAT\":null,\"C_DOUBLE\":null,\"C_TIMESTAMP\":null,\"C_DATE\":null,\"C_TIME\":null,"
            "\"C_BOOLEAN\":null}");
}

TEST_F(FirebirdConnection, EqualKeysKeepTheFirstPlaceAndTheLastValue) {
  Connection connection = connect();
  // The quoted alias stays lower case on the server, but keys are turned to upper case, so it
  // collides with the third column. DOCKEY stands between the two to show that the key keeps its
  // first place while the description replaces the value.
  auto rows = ardenoacc_query_rows(connection,
                                   "SELECT CODE AS \"code\", DOCKEY, DESCRIPTION AS CODE FROM ST_ITEM WHERE DOCKEY=1");
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ((*rows)[0].dump(), R"({"CODE":"Kopi O 12\"","DOCKEY":1})");
}

TEST_F(FirebirdConnection, InvalidUtf8FailsTheWholeQuery) {
  Connection connection = connect();
  // The first row is valid and only the second holds the byte 255, which never occurs in UTF-8.
  // The query must still fail as a whole and not hand back the good row.
  auto rows = ardenoacc_query_rows(
      connection, "SELECT 'ok' AS A FROM RDB$DATABASE UNION ALL SELECT 'ab' || ASCII_CHAR(255) FROM RDB$DATABASE");
  ASSERT_FALSE(rows.has_value());
  // 226 and 130 begin a three-byte sequence whose last byte is absent, so the text says incomplete
  // and not invalid. Both errors name index 2, the place right after "ab".
  auto cut = ardenoacc_query_rows(connection,
                                  "SELECT 'ab' || ASCII_CHAR(226) || ASCII_CHAR(130) AS A FROM RDB$DATABASE");
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().message.starts_with(
      "error: Found column with an invalid UTF-8 string: incomplete utf-8 byte sequence from index 2 | SQL: "))
      << cut.error().message;
  EXPECT_EQ(rows.error().message,
            "error: Found column with an invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 2 | SQL: "
            "SELECT 'ok' AS A FROM RDB$DATABASE UNION ALL SELECT 'ab' || ASCII_CHAR(255) FROM RDB$DATABASE");
}

TEST_F(FirebirdConnection, StatementsOutsideATransactionCommitAtOnce) {
  Connection connection = connect();
  auto changed = connection.execute("UPDATE ST_ITEM SET DESCRIPTION='changed' WHERE DOCKEY IN (1, 7)");
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_EQ(*changed, 2u);
  // The count runs on another connection while this one is still open, so it can find the two rows
  // only if execute() has already committed them.
  EXPECT_EQ(count_items("DESCRIPTION='changed'"), 2);

  // A failing statement leaves nothing behind.
  auto failed = connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (1, 'DUP')");
  ASSERT_FALSE(failed.has_value());
  // Key 1 is already taken, and -803 is Firebird's code for a duplicate value in a unique key.
  EXPECT_TRUE(failed.error().message.starts_with("sql error -803: ")) << failed.error().message;
  EXPECT_EQ(count_items("CODE='DUP'"), 0);
}

TEST_F(FirebirdConnection, ExplicitTransactionCommitAndRollback) {
  Connection connection = connect();
  {
    // Both inserts run in this one transaction. Without it each would commit on its own and the
    // count of 0 below would fail.
    auto tx = Transaction::begin(connection);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    ASSERT_TRUE(connection.in_transaction());
    ASSERT_TRUE(connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (20, 'T20')").has_value());
    ASSERT_TRUE(connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (21, 'T21')").has_value());
    EXPECT_EQ(count_items("DOCKEY IN (20, 21)"), 0) << "uncommitted rows are not visible elsewhere";
    ASSERT_TRUE(tx->commit().has_value());
  }
  // The retaining commit keeps a transaction open on the server, yet the connection must report
  // none, because only one opened by begin() counts.
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(count_items("DOCKEY IN (20, 21)"), 2);

  {
    // This begin() carries on in the transaction that the retaining commit left open, so the
    // rollback must undo the delete without touching the rows committed before.
    auto tx = Transaction::begin(connection);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(connection.execute("DELETE FROM ST_ITEM WHERE DOCKEY=20").has_value());
    ASSERT_TRUE(tx->rollback().has_value());
  }
  EXPECT_EQ(count_items("DOCKEY=20"), 1);

  {
    // Dropped while open: rolled back.
    auto tx = Transaction::begin(connection);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(connection.execute("DELETE FROM ST_ITEM WHERE DOCKEY=21").has_value());
  }
  // The guard's destructor has run at the brace above, so the delete is already undone when the
  // count is taken.
  EXPECT_EQ(count_items("DOCKEY=21"), 1);

  // After the retaining commit and rollback the connection commits each
  // statement again.
  ASSERT_TRUE(connection.execute("DELETE FROM ST_ITEM WHERE DOCKEY=21").has_value());
  EXPECT_EQ(count_items("DOCKEY=21"), 0);
}

// The form the batches send their blocks and savepoints in: what it writes,
// keeps and answers is what execute() would.
TEST_F(FirebirdConnection, AnUncountedStatementRunsAsExecuteDoes) {
  Connection connection = connect();
  const std::string block = "EXECUTE BLOCK AS BEGIN\nINSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (40, 'T40');\n"
                            "INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (41, 'T41');\nEND";
  auto ran = connection.execute_uncounted(block);
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_EQ(count_items("DOCKEY IN (40, 41)"), 2) << "outside a transaction it commits at once";

  // A failure carries the client's text, exactly as execute() gives it, and
  // leaves nothing of the block.
  const std::string failing = "EXECUTE BLOCK AS BEGIN\nINSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (42, 'T42');\n"
                              "INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (40, 'DUP');\nEND";
  auto failed = connection.execute_uncounted(failing);
  ASSERT_FALSE(failed.has_value());
  // The same block can run again because its first run left no row 42. Both runs therefore stop at
  // the duplicate key 40, and their messages can be compared as a whole.
  auto counted = connection.execute(failing);
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(failed.error().message, counted.error().message);
  EXPECT_TRUE(failed.error().message.starts_with("sql error -803: ")) << failed.error().message;
  EXPECT_EQ(count_items("DOCKEY=42"), 0);

  {
    // Inside a transaction: a block undone to its savepoint goes, the rows
    // before it stay until the transaction ends.
    auto tx = Transaction::begin(connection);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    ASSERT_TRUE(connection.execute_uncounted("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (43, 'T43')").has_value());
    // The savepoint lies between the two inserts, so rolling back to it removes row 44 and keeps
    // row 43 and the transaction itself, which the commit below then writes.
    ASSERT_TRUE(connection.execute_uncounted("SAVEPOINT VONTREL_TEST").has_value());
    ASSERT_TRUE(connection.execute_uncounted("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (44, 'T44')").has_value());
    ASSERT_TRUE(connection.execute_uncounted("ROLLBACK TO SAVEPOINT VONTREL_TEST").has_value());
    EXPECT_EQ(count_items("DOCKEY IN (43, 44)"), 0) << "uncommitted rows are not visible elsewhere";
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(count_items("DOCKEY=43"), 1);
  EXPECT_EQ(count_items("DOCKEY=44"), 0);

  connection.close();
  // Row 43 exists at this point, so the refusal comes from the closed connection and not from the
  // statement.
  auto closed = connection.execute_uncounted("DELETE FROM ST_ITEM WHERE DOCKEY=43");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message, "error: the connection is closed");
}

TEST_F(FirebirdConnection, ClosingInsideATransactionRollsBack) {
  {
    Connection connection = connect();
    // Called on the connection itself and not through Transaction, whose destructor would do the
    // rollback. Here only the end of the connection at the brace can undo the insert.
    ASSERT_TRUE(connection.begin().has_value());
    ASSERT_TRUE(connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (30, 'T30')").has_value());
  }
  EXPECT_EQ(count_items("DOCKEY=30"), 0);
}

TEST_F(FirebirdConnection, HardCommitEndsTheTransaction) {
  Connection connection = connect();
  TransactionOptions options;
  options.isolation = TransactionOptions::Isolation::snapshot;
  ASSERT_TRUE(connection.begin(options).has_value());
  ASSERT_TRUE(connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (40, 'T40')").has_value());
  // With false the transaction ends on the server as well, so the next begin() has to start a new
  // one, here with the default options in place of snapshot.
  ASSERT_TRUE(connection.commit(false).has_value());
  EXPECT_EQ(count_items("DOCKEY=40"), 1);
  ASSERT_TRUE(connection.begin().has_value());
  ASSERT_TRUE(connection.execute("DELETE FROM ST_ITEM WHERE DOCKEY=40").has_value());
  ASSERT_TRUE(connection.rollback(false).has_value());
  EXPECT_EQ(count_items("DOCKEY=40"), 1);
}

// A statement leaves the connection's default transaction open: begin()
// carries on in it, unless the options ask for a fresh context, which then
// runs with the options asked for.
TEST_F(FirebirdConnection, BeginAfterAStatementTakesItsOptionsOnlyInAFreshContext) {
  const struct {
    bool fresh_context;
    const char* running;
  } cases[] = {{false, "READ COMMITTED"}, {true, "CONSISTENCY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running);
    Connection connection = connect();
    // This query opens the default read committed transaction and leaves it open, which is the
    // state that both cases need before begin().
    ASSERT_TRUE(connection.query("SELECT 1 FROM RDB$DATABASE").has_value());
    TransactionOptions options;
    options.isolation = TransactionOptions::Isolation::consistency;
    options.fresh_context = c.fresh_context;
    // Without fresh_context, begin() finds an open transaction and only marks it as explicit, so
    // the consistency level asked for has no effect. With it, begin() first commits the open
    // transaction for good and then starts one from these options.
    auto tx = Transaction::begin(connection, options);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    // Asks the server which level is running, since the options held on this side would not show
    // that they were ignored.
    auto level = connection.query_one(
        "SELECT CAST(RDB$GET_CONTEXT('SYSTEM', 'ISOLATION_LEVEL') AS VARCHAR(20)) FROM RDB$DATABASE");
    ASSERT_TRUE(level.has_value()) << level.error().message;
    ASSERT_TRUE(level->has_value());
    EXPECT_EQ(*(**level)[0].value.text(), c.running);
    ASSERT_TRUE(tx->rollback(false).has_value());
  }
}

// How a Transaction ends: its work commits or rolls back either way, and
// only the retaining forms leave a transaction open on the server for the
// statements that follow (the other forms cost the server none).
TEST_F(FirebirdConnection, TransactionEndsRetainedOrForGood) {
  struct Case {
    const char* name;
    bool commit;
    bool retaining;
    // Rows with the case's key that another connection sees afterwards: 1 after a commit, 0 after
    // a rollback.
    std::int64_t rows_after;
    // Transactions the server still holds for the tested connection: 1 after a retaining end, 0
    // otherwise.
    std::int64_t open_after;
  };
  const Case cases[] = {
      {"commit retaining", true, true, 1, 1},
      {"commit for good", true, false, 1, 0},
      {"rollback retaining", false, true, 0, 1},
      {"rollback for good", false, false, 0, 0},
  };
  // Raised before use, so the four cases write keys 61 to 64 and cannot see each other's rows in
  // the shared database.
  std::int64_t key = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection = connect();
    auto attachment = connection.query_one("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    ASSERT_TRUE(attachment.has_value()) << attachment.error().message;
    // The server's number for this attachment, read on the tested connection because every other
    // connection has a different one.
    const std::int64_t id = *(**attachment)[0].value.integer();
    // Asks from a second connection and filters by attachment number, so the transaction that the
    // question itself needs is not counted. Asking on the tested connection would open one there
    // and spoil the result.
    auto open_transactions = [&] {
      Connection other = connect();
      auto row = other.query_one(fmt::format("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID={}", id));
      EXPECT_TRUE(row.has_value()) << row.error().message;
      return *(**row)[0].value.integer();
    };

    ++key;
    auto tx = Transaction::begin(connection);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    ASSERT_TRUE(
        connection.execute(fmt::format("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES ({0}, 'T{0}')", key)).has_value());
    ASSERT_TRUE((c.commit ? tx->commit(c.retaining) : tx->rollback(c.retaining)).has_value());
    EXPECT_FALSE(connection.in_transaction());
    // Transaction refuses this by its own flag, without reaching the connection, which would
    // accept a commit with nothing open as a success.
    EXPECT_FALSE(tx->commit().has_value()) << "a second end is refused";
    EXPECT_EQ(count_items(fmt::format("DOCKEY={}", key)), c.rows_after);
    EXPECT_EQ(open_transactions(), c.open_after);

    // Either way the connection goes on committing each statement.
    ASSERT_TRUE(connection.execute(fmt::format("DELETE FROM ST_ITEM WHERE DOCKEY={}", key)).has_value());
    EXPECT_EQ(count_items(fmt::format("DOCKEY={}", key)), 0);
  }
}

TEST_F(FirebirdConnection, ParametersOfEveryKind) {
  Connection connection = connect();
  // The values follow the column list of the INSERT. Binary gets its length of 3 because the text
  // starts with a zero byte and would otherwise be read as empty. The last Timestamp field counts
  // ten-thousandths of a second, so 5000 is half a second. "  7 " is text for a column that gives
  // back a number, and the empty SqlParam is a null.
  const std::vector<SqlParam> params = {SqlParam(std::int64_t{50}),
                                        SqlParam("P50"),
                                        SqlParam("note line 1\nnote 12\""),
                                        SqlParam(Binary{std::string("\x00\x01\xFF", 3)}),
                                        SqlParam(true),
                                        SqlParam(12.5),
                                        SqlParam(Timestamp{2024, 5, 1, 13, 45, 0, 5000}),
                                        SqlParam("  7 "),
                                        SqlParam()};
  auto inserted = connection.execute(
      "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION3, PICTURE, ISACTIVE, REFPRICE, LASTMODIFIED, UDF_TEMPLATETYPE, "
      "DESCRIPTION) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      params);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(*inserted, 1u);
  const SqlParam key[] = {SqlParam(std::int64_t{50})};
  auto row = connection.query_one(
      "SELECT CODE, DESCRIPTION3, PICTURE, ISACTIVE, REFPRICE, LASTMODIFIED, UDF_TEMPLATETYPE, DESCRIPTION "
      "FROM ST_ITEM WHERE DOCKEY = ?",
      key);
  ASSERT_TRUE(row.has_value()) << row.error().message;
  ASSERT_TRUE(row->has_value());
  // The bytes 00 01 FF return as the base64 text "AAH/", the half second prints as .500, and the
  // padded text has become the number 7.
  EXPECT_EQ(row_to_object(**row).dump(),
            R"({"CODE":"P50","DESCRIPTION3":"note line 1\nnote 12\"","PICTURE":"AAH/","ISACTIVE":true,)"
            R"("REFPRICE":12.5,"LASTMODIFIED":"2024-05-01 13:45:00.500","UDF_TEMPLATETYPE":7,"DESCRIPTION":null})");
  // Finding no row is not an error: the result succeeds and holds an empty optional, so callers
  // have two things to check.
  auto none = connection.query_one("SELECT CODE FROM ST_ITEM WHERE DOCKEY = -1");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// Dates cross the client in Firebird's day count; the server's own
// calendar says which day a count is.
TEST_F(FirebirdConnection, DatesMatchTheServersCalendar) {
  Connection connection = connect();
  // The day count is zero on 1858-11-17, so the day before it gives a negative count with a time
  // of day that still runs forward. 1600 and 2000 are leap years although they are full centuries;
  // 2100 is not, so its March 1 follows February 28.
  const Timestamp stamps[] = {{1858, 11, 17, 0, 0, 0, 0},   {1858, 11, 16, 23, 59, 59, 9999}, {1600, 2, 29, 6, 0, 0, 0},
                              {1970, 1, 1, 0, 0, 0, 0},     {2000, 2, 29, 12, 30, 15, 1},     {2100, 3, 1, 8, 0, 0, 0},
                              {2024, 12, 31, 23, 59, 59, 0}};
  for (const Timestamp& stamp : stamps) {
    const SqlParam param[] = {SqlParam(stamp)};
    // The first column only sends the value there and back, which would also succeed if both
    // conversions were wrong in the same way. The second has the server split the date itself into
    // one number: 2024-12-31 gives 20240000 + 1200 + 31 = 20241231. Each question mark needs a
    // value of its own, hence four copies.
    auto row = connection.query_one(
        "SELECT CAST(? AS TIMESTAMP), EXTRACT(YEAR FROM CAST(? AS TIMESTAMP)) * 10000 + "
        "EXTRACT(MONTH FROM CAST(? AS TIMESTAMP)) * 100 + EXTRACT(DAY FROM CAST(? AS TIMESTAMP)) FROM RDB$DATABASE",
        std::vector<SqlParam>(4, param[0]));
    ASSERT_TRUE(row.has_value()) << row.error().message;
    ASSERT_TRUE(row->has_value());
    const Row& got = **row;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::get<Timestamp>(got[0].value.value), stamp) << stamp.year << "-" << stamp.month << "-" << stamp.day;
    EXPECT_EQ(std::get<std::int64_t>(got[1].value.value), stamp.year * 10000 + stamp.month * 100 + stamp.day)
        << stamp.year << "-" << stamp.month << "-" << stamp.day;
  }
  auto time_only = connection.query_one("SELECT CAST('13:45:07' AS TIME) FROM RDB$DATABASE");
  ASSERT_TRUE(time_only.has_value() && time_only->has_value());
  EXPECT_EQ(std::get<Timestamp>((**time_only)[0].value.value), (Timestamp{1970, 1, 1, 13, 45, 7, 0}));
}

TEST_F(FirebirdConnection, StatementFailuresCarryTheClientText) {
  Connection connection = connect();
  auto rows = ardenoacc_query_rows(connection, "SELECT NOPE FROM ST_ITEM");
  ASSERT_FALSE(rows.has_value());
  // ardenoacc_query_rows() adds the statement after the client's text; the handle and JSON forms
  // tested further down leave it out.
  EXPECT_EQ(rows.error().message,
            "sql error -206: Dynamic SQL Error\nSQL error code = -206\nColumn unknown\nNOPE\nAt line 1, column 8"
            " | SQL: SELECT NOPE FROM ST_ITEM");
  // This form turns a failure into an empty list, so its caller cannot tell a missing table from
  // an empty one.
  EXPECT_TRUE(ardenoacc_query_rows_or_empty(connection, "SELECT * FROM NO_SUCH_TABLE").empty());
  auto empty = ardenoacc_query_rows(connection, "SELECT CODE FROM ST_ITEM WHERE 1=0");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Starts at 5 to show that the call adds to the total and does not replace it: two rows changed
  // give 7. The failing update below must leave it at 7.
  std::uint64_t total = 5;
  ASSERT_TRUE(ardenoacc_query_handle(connection, "UPDATE ST_ITEM SET REMARK1='x'", total).has_value());
  EXPECT_EQ(total, 7u);
  auto failed = ardenoacc_query_handle(connection, "UPDATE NO_SUCH_TABLE SET A=1", total);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("sql error -204: ")) << failed.error().message;
  EXPECT_EQ(failed.error().message.find("| SQL:"), std::string::npos);
  EXPECT_EQ(total, 7u);
}

TEST_F(FirebirdConnection, SelectJsonOwnsItsConnection) {
  // Takes settings in place of a connection, so each call connects for itself. No rows give an
  // empty array, and a failure is an error without the statement.
  auto array = ardenoacc_select_json(db_->settings(), "SELECT CODE FROM ST_ITEM WHERE CODE='A100'");
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->dump(), R"([{"CODE":"A100"}])");
  auto none = ardenoacc_select_json(db_->settings(), "SELECT CODE FROM ST_ITEM WHERE 1=0");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->dump(), "[]");
  auto failed = ardenoacc_select_json(db_->settings(), "SELECT NOPE FROM ST_ITEM");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("sql error -206: Dynamic SQL Error")) << failed.error().message;
  EXPECT_EQ(failed.error().message.find("| SQL:"), std::string::npos);
}

TEST_F(FirebirdConnection, WrongPassword) {
  // A copy, so the fixture's own settings keep the working password.
  AccountingDbSettings settings = db_->settings();
  settings.password = "not-the-password";
  auto connection = ardenoacc_connect(settings);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message,
            "sql error -902: Your user name and password are not defined. Ask your database administrator to set up "
            "a Firebird login. [" +
                testing::firebird_test_database_string(db_->path()) + "]");
}

TEST_F(FirebirdConnection, ClosedPort) {
  // The path is that of an existing database, so only the network step can fail. The error ends
  // with the database string in brackets, which tells the reader which setting was used.
  const std::string database = "127.0.0.1/" + std::to_string(testing::free_port()) + ":" + db_->path();
  auto connection = ardenoacc_connect(db_->settings_for(database));
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message,
            "sql error -902: Unable to complete network request to host \"127.0.0.1\".\nFailed to establish a "
            "connection. [" +
                database + "]");
}

TEST_F(FirebirdConnection, MissingDatabaseFile) {
  // The server and the login are good and only the file is absent. Just the start and the end of
  // the message are compared, leaving the text between them open.
  const std::string database =
      testing::firebird_test_database_string(testing::firebird_test_folder() + "/no-such-file.fdb");
  auto connection = ardenoacc_connect(db_->settings_for(database));
  ASSERT_FALSE(connection.has_value());
  EXPECT_TRUE(connection.error().message.starts_with("sql error -902: I/O error")) << connection.error().message;
  EXPECT_TRUE(connection.error().message.ends_with(" [" + database + "]"));
}

// The database refuses the next commit of a connection that asks for it
// (a commit trigger raises), so a commit fails on the real server.
class FailedCommit : public FirebirdConnection {
 protected:
  std::vector<std::string> fixtures() const override { return {"schema.sql", "refuse_next_commit.sql"}; }

  static void refuse_next_commit(Connection& connection) {
    // A USER_SESSION variable belongs to the attachment and not to a transaction, so the trigger
    // sees it on this connection alone and the counting connections are not refused.
    auto set = connection.query("SELECT RDB$SET_CONTEXT('USER_SESSION', 'REFUSE_NEXT_COMMIT', '1') FROM RDB$DATABASE");
    ASSERT_TRUE(set.has_value()) << set.error().message;
  }
};

TEST_F(FailedCommit, NothingOfTheFailedWorkCommitsLater) {
  struct Case {
    const char* name;
    // Inserts the row and ends its unit of work with a commit that fails.
    std::function<Result<void>(Connection&, const std::string&)> failing_unit;
  };
  // Makes the function for either kind of commit. The inner lambda copies the flag, because it
  // runs long after this call has returned.
  auto commit_in_transaction = [](bool retaining) {
    return [retaining](Connection& connection, const std::string& insert) -> Result<void> {
      if (auto begun = connection.begin(); !begun) return begun;
      if (auto inserted = connection.execute(insert); !inserted) return std::unexpected(inserted.error());
      // Set after the insert and directly before the commit, so the refusal meets work that is
      // already waiting in the transaction.
      refuse_next_commit(connection);
      return connection.commit(retaining);
    };
  };
  const Case cases[] = {
      {"retaining commit", commit_in_transaction(true)},
      {"hard commit", commit_in_transaction(false)},
      {"statement outside a transaction",
       [](Connection& connection, const std::string& insert) -> Result<void> {
         // Outside a transaction execute() commits by itself, so the refusal has to be in place
         // before the insert.
         refuse_next_commit(connection);
         auto inserted = connection.execute(insert);
         if (!inserted) return std::unexpected(inserted.error());
         return {};
       }},
  };
  // Each case takes two keys, 100 and 101, then 102 and 103, then 104 and 105, so a leftover row
  // can be traced to its case.
  int key = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection = connect();
    const int failed_key = key++;
    const int later_key = key++;
    auto failed = c.failing_unit(
        connection, fmt::format("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES ({}, 'F{}')", failed_key, failed_key));
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("commit refused by the database"), std::string::npos)
        << failed.error().message;
    // The connection drops its explicit mark before it tries to commit, so a failed commit does
    // not leave it inside a transaction.
    EXPECT_FALSE(connection.in_transaction());

    // The next unit of work on the same connection commits only its own row.
    ASSERT_TRUE(connection.begin().has_value());
    // If the failed transaction were still open, begin() would have carried on in it, and the
    // commit below would write the failed row together with this one.
    ASSERT_TRUE(
        connection.execute(fmt::format("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES ({}, 'L{}')", later_key, later_key))
            .has_value());
    ASSERT_TRUE(connection.commit().has_value());
    // Also runs a statement that commits by itself, as a second chance for leftover work to slip
    // through.
    ASSERT_TRUE(connection.execute("UPDATE ST_ITEM SET REMARK1='later' WHERE DOCKEY=1").has_value());
    // Closing first settles whatever the connection still held, so the counts show the final
    // state.
    connection.close();
    EXPECT_EQ(count_items(fmt::format("DOCKEY={}", failed_key)), 0);
    EXPECT_EQ(count_items(fmt::format("DOCKEY={}", later_key)), 1);
  }
}

// Derives from the plain test class, since looking up the client library's name and failing to
// load it need no database.
class ClientLibraryVariable : public ::testing::Test {
 protected:
  vontrel::testing::ScopedEnvironment client_{"VONTREL_FIREBIRD_CLIENT", std::nullopt};
};

TEST_F(ClientLibraryVariable, MissingClientLibrary) {
  // Blanks and one pair of square brackets around the value are removed, so " [ path ] " and the
  // bare path mean the same file.
  client_.set(" [ /nonexistent/libfbclient.so ] ");
  EXPECT_EQ(firebird_client_file(), "/nonexistent/libfbclient.so");
  AccountingDbSettings settings{{}, "localhost:C:/DB/ACC-0001.FDB", "SYSDBA", "x"};
  auto connection = ardenoacc_connect(settings);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message, "error: LoadLibraryExW failed [localhost:C:/DB/ACC-0001.FDB]");
}

TEST_F(ClientLibraryVariable, BlankValueFallsBackToTheDefault) {
  // Stripping the blanks and brackets leaves nothing, and that must count as unset; an empty name
  // would otherwise be used as the library file.
  client_.set("  [  ] ");
  EXPECT_EQ(firebird_client_file(), "libfbclient.so.2");
  client_.set(std::nullopt);
  EXPECT_EQ(firebird_client_file(), "libfbclient.so.2");
}

}  // namespace
}  // namespace vontrel::accounting
