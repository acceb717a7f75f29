#pragma once
// The program's own user-defined columns in the accounting database: six
// on ST_ITEM (scale item flags, expiry settings, points, template type) and
// the customer's date of birth on AR_CUSTOMER. The ensure adds a missing
// column, alters one of a type that does not fit, and reports per column
// what it did; each DDL statement commits by itself.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// Whether the stored type of the column fits the program's use; a column
// the table lacks does not fit, a column not of the seven always does.
// Failure: the text of reading the table's columns.
Result<bool> udf_column_type_fits(Connection& connection, std::string_view table, std::string_view column);

// The report {ok, added, updated, fields}. Failure: the connection's text
// or a failed probe of the system tables (the report so far is dropped;
// statements already run stay committed).
Result<Json> ardenoacc_udf_fields_ensure(const AccountingDbSettings& settings);

// The ensure over the request's settings and then each alternate
// connection string; a failure of any kind moves on (the DDL is safe to
// repeat).
Result<Json> udf_fields_ensure_with_fallback(const AccountingDbSettings& settings);

// The ensure that the item reads and writes run before their own work.
// Once a run reported ok for a database, later calls for that database do
// not run it again for the life of the program: the columns do not go away
// under a running shop, and the system-table probes cost a connection each
// time. Thread-safe; one object held by the program for all routes.
class UdfFieldsOnce {
 public:
  // Whether the columns are in order: true without a run when already
  // known, else the report's "ok" (a report without a boolean false is ok).
  // Failure: as ardenoacc_udf_fields_ensure.
  Result<bool> ensure(const AccountingDbSettings& settings);

 private:
  std::mutex mutex_;
  std::set<std::string> ok_databases_;
};

}  // namespace vontrel::accounting::stock_items
