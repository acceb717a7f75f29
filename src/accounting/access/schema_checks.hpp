#pragma once
// Before a write: the table exists and every text fits its column. Each
// form loads a fresh one-table column cache. Pairs are taken in order up to
// the first absent one.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

// (column name, text); both names in upper case as the cache holds them.
using SchemaCheckPair = std::optional<std::pair<std::string_view, std::string_view>>;

// Reads the table's columns afresh (one query, in the connection's open
// transaction when there is one) and checks each text against its column's
// length, as ardenoacc_column_length_check does. "Ardeno Account table {}
// is missing" when the table is not there; a read failure as the client's.
Result<void> ardenoacc_schema_check(Connection& connection, std::string_view table,
                                    std::vector<std::pair<std::string, std::string>> pairs);
// The same against columns the caller read earlier in its transaction.
Result<void> ardenoacc_schema_check(const ColumnCache& cache, std::string_view table,
                                    const std::vector<std::pair<std::string, std::string>>& pairs);
// The same with up to five pairs; the pairs given end at the first empty one.
Result<void> ardenoacc_table_required(Connection& connection, std::string_view table, SchemaCheckPair first = {});
Result<void> ardenoacc_customer_schema_check(Connection& connection, std::string_view table, SchemaCheckPair first = {},
                                             SchemaCheckPair second = {});
Result<void> ardenoacc_stock_item_schema_check(Connection& connection, std::string_view table,
                                               SchemaCheckPair first = {}, SchemaCheckPair second = {},
                                               SchemaCheckPair third = {});
// Always GL_ACC.
Result<void> ardenoacc_gl_account_schema_check(Connection& connection, SchemaCheckPair first = {},
                                               SchemaCheckPair second = {}, SchemaCheckPair third = {},
                                               SchemaCheckPair fourth = {});
Result<void> ardenoacc_item_price_schema_check(Connection& connection, std::string_view table,
                                               SchemaCheckPair first = {}, SchemaCheckPair second = {},
                                               SchemaCheckPair third = {}, SchemaCheckPair fourth = {},
                                               SchemaCheckPair fifth = {});

}  // namespace vontrel::accounting
