// Each operation's connection is its own attachment, detached when its
// owner drops it: the server holds nothing of the login between two
// operations, work left open is rolled back first, and the password is
// asked for at every connect.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "accounting/access/connection.hpp"
#include "firebird/firebird_test_database.hpp"
#include "firebird/firebird_test_login.hpp"

namespace vontrel::accounting {
namespace {

using testing::FirebirdTestDatabase;
using testing::FirebirdTestLogin;

// Each test gets a database and a login of its own, so the attachment counts below start from zero
// and are not disturbed by other tests.
class ConnectionDetach : public ::testing::Test {
 protected:
  // The ASSERT macros return from SetUp at the first failure, so no login is attempted on a
  // database that was not created.
  void SetUp() override {
    VONTREL_REQUIRE_FIREBIRD();
    auto created = FirebirdTestDatabase::create({"schema.sql"});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    db_.emplace(std::move(*created));
    auto made = FirebirdTestLogin::create(*db_, "first-password");
    ASSERT_TRUE(made.has_value()) << made.error().message;
    login_.emplace(std::move(*made));
  }

  Connection connect() {
    auto connection = ardenoacc_connect(login_->settings());
    EXPECT_TRUE(connection.has_value()) << connection.error().message;
    return std::move(*connection);
  }

  // CURRENT_CONNECTION is the server's own id for the attachment that runs the query, and
  // RDB$DATABASE holds exactly one row. Without a row the result is -1.
  static std::int64_t attachment_of(Connection& connection) {
    auto row = connection.query_one("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    EXPECT_TRUE(row.has_value() && row->has_value()) << (row ? "no row" : row.error().message);
    return row && *row ? *(**row)[0].value.integer() : -1;
  }

  // A count that could not be read becomes -1, which matches neither the 0 nor the 1 the tests
  // expect.
  std::int64_t login_attachments() {
    auto count = login_->attachments();
    EXPECT_TRUE(count.has_value()) << count.error().message;
    return count ? *count : -1;
  }

  // Members are destroyed in reverse order, so the login made on this database goes before the
  // database does. Keep db_ declared first.
  std::optional<FirebirdTestDatabase> db_;
  std::optional<FirebirdTestLogin> login_;
};

TEST_F(ConnectionDetach, EveryOperationAttachesAfreshAndTheServerHoldsNothingOnceItIsDropped) {
  // Ids are gathered across all rounds, so an attachment reused from any earlier round, not just
  // the previous one, fails the insert.
  std::set<std::int64_t> seen;
  for (int operation = 0; operation < 5; ++operation) {
    {
      // The count belongs to the thread and keeps growing across connects, so only its difference
      // around this connect means anything.
      const auto attaches_before = ardenoacc_thread_attach_count();
      Connection connection = connect();
      // The connection fallback tells a connect from a failure to connect
      // by this count.
      EXPECT_EQ(ardenoacc_thread_attach_count(), attaches_before + 1) << "operation " << operation;
      EXPECT_EQ(login_attachments(), 1) << "operation " << operation;
      EXPECT_TRUE(seen.insert(attachment_of(connection)).second) << "operation " << operation << " reused one";
    }
    EXPECT_EQ(login_attachments(), 0) << "operation " << operation;
  }
  // An explicit close detaches as the drop does.
  Connection connection = connect();
  connection.close();
  // The connection is still in scope here, so the zero comes from close() and not from the
  // destructor.
  EXPECT_EQ(login_attachments(), 0);
}

TEST_F(ConnectionDetach, WorkLeftOpenIsRolledBackBeforeTheDetach) {
  {
    // The scope ends with the explicit transaction neither committed nor rolled back, which leaves
    // the rollback to the drop.
    Connection connection = connect();
    ASSERT_TRUE(connection.begin().has_value());
    ASSERT_TRUE(
        connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (9101, 'DROP-1', 'left open')"));
  }
  EXPECT_EQ(login_attachments(), 0);
  Connection connection = connect();
  auto row = connection.query_one("SELECT COUNT(*) FROM ST_ITEM WHERE CODE = 'DROP-1'");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(*(**row)[0].value.integer(), 0);
  // Nothing of the rolled-back work holds a lock: another writer goes on.
  ASSERT_TRUE(connection.execute("INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION) VALUES (9101, 'DROP-1', 'written')"));
}

TEST_F(ConnectionDetach, APasswordTheServerNoLongerTakesIsRefusedAtTheNextConnect) {
  { Connection connection = connect(); }
  struct Case {
    const char* what;
    std::string password;
  };
  const Case cases[] = {{"a wrong password", "first-passwordx"}, {"the password changed on the server", ""}};
  // The change comes before the loop, so both cases meet a server that already holds the new
  // password.
  ASSERT_TRUE(login_->change_password("second-password"));
  for (const Case& c : cases) {
    AccountingDbSettings settings = login_->settings();
    if (!c.password.empty()) settings.password = c.password;
    auto refused = ardenoacc_connect(settings);
    ASSERT_FALSE(refused.has_value()) << c.what;
    // Only part of the message is matched, because the connect adds the database string in
    // brackets after the client's text.
    EXPECT_NE(refused.error().message.find("Your user name and password are not defined"), std::string::npos)
        << c.what << ": " << refused.error().message;
  }
  AccountingDbSettings changed = login_->settings();
  changed.password = "second-password";
  auto taken = ardenoacc_connect(changed);
  EXPECT_TRUE(taken.has_value()) << taken.error().message;
}

}  // namespace
}  // namespace vontrel::accounting
