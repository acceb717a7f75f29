/*
 * Checks which attempts the connection fallback makes and what text it leaves when they fail. The
 * first tests pass operations that never connect, so they need no server and can count attempts
 * through a captured list. The fixture's tests run against a real Firebird database, reached
 * either directly or through ports where a connect is refused. Together they pin the rule that a
 * failed connect moves on to the next alternate while a failure after connecting ends the run.
 */
#include "accounting/access/fallback.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "accounting/access/rows.hpp"
#include "firebird/firebird_test_database.hpp"
#include "testing/ports.hpp"

namespace vontrel::accounting {
namespace {

// The primary database is fixed, so a test can tell an alternate's database from the primary's in
// what its operation saw.
AccountingDbSettings settings_with_alternates(std::vector<std::string> alternates) {
  return AccountingDbSettings{std::move(alternates), "SRV:D:/a.fdb", "SYSDBA", "pw"};
}

TEST(FallbackWrapper, FirstSuccessLeavesTheAlternatesAlone) {
  std::vector<std::string> seen;
  auto result = ardenoacc_with_fallback(settings_with_alternates({"database=D:/b.fdb"}),
                                        [&](const AccountingDbSettings& s) -> Result<int> {
                                          // Recording the database of each call shows the order of
                                          // the attempts as well as their number.
                                          seen.push_back(s.database);
                                          return 1;
                                        });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"SRV:D:/a.fdb"});
}

TEST(FallbackWrapper, ConnectFailuresTryEveryAlternateAndJoinMaskedTexts) {
  std::vector<std::string> seen;
  // The second alternate names no database, so its attempt keeps the primary's; that is why
  // SRV:D:/a.fdb is expected again in third place.
  auto result = ardenoacc_with_fallback(settings_with_alternates({"PWD=pw;database=D:/b.fdb", "user=u"}),
                                        [&](const AccountingDbSettings& s) -> Result<int> {
                                          seen.push_back(s.database);
                                          // No connection is opened here, so the thread's attach
                                          // count stays the same and the wrapper takes each
                                          // failure for a failed connect. The password item is put
                                          // in to show that every text is masked before the join.
                                          return fail("cannot reach " + s.database + ";pwd=pw");
                                        });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"SRV:D:/a.fdb", "D:/b.fdb", "SRV:D:/a.fdb"}));
  EXPECT_EQ(result.error().message,
            "cannot reach SRV:D:/a.fdb;PWD=*** | cannot reach D:/b.fdb;PWD=*** | cannot reach SRV:D:/a.fdb;PWD=***");

  // With no alternates there is one text, and the join adds no separator to it.
  auto single = ardenoacc_with_fallback(settings_with_alternates({}),
                                        [](const AccountingDbSettings&) -> Result<int> { return fail("A"); });
  EXPECT_EQ(single.error().message, "A");
}

// Each test gets its own database, made in SetUp from schema.sql. The helpers below read db_, so
// they can be called only once SetUp has filled it.
class FirebirdFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = testing::FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    db_.emplace(std::move(*created));
  }
  // A primary on a closed port whose alternate names the working database.
  AccountingDbSettings closed_primary() {
    // Only the database string leads to the closed port; the file path behind it is the real one,
    // so the alternate reaches the same data.
    AccountingDbSettings settings = db_->settings_for(closed_database());
    settings.alternates = {"PWD=" + settings.password +
                           ";DRIVER={Firebird ODBC Driver};Charset=NONE;user=SYSDBA;database=" +
                           testing::firebird_test_database_string(db_->path())};
    return settings;
  }
  // The test database behind a port that nobody listens on.
  std::string closed_database() const { return "127.0.0.1/" + std::to_string(closed_port_) + ":" + db_->path(); }
  // A second port makes the two failure texts differ, so a test can see which attempt each one
  // came from.
  std::string other_closed_database() const {
    return "127.0.0.1/" + std::to_string(other_closed_port_) + ":" + db_->path();
  }
  std::optional<testing::FirebirdTestDatabase> db_;
  std::uint16_t closed_port_ = testing::free_port();
  std::uint16_t other_closed_port_ = testing::free_port();
};

TEST_F(FirebirdFallback, ClosedPrimaryThenWorkingAlternateGivesTheRows) {
  auto rows = ardenoacc_select_with_fallback(closed_primary(), "st_item", "SELECT CODE FROM ST_ITEM ORDER BY DOCKEY");
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ(rows->dump(), R"([{"CODE":"A100"},{"CODE":"B200"}])");
}

TEST_F(FirebirdFallback, EveryAttemptFailingGivesTheLabelAndJoinedTexts) {
  AccountingDbSettings settings = closed_primary();
  // Replaces the working alternate, leaving nothing that can connect.
  settings.alternates = {"database=" + other_closed_database()};
  auto rows = ardenoacc_select_with_fallback(settings, "st_pricetag", "SELECT CODE FROM ST_ITEM");
  ASSERT_FALSE(rows.has_value());
  // Both attempts fail with the same client messages, one per line; only the database in brackets
  // after them differs. The label is expected once, in front of the first text.
  const std::string refused = "sql error -902: Unable to complete network request to host \"127.0.0.1\".\n"
                              "Failed to establish a connection.";
  EXPECT_EQ(rows.error().message, "st_pricetag: " + refused + " [" + closed_database() + "] | " + refused + " [" +
                                      other_closed_database() + "]");
}

TEST_F(FirebirdFallback, AStatementFailureIsNotRunAgain) {
  // The primary connects; its statement fails. The alternate would work, but
  // a write that may have run must not run a second time elsewhere.
  AccountingDbSettings settings = db_->settings();
  // The alternate is the same database as the primary, so a wrongful second run would reach the
  // same table and raise the attempt count.
  settings.alternates = {"database=" + testing::firebird_test_database_string(db_->path())};
  int attempts = 0;
  auto result = ardenoacc_with_fallback(settings, [&](const AccountingDbSettings& s) -> Result<std::uint64_t> {
    ++attempts;
    auto connection = ardenoacc_connect(s);
    if (!connection) return std::unexpected(connection.error());
    // This insert succeeds before the next statement fails, which makes the operation one that has
    // already written when it reports its failure.
    auto changed = connection->execute("INSERT INTO ST_ITEM (DOCKEY, CODE) VALUES (90, 'X90')");
    if (!changed) return std::unexpected(changed.error());
    return connection->execute("INSERT INTO NO_SUCH_TABLE (A) VALUES (1)");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(result.error().message.starts_with("sql error -204: ")) << result.error().message;
  // Read over a separate connection: the row is there although the operation failed, so a repeat
  // could have written it twice.
  auto count = ardenoacc_select_json(db_->settings(), "SELECT COUNT(*) AS N FROM ST_ITEM WHERE DOCKEY=90");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->dump(), R"([{"N":1}])");

  // The same rule through the select wrapper: the statement fails after connecting, so the text
  // holds one failure and no separator.
  auto select = ardenoacc_select_with_fallback(settings, "items", "SELECT NOPE FROM ST_ITEM");
  ASSERT_FALSE(select.has_value());
  EXPECT_TRUE(select.error().message.starts_with("items: sql error -206: ")) << select.error().message;
  EXPECT_EQ(select.error().message.find(" | "), std::string::npos);
}

}  // namespace
}  // namespace vontrel::accounting
