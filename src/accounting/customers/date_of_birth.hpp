#pragma once
// The customer's date of birth: its validation, the SET fragment of a
// save, and the program's own AR_CUSTOMER.UDF_DOB column that holds it.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

inline constexpr const char* dob_invalid_message = "Date of Birth must be a valid YYYY-MM-DD date";

// The date of birth of a request body: none when the key is absent, the
// empty text for null, the text of a string; any other JSON type fails.
Result<std::optional<std::string>> customer_dob_text(const Json& body);

// None: the empty fragment. Blank: ",UDF_DOB=NULL". A valid YYYY-MM-DD date
// (trimmed): ",UDF_DOB=CAST('{date}' AS DATE)". Anything else fails.
Result<std::string> customer_dob_sql(const std::optional<std::string>& dob);

// Whether the trimmed text is a real Gregorian date YYYY-MM-DD, year not 0.
bool dob_date_valid(std::string_view text);

// Adds UDF_DOB to AR_CUSTOMER where a database lacks it, and remembers each
// database where the column is known to exist for the life of the program,
// so writes do not ask again. Reads only probe: no DDL runs for a lookup.
// Thread-safe; one object held by the program for all routes.
class UdfDobColumn {
 public:
  // Checks the system tables, adds the column when missing (committed on
  // its own, outside any transaction of the caller). Failure: "Could not
  // create Date of Birth field: {}" or the probe's text.
  Result<void> ensure(Connection& connection, const std::string& database);
  // Whether the column exists; never changes the database.
  Result<bool> present(Connection& connection, const std::string& database);

 private:
  bool known(const std::string& database);
  void remember(const std::string& database);
  std::mutex mutex_;
  std::set<std::string> present_in_;
};

}  // namespace vontrel::accounting::customers
