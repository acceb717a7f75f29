#pragma once
// Test support for the accounting database: the test Firebird server
// (scripts/peers/firebird) and a fresh database per test, built from the
// fixture scripts in tests/fixtures/accounting/.
//
//   VONTREL_REQUIRE_FIREBIRD();   // skips (or fails under CI) without a server
//   auto db = vontrel::testing::FirebirdTestDatabase::create({"schema.sql"});
#include <string>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"

namespace vontrel::testing {

// SYSDBA password, database folder and address of the test server, from
// the environment the peer script sets (scripts/peers/firebird): the port
// from VONTREL_FB_TEST_PORT, else from the file "port" the peer writes into
// its folder.
std::string firebird_test_password();
std::string firebird_test_folder();
std::string firebird_test_host();
// 0 when no peer names its port.
unsigned firebird_test_port();
// The server in Firebird's host form, "127.0.0.1/<port>", as a connection
// setting or header names it.
std::string firebird_test_server();
// "<server>:<path>", a database on the test server.
std::string firebird_test_database_string(const std::string& path);
bool firebird_test_server_reachable();
// True when the peer listens on Firebird's default port, where the program
// attaches a database that its setting names by file alone.
bool firebird_test_on_default_port();
// Why the tests cannot run, for the skip or failure message.
std::string firebird_unreachable_message();
// True when the environment variable CI is set: a missing server is then a
// failure, not a reason to skip.
bool running_under_ci();

class FirebirdTestDatabase {
 public:
  // A database with a unique file name, created by isql-fb, then each
  // fixture script (a file name under tests/fixtures/accounting) run into it.
  static Result<FirebirdTestDatabase> create(const std::vector<std::string>& fixtures);
  FirebirdTestDatabase(FirebirdTestDatabase&& other) noexcept;
  FirebirdTestDatabase& operator=(FirebirdTestDatabase&&) = delete;
  ~FirebirdTestDatabase();

  const std::string& path() const { return path_; }
  // Settings for the database on the test server, "<server>:{path}".
  accounting::AccountingDbSettings settings() const;
  // Settings with another database string form.
  accounting::AccountingDbSettings settings_for(const std::string& database) const;
  // Runs further SQL through isql-fb (several statements, isql syntax).
  // Its output is read for the failure text, or, as a user who only wants
  // the statements run would have it, sent to /dev/null (then only its
  // error output is read).
  enum class IsqlOutput { read, discarded };
  Result<void> run_isql(const std::string& script, IsqlOutput output = IsqlOutput::read) const;

 private:
  explicit FirebirdTestDatabase(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace vontrel::testing

// For tests of a path that attaches on the default port: without the peer
// there they are skipped, since another server may own that port.
#define VONTREL_REQUIRE_FIREBIRD_ON_DEFAULT_PORT()                                                    \
  do {                                                                                                \
    VONTREL_REQUIRE_FIREBIRD();                                                                       \
    if (!::vontrel::testing::firebird_test_on_default_port()) {                                       \
      GTEST_SKIP() << "the Firebird test peer is not on the default port, where this path attaches; " \
                      "scripts/test puts it there when no other server holds that port";              \
    }                                                                                                 \
  } while (false)

#define VONTREL_REQUIRE_FIREBIRD()                                        \
  do {                                                                    \
    if (!::vontrel::testing::firebird_test_server_reachable()) {          \
      if (::vontrel::testing::running_under_ci()) {                       \
        FAIL() << ::vontrel::testing::firebird_unreachable_message();     \
      }                                                                   \
      GTEST_SKIP() << ::vontrel::testing::firebird_unreachable_message(); \
    }                                                                     \
  } while (false)
