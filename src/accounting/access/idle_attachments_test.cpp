// The attachments kept between operations: the next operation of the same
// login takes one that still answers, an operation that did not end whole
// leaves none, and the list stays within its bounds and ends clean.
#include "accounting/access/idle_attachments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "accounting/access/connection.hpp"
#include "accounting/access/link_limits.hpp"
#include "firebird/firebird_test_database.hpp"

namespace vontrel::accounting {
namespace {

using namespace std::chrono_literals;
using testing::FirebirdTestDatabase;

class IdleAttachments : public ::testing::Test {
 protected:
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    db_.emplace(std::move(*created));
    idle_attachments_keep_for(idle_attachment_time);
  }
  void TearDown() override {
    idle_attachments_keep_for(0ms);
    EXPECT_EQ(idle_attachments_count(), 0u);
  }

  Connection connect(const AccountingDbSettings& settings) {
    auto connection = ardenoacc_connect(settings);
    EXPECT_TRUE(connection.has_value()) << connection.error().message;
    return std::move(*connection);
  }
  Connection connect() { return connect(db_->settings()); }

  static std::int64_t attachment_of(Connection& connection) {
    auto row = connection.query_one("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    EXPECT_TRUE(row.has_value() && row->has_value()) << (row ? "no row" : row.error().message);
    return row && *row ? *(**row)[0].value.integer() : -1;
  }

  // The attachments the server holds to the test database but the
  // reader's own, read under another login so that it takes none of them.
  std::int64_t server_attachments() {
    auto settings = db_->settings();
    settings.user = "sysdba";  // another login: it never takes a kept one
    Connection monitor = connect(settings);
    auto row = monitor.query_one("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                 "AND MON$REMOTE_PROTOCOL IS NOT NULL");
    EXPECT_TRUE(row.has_value() && row->has_value());
    return row && *row ? *(**row)[0].value.integer() : -1;
  }

  std::optional<FirebirdTestDatabase> db_;
};

TEST_F(IdleAttachments, TheNextOperationOfTheLoginTakesTheAttachmentAndEachCountsAsAConnect) {
  std::int64_t first = 0;
  {
    Connection connection = connect();
    first = attachment_of(connection);
  }
  EXPECT_EQ(idle_attachments_count(), 1u);
  for (int round = 0; round < 200; ++round) {
    const auto attaches_before = ardenoacc_thread_attach_count();
    Connection connection = connect();
    // The connection fallback tells a connect from a failure to connect by
    // this count: a kept attachment taken is a connect.
    EXPECT_EQ(ardenoacc_thread_attach_count(), attaches_before + 1);
    ASSERT_EQ(attachment_of(connection), first) << "round " << round;
  }
}

TEST_F(IdleAttachments, AnotherLoginOrDatabaseStringNeverTakesIt) {
  std::int64_t kept = 0;
  {
    Connection connection = connect();
    kept = attachment_of(connection);
  }
  struct Case {
    const char* what;
    AccountingDbSettings settings;
  };
  auto other_user = db_->settings();
  other_user.user = "sysdba";
  auto other_password = db_->settings();
  other_password.password += "x";
  auto other_string = db_->settings();
  // The same file: still another string, whose attachments are its own.
  other_string.database += " ";
  std::vector<Case> cases{{"another user name", other_user}, {"another database string", other_string}};
  for (auto& c : cases) {
    auto connection = ardenoacc_connect(c.settings);
    ASSERT_TRUE(connection.has_value()) << c.what << ": " << connection.error().message;
    EXPECT_NE(attachment_of(*connection), kept) << c.what;
  }
  // A wrong password is the server's to refuse, never answered by a kept
  // attachment of the right one.
  auto refused = ardenoacc_connect(other_password);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("password"), std::string::npos) << refused.error().message;
  Connection again = connect();
  EXPECT_EQ(attachment_of(again), kept);
}

TEST_F(IdleAttachments, WorkLeftOpenIsRolledBackBeforeTheAttachmentIsKept) {
  std::int64_t kept = 0;
  {
    Connection connection = connect();
    kept = attachment_of(connection);
    ASSERT_TRUE(connection.begin().has_value());
    ASSERT_TRUE(
        connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (9101, 'IDLE-1', 'left open')"));
  }
  Connection connection = connect();
  EXPECT_EQ(attachment_of(connection), kept);
  auto row = connection.query_one("SELECT COUNT(*) FROM ST_ITEM WHERE CODE = 'IDLE-1'");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(*(**row)[0].value.integer(), 0);
  // Nothing of the rolled-back work holds a lock: another writer goes on.
  ASSERT_TRUE(connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (9101, 'IDLE-1', 'written')"));
}

TEST_F(IdleAttachments, AConnectionWhoseCallDeadlinePassedIsDetachedNotKept) {
  AccountingLinkLimits limits;
  limits.call_deadline = std::chrono::steady_clock::now() + 60s;
  {
    auto connection = ardenoacc_connect_limited(db_->settings(), limits);
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
  }
  ASSERT_EQ(idle_attachments_count(), 1u) << "a deadline that has not passed keeps it";
  idle_attachments_keep_for(0ms);
  idle_attachments_keep_for(idle_attachment_time);
  // A writer holds the row; the call's update waits on it until its
  // deadline ends the link under it.
  auto holder = connect(db_->settings_for(db_->settings().database + " "));
  ASSERT_TRUE(holder.begin().has_value());
  ASSERT_TRUE(holder.execute("UPDATE ST_ITEM SET DESCRIPTION = 'held' WHERE DOCKEY = 1"));
  limits.call_deadline = std::chrono::steady_clock::now() + 5s;
  auto connection = ardenoacc_connect_limited(db_->settings(), limits);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  ASSERT_TRUE(connection->begin().has_value());
  auto waited = connection->execute("UPDATE ST_ITEM SET DESCRIPTION = 'waited' WHERE DOCKEY = 1");
  ASSERT_FALSE(waited.has_value());
  EXPECT_NE(waited.error().message.find("did not answer within the call's limit"), std::string::npos)
      << waited.error().message;
  connection->close();
  EXPECT_EQ(idle_attachments_count(), 0u);
}

TEST_F(IdleAttachments, AnAttachmentTheServerEndedMeanwhileIsDetachedAndAFreshOneMade) {
  std::int64_t kept = 0;
  {
    Connection connection = connect();
    kept = attachment_of(connection);
  }
  ASSERT_TRUE(db_->run_isql("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(kept) + ";"));
  Connection connection = connect();
  const std::int64_t fresh = attachment_of(connection);
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, kept);
  EXPECT_EQ(idle_attachments_count(), 0u);
}

TEST_F(IdleAttachments, OneLoginKeepsAtMostItsShareAndTheRestIsDetached) {
  for (std::size_t open : {idle_attachments_per_login, idle_attachments_per_login + 1}) {
    idle_attachments_keep_for(0ms);
    idle_attachments_keep_for(idle_attachment_time);
    {
      std::vector<Connection> connections;
      for (std::size_t i = 0; i < open; ++i) connections.push_back(connect());
    }
    EXPECT_EQ(idle_attachments_count(), idle_attachments_per_login) << open << " open at once";
    idle_attachments_keep_for(0ms);
    EXPECT_EQ(server_attachments(), 0) << open << " open at once: the one past the share was not detached";
    idle_attachments_keep_for(idle_attachment_time);
  }
}

TEST_F(IdleAttachments, AnAttachmentUnusedForItsTimeIsDetached) {
  idle_attachments_keep_for(0ms);
  idle_attachments_keep_for(1ms);
  {
    Connection connection = connect();
    (void)attachment_of(connection);
  }
  // The sweeper ends it at its time; how soon on a busy machine is not this
  // test's to say, only that it comes.
  for (auto until = std::chrono::steady_clock::now() + 120s;
       idle_attachments_count() != 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(idle_attachments_count(), 0u);
  idle_attachments_keep_for(0ms);
  EXPECT_EQ(server_attachments(), 0);
}

// The stop is for good, so it runs in a process of its own.
TEST_F(IdleAttachments, TheStopDetachesWhatIsKeptAndKeepsNothingAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        { Connection connection = connect(); }
        if (idle_attachments_count() != 1) std::_Exit(2);
        if (!idle_attachments_stop(std::chrono::steady_clock::now() + 60s)) std::_Exit(3);
        if (idle_attachments_count() != 0) std::_Exit(4);
        { Connection connection = connect(); }
        if (idle_attachments_count() != 0) std::_Exit(5);
        idle_attachments_keep_for(idle_attachment_time);
        { Connection connection = connect(); }
        if (idle_attachments_count() != 0) std::_Exit(6);
        if (server_attachments() != 0) std::_Exit(7);
        db_.reset();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vontrel::accounting
