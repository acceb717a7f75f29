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

// SYSDBA password and database folder of the test server; the peer script
// reads the same environment variables.
std::string firebird_test_password();
std::string firebird_test_folder();
bool firebird_test_server_reachable();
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
  // Settings for "localhost:{path}".
  accounting::AccountingDbSettings settings() const;
  // Settings with another database string form, e.g. "127.0.0.1/3050:{path}".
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

#define VONTREL_REQUIRE_FIREBIRD()                                                    \
  do {                                                                                \
    if (!::vontrel::testing::firebird_test_server_reachable()) {                      \
      if (::vontrel::testing::running_under_ci()) {                                   \
        FAIL() << ::vontrel::testing::firebird_unreachable_message();                 \
      }                                                                               \
      GTEST_SKIP() << ::vontrel::testing::firebird_unreachable_message();             \
    }                                                                                 \
  } while (false)
