/*
 * Checks that a table exists and that given texts fit its columns, and reports the first problem
 * found. The named forms pass their optional pairs to check_pairs, which gathers them into a
 * vector and calls the connection overload. That overload reads the table's columns and hands the
 * result to the cache overload, where the lookups and length checks take place. A caller that
 * already holds a column cache can enter there and save the query.
 */
#include "accounting/access/schema_checks.hpp"

#include <fmt/format.h>

#include <initializer_list>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/sql_literals.hpp"

namespace vontrel::accounting {
namespace {

// Takes pointers because an initializer list holds const copies. The pairs live in the calling
// function's parameters, so they outlast this call.
Result<void> check_pairs(Connection& connection, std::string_view table,
                         std::initializer_list<const SchemaCheckPair*> pairs) {
  std::vector<std::pair<std::string, std::string>> present;
  for (const SchemaCheckPair* pair : pairs) {
    // A gap ends the list: with the first and third pair given and the second empty, only the
    // first is checked.
    if (!pair->has_value()) break;
    present.emplace_back(std::string((*pair)->first), std::string((*pair)->second));
  }
  return ardenoacc_schema_check(connection, table, std::move(present));
}

}  // namespace

Result<void> ardenoacc_schema_check(Connection& connection, std::string_view table,
                                    std::vector<std::pair<std::string, std::string>> pairs) {
  auto cache = ardenoacc_table_columns(connection, {std::string(table)});
  if (!cache) return std::unexpected(cache.error());
  return ardenoacc_schema_check(*cache, table, pairs);
}

Result<void> ardenoacc_schema_check(const ColumnCache& cache, std::string_view table,
                                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The name is looked up as written. The cache is keyed in upper case, so ar_customer is reported
  // missing even when AR_CUSTOMER was loaded.
  const auto entry = cache.find(std::string(table));
  if (entry == cache.end()) return fail(fmt::format("Ardeno Account table {} is missing", table));
  // The first failing pair ends the check, so later pairs go unreported. An empty list tests only
  // that the table exists.
  for (const auto& [column, text] : pairs) {
    auto checked = ardenoacc_column_length_check(entry->second, table, column, text);
    if (!checked) return checked;
  }
  return {};
}

Result<void> ardenoacc_table_required(Connection& connection, std::string_view table, SchemaCheckPair first) {
  return check_pairs(connection, table, {&first});
}

Result<void> ardenoacc_customer_schema_check(Connection& connection, std::string_view table, SchemaCheckPair first,
                                             SchemaCheckPair second) {
  return check_pairs(connection, table, {&first, &second});
}

Result<void> ardenoacc_stock_item_schema_check(Connection& connection, std::string_view table, SchemaCheckPair first,
                                               SchemaCheckPair second, SchemaCheckPair third) {
  return check_pairs(connection, table, {&first, &second, &third});
}

Result<void> ardenoacc_gl_account_schema_check(Connection& connection, SchemaCheckPair first, SchemaCheckPair second,
                                               SchemaCheckPair third, SchemaCheckPair fourth) {
  return check_pairs(connection, "GL_ACC", {&first, &second, &third, &fourth});
}

Result<void> ardenoacc_item_price_schema_check(Connection& connection, std::string_view table, SchemaCheckPair first,
                                               SchemaCheckPair second, SchemaCheckPair third, SchemaCheckPair fourth,
                                               SchemaCheckPair fifth) {
  return check_pairs(connection, table, {&first, &second, &third, &fourth, &fifth});
}

}  // namespace vontrel::accounting
