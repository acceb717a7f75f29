/*
 * Opens a previous-version Firebird file and reads its tables into JSON rows, fitting each query
 * to the columns that the file really has. Opening checks the extension and the file before
 * connecting. A table read then looks up the table and its columns, builds the SELECT from those
 * present and drops blank rows; the optional read first sorts out the cases that count as empty.
 * The caller owns the connection and passes it to each read.
 */
#include "import_export/v5_database.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "shared/ascii.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {
namespace {

using accounting::Connection;
using accounting::JsonRows;

// The text after the last '.' of the last path component, empty when the
// component has none.
std::string_view v5_file_extension(std::string_view path) {
  // Both separators count, so Windows paths work on any platform. Cutting the folders off first
  // matters: in "C:\data.v5\shop" the dot belongs to a folder, and the result is empty.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool v5_file_is_regular(std::string_view path) {
  // The error_code overload does not throw. A missing file, a folder or a path that cannot be
  // examined all give false.
  std::error_code ignored;
  return std::filesystem::is_regular_file(std::filesystem::path(std::string(path)), ignored);
}

bool v5_any_column_present(std::span<const std::string_view> wanted, const std::set<std::string>& present) {
  for (std::string_view name : wanted) {
    // The set's default comparison takes std::string only, so the view is copied for the lookup.
    if (present.contains(std::string(name))) return true;
  }
  return false;
}

}  // namespace

// With CODE, NAME, PRICE wanted and CODE, PRICE present, the result is "CODE", "PRICE" with the
// quotes. The comparison is exact, including case.
std::string v5_column_list(std::span<const std::string_view> wanted, const std::set<std::string>& present) {
  std::string out;
  for (std::string_view name : wanted) {
    if (!present.contains(std::string(name))) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("\"{}\"", name);
  }
  return out;
}

std::string v5_trimmed_path(std::string_view path) { return std::string(shared::trim(path)); }

Json v5_rows_json(JsonRows rows) {
  Json out = Json::array();
  // The rows are moved, not copied, into the array's storage.
  out.get_ref<Json::array_t&>().assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return out;
}

Json v5_rows_reply(std::string_view path, JsonRows rows) {
  Json reply = Json::object();
  reply["status"] = "OK";
  reply["dbPath"] = v5_trimmed_path(path);
  // The count must be taken before the next statement moves the rows away.
  reply["count"] = static_cast<std::uint64_t>(rows.size());
  reply["rows"] = v5_rows_json(std::move(rows));
  return reply;
}

Result<Connection> v5_database_open(std::string_view path, const accounting::AccountingLoginDefaults& login) {
  const std::string trimmed = v5_trimmed_path(path);
  // Lower-casing lets "SHOP.FDB" pass as well as "shop.fdb".
  const std::string extension = shared::ascii_lower(v5_file_extension(trimmed));
  if (extension != "fdb" && extension != "gdb") return fail("Select a Firebird database file (.fdb or .gdb)");
  // Checking here gives a missing file its own message instead of a connection error.
  if (!v5_file_is_regular(trimmed)) return fail(fmt::format("Database file not found: {}", trimmed));
  accounting::AccountingDbSettings settings;
  settings.database = accounting::path_to_forward_slashes(trimmed);
  settings.user = login.user;
  settings.password = login.password;
  return accounting::ardenoacc_connect(settings);
}

Result<std::set<std::string>> v5_table_column_names(Connection& connection, std::string_view table) {
  auto exists = accounting::ardenoacc_table_names(connection, table);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // The lookup's result is used as a yes or no. Testing it first tells a missing table apart from
  // one that lacks the wanted columns.
  if (!*exists) return fail(fmt::format("{} table not found", table));
  return accounting::ardenoacc_column_names(connection, table);
}

Result<JsonRows> v5_table_read(Connection& connection, const V5Table& table) {
  auto present = v5_table_column_names(connection, table.name);
  if (!present) return std::unexpected(std::move(present.error()));
  const std::string columns = v5_column_list(table.columns, *present);
  // An empty list would leave a SELECT without columns, which is invalid SQL.
  if (columns.empty()) return fail(fmt::format("{} has no importable columns", table.name));
  // Ordering columns that the table lacks are dropped. If none remains, ORDER BY is left out and
  // the row order is up to the database.
  const std::string order = v5_column_list(table.order, *present);
  // The table name goes in unquoted, so Firebird folds it to upper case, while the quoted column
  // names keep their case.
  std::string sql = fmt::format("SELECT {} FROM {}", columns, table.name);
  if (!order.empty()) sql += fmt::format("\n ORDER BY {}", order);
  auto rows = connection.query(sql);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return accounting::nonblank_row_objects(*rows);
}

// Just two cases turn into an empty list: no table, and no wanted column. A failed lookup or query
// is still returned as a failure.
Result<JsonRows> v5_table_read_optional(Connection& connection, const V5Table& table) {
  auto exists = accounting::ardenoacc_table_names(connection, table.name);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return JsonRows{};
  auto present = accounting::ardenoacc_column_names(connection, table.name);
  if (!present) return std::unexpected(std::move(present.error()));
  // Without this test, v5_table_read would fail with "has no importable columns". That call
  // repeats both lookups, so the optional read costs extra catalogue queries.
  if (!v5_any_column_present(table.columns, *present)) return JsonRows{};
  return v5_table_read(connection, table);
}

}  // namespace vontrel::import_export
