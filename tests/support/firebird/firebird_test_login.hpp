#pragma once
// A login of a test's own on the test server: a user made for it with every
// right in one test database (mapped there to the database's administrator
// role), so that the attachments and the password the server holds for it
// are the test's alone, whatever other tests do on the same server.
#include <cstdint>
#include <string>

#include "accounting/access/ardenoacc_settings.hpp"
#include "firebird/firebird_test_database.hpp"
#include "shared/error.hpp"

namespace vontrel::testing {

class FirebirdTestLogin {
 public:
  // The database must outlive the login: the user is dropped through it.
  static Result<FirebirdTestLogin> create(const FirebirdTestDatabase& database, const std::string& password);
  FirebirdTestLogin(FirebirdTestLogin&& other) noexcept;
  FirebirdTestLogin& operator=(FirebirdTestLogin&&) = delete;
  ~FirebirdTestLogin();

  const std::string& user() const { return user_; }
  // The database's settings with this login and its password as made.
  accounting::AccountingDbSettings settings() const;
  // The password on the server changes; settings() still carry the old one.
  Result<void> change_password(const std::string& password) const;
  // The attachments the server holds for this login to the database now,
  // read on a connection of the server's administrator.
  Result<std::int64_t> attachments() const;

 private:
  FirebirdTestLogin(const FirebirdTestDatabase& database, std::string user, std::string password)
      : database_(&database), user_(std::move(user)), password_(std::move(password)) {}
  const FirebirdTestDatabase* database_;
  std::string user_;
  std::string password_;
};

}  // namespace vontrel::testing
