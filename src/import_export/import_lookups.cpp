/*
 * Finds the master codes and stock groups that imported items refer to, and creates the missing
 * ones. Both lookups go the same way: a query by code regardless of letter case, then, if no row
 * comes back, an insert built from the table's own column list. A new stock group also takes its
 * accounts and costing method from an existing group, so at least one must exist. Errors are
 * passed up at once, leaving the rollback to the caller.
 */
#include "import_export/import_lookups.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/row_writers.hpp"
#include "accounting/access/rows.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/json_readers.hpp"
#include "shared/white_space.hpp"

namespace vontrel::import_export {

using accounting::sql_quote_or_null;

std::string import_code_match(std::string_view code) {
  // Only the column goes through UPPER, not the literal: a `code` of "vip" would be compared with
  // "VIP" and match nothing.
  return fmt::format("{} AND UPPER(CODE)={}", accounting::sql_code_case_ranges("CODE", code),
                     accounting::sql_quote_or_null(code));
}

Result<void> master_code_resolve(accounting::Connection& connection, std::string_view table, std::string_view code) {
  // Trimming serves this test alone; the code is looked up and inserted with its spaces as given.
  if (shared::trim(code).empty()) return fail(fmt::format("{} code is required", table));
  // Given "vip" where "VIP" exists, this finds the row and nothing is inserted, so the stored
  // spelling stays.
  auto found = accounting::ardenoacc_query_rows(
      connection,
      fmt::format("SELECT FIRST 1 CODE FROM {} WHERE UPPER(CODE)=UPPER({})", table, sql_quote_or_null(code)));
  if (!found) return std::unexpected(found.error());
  if (!found->empty()) return {};

  auto types = accounting::fb_table_columns(connection, table);
  if (!types) return std::unexpected(types.error());
  std::vector<accounting::ParamColumn> values;
  accounting::column_param_push(*types, values, "CODE", Json(std::string(code)));
  accounting::column_param_push(*types, values, "DESCRIPTION", Json(std::string(code)));
  accounting::column_param_push(*types, values, "ISACTIVE", Json(true));
  auto inserted = accounting::ardenoacc_insert_row(connection, table, {}, values, {});
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

Json stock_group_costing_method(const Json& group_row) {
  // The value is otherwise handed on in its own JSON kind: a text "2" stays a text.
  if (!group_row.is_object()) return 1;
  auto method = group_row.find("COSTINGMETHOD");
  if (method == group_row.end() || method->is_null()) return 1;
  return *method;
}

namespace {

constexpr std::string_view no_stock_group_text = "Create a Stock Group in Ardeno Account before importing items";

// The ledger account columns and the costing method a new group takes over
// from the template group.
constexpr std::string_view template_group_columns[] = {"SALES",        "SALESRETURNED",    "CASHSALES",    "PURCHASE",
                                                       "CASHPURCHASE", "PURCHASERETURNED", "COSTINGMETHOD"};

Result<StockGroupChoice> stock_group_from_template(accounting::Connection& connection, const std::string& name) {
  // Every column is fetched and each is looked for by name below, so a table lacking one of the
  // copied columns does not make the query fail.
  auto templates = accounting::ardenoacc_query_rows(connection, "SELECT FIRST 1 * FROM ST_GROUP ORDER BY CODE");
  if (!templates) return std::unexpected(templates.error());
  if (templates->empty()) return fail(std::string(no_stock_group_text));
  const Json& model = templates->front();
  auto types = accounting::fb_table_columns(connection, "ST_GROUP");
  if (!types) return std::unexpected(types.error());

  std::vector<accounting::ParamColumn> values;
  for (std::string_view column : template_group_columns) {
    auto value = model.find(std::string(column));
    if (value != model.end()) accounting::column_param_push(*types, values, column, *value);
  }
  // These three are not among the copied columns, so no column is given twice and the template's
  // own code and description are not carried over.
  accounting::column_param_push(*types, values, "CODE", Json(name));
  accounting::column_param_push(*types, values, "DESCRIPTION", Json(name));
  accounting::column_param_push(*types, values, "ISACTIVE", Json(true));
  auto inserted = accounting::ardenoacc_insert_row(connection, "ST_GROUP", {}, values, {});
  if (!inserted) return std::unexpected(inserted.error());
  // The method comes from the template row already in hand, which saves reading the new group
  // back.
  return StockGroupChoice{name, stock_group_costing_method(model)};
}

}  // namespace

Result<StockGroupChoice> stock_group_default_get(accounting::Connection& connection,
                                                 const std::optional<std::string>& name) {
  const std::string sql =
      name ? fmt::format("SELECT FIRST 1 CODE,COSTINGMETHOD FROM ST_GROUP WHERE UPPER(CODE)=UPPER({})",
                         sql_quote_or_null(*name))
           : std::string("SELECT FIRST 1 CODE,COSTINGMETHOD FROM ST_GROUP ORDER BY CASE WHEN UPPER(CODE)='DEFAULT' "
                         "THEN 0 ELSE 1 END, CODE");
  auto found = accounting::ardenoacc_query_rows(connection, sql);
  if (!found) return std::unexpected(found.error());
  if (!found->empty()) {
    const Json& row = found->front();
    // The code is answered as stored, so asking for "sayur" where "Sayur" exists gives "Sayur".
    return StockGroupChoice{shared::json_text(row, "CODE"), stock_group_costing_method(row)};
  }
  // Without a name the query has no filter, so no row means an empty table. With a name the group
  // may merely be missing, and the template step gives this same message if the table turns out
  // empty.
  if (!name) return fail(std::string(no_stock_group_text));
  return stock_group_from_template(connection, *name);
}

Result<std::uint64_t> result_error_text(Result<std::uint64_t> outcome) {
  // The connection already reports the client's own text; the statement is
  // left out on purpose, unlike the shared helpers' "{} | SQL: {}".
  return outcome;
}

}  // namespace vontrel::import_export
