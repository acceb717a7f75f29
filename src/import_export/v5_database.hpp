#pragma once
// The previous version's Firebird database file, only ever read: opening it
// with the program's login for such files, and reading whole tables into
// row objects. The readers work on any open connection (the accounting
// database's POS data import uses them too) and neither open nor close it.
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// The login that previous-version files are opened with: the Firebird
// server's default login unless the program's settings name another
// password. Read anew for every import, so a changed setting counts at once.
class V5ImportState {
 public:
  using LoginSource = std::function<accounting::AccountingLoginDefaults()>;

  V5ImportState() = default;
  explicit V5ImportState(LoginSource source) : source_(std::move(source)) {}

  accounting::AccountingLoginDefaults login() const {
    return source_ ? source_() : accounting::AccountingLoginDefaults{};
  }

 private:
  LoginSource source_;
};

// Setting key of the local database that overrides the default password.
inline constexpr const char* v5_database_password_key = "g_v5DatabasePassword";

// One table read: the wanted columns and the ordering columns, each in
// order. Names are the previous version's own, used exactly as written.
struct V5Table {
  std::string_view name;
  std::span<const std::string_view> columns;
  std::span<const std::string_view> order;
};

// Opens the file at `path` (trimmed). Failures: "Select a Firebird database
// file (.fdb or .gdb)", "Database file not found: {}", or the connection's
// "{} [{}]".
Result<accounting::Connection> v5_database_open(std::string_view path,
                                                const accounting::AccountingLoginDefaults& login);

// The table's rows without the blank ones. Failures: "{} table not found",
// "{} has no importable columns", or the database's text alone.
Result<accounting::JsonRows> v5_table_read(accounting::Connection& connection, const V5Table& table);
// The same, but a missing table, or one without any wanted column, gives no
// rows instead of a failure.
Result<accounting::JsonRows> v5_table_read_optional(accounting::Connection& connection, const V5Table& table);

// The names of an existing table's columns (upper case). Failures: "{}
// table not found", or the database's text alone.
Result<std::set<std::string>> v5_table_column_names(accounting::Connection& connection, std::string_view table);

// The wanted columns that `present` holds, in their order, each in double
// quotes, joined with ", "; empty when none is there.
std::string v5_column_list(std::span<const std::string_view> wanted, const std::set<std::string>& present);

// The path of a request as the replies carry it.
std::string v5_trimmed_path(std::string_view path);
// Rows as a JSON array.
Json v5_rows_json(accounting::JsonRows rows);
// The reply of a one-table import: status, dbPath (trimmed), count, rows.
Json v5_rows_reply(std::string_view path, accounting::JsonRows rows);

}  // namespace vontrel::import_export
