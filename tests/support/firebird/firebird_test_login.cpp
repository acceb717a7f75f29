/*
 * Makes and drops a server user by running isql scripts through the test database, whose own
 * settings do that work; the new login's settings are only handed to the test. The object that
 * still holds a user name drops that user at its end. Counting attachments goes over a separate
 * connection instead.
 */
#include "firebird/firebird_test_login.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

#include "accounting/access/connection.hpp"

namespace vontrel::testing {
namespace {

// Doubles each quote inside the text, so that pa'ss becomes 'pa''ss' and does not end the SQL
// literal early.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

Result<FirebirdTestLogin> FirebirdTestLogin::create(const FirebirdTestDatabase& database, const std::string& password) {
  static std::atomic<unsigned> counter{0};
  // The process id separates test processes and the counter the logins within one: VT4321_0, then
  // VT4321_1. Upper case matters, as Firebird folds an unquoted name to it and attachments()
  // compares the exact text.
  std::string user = fmt::format("VT{}_{}", getpid(), counter++);
  auto made =
      database.run_isql(fmt::format("CREATE USER {0} PASSWORD {1} USING PLUGIN Srp;\n"
                                    "CREATE MAPPING {0}_ADMIN USING PLUGIN Srp FROM USER {0} TO ROLE RDB$ADMIN;",
                                    user, quoted(password)));
  if (!made) return std::unexpected(made.error());
  return FirebirdTestLogin(database, std::move(user), password);
}

FirebirdTestLogin::FirebirdTestLogin(FirebirdTestLogin&& other) noexcept
    : database_(other.database_), user_(std::move(other.user_)), password_(std::move(other.password_)) {
  // A moved-from string may keep its text; the empty name stops the old object's destructor from
  // dropping a user the new one owns.
  other.user_.clear();
}

FirebirdTestLogin::~FirebirdTestLogin() {
  if (user_.empty()) return;
  (void)database_->run_isql(fmt::format("DROP USER {} USING PLUGIN Srp;", user_),
                            FirebirdTestDatabase::IsqlOutput::discarded);
}

accounting::AccountingDbSettings FirebirdTestLogin::settings() const {
  accounting::AccountingDbSettings settings = database_->settings();
  settings.user = user_;
  settings.password = password_;
  return settings;
}

Result<void> FirebirdTestLogin::change_password(const std::string& password) const {
  return database_->run_isql(fmt::format("ALTER USER {} PASSWORD {} USING PLUGIN Srp;", user_, quoted(password)));
}

Result<std::int64_t> FirebirdTestLogin::attachments() const {
  // Connects with the database's settings, not this login's, so the monitoring connection does not
  // count itself.
  auto monitor = accounting::ardenoacc_connect(database_->settings());
  if (!monitor) return std::unexpected(monitor.error());
  const std::vector<accounting::SqlParam> user{accounting::SqlParam(user_)};
  auto row = monitor->query_one("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$USER = ?", user);
  if (!row) return std::unexpected(row.error());
  if (!*row || (**row)[0].value.integer() == nullptr) return fail("no count of the login's attachments");
  return *(**row)[0].value.integer();
}

}  // namespace vontrel::testing
