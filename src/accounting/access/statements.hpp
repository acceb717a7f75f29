#pragma once
// Single statements on an open connection or transaction, with failures in
// the form "{} | SQL: {}" so the user sees the statement that failed.
#include <cstdint>
#include <string>
#include <string_view>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

// The generator's new value after adding `step` (0 reads it unchanged).
Result<std::int64_t> ardenoacc_gen_id(Connection& connection, std::string_view generator, std::int64_t step);
// Runs the parameterless sql (committed at once outside an explicit
// transaction). Failure: "{} | SQL: {}" with the client text and sql.
Result<void> ardenoacc_execute(Connection& connection, std::string_view sql);
// As ardenoacc_execute inside the transaction; one already ended answers
// "error: the transaction has already ended | SQL: {}" and runs nothing.
Result<void> ardenoacc_execute_conn(Transaction& transaction, std::string_view sql);
// The cache-driven INSERT; execution failures read "Insert {} failed: {} | SQL: {}".
Result<void> ardenoacc_insert(Connection& connection, const ColumnCache& cache, std::string_view table,
                              const AccRow& row);
// First column of the first row as an integer; 0 without a row.
Result<std::int64_t> ardenoacc_query(Connection& connection, std::string_view sql);
// First column of the first row as trimmed text; empty without a row or for NULL.
Result<std::string> ardenoacc_query_one(Connection& connection, std::string_view sql);
// For statements whose failure must not stop the surrounding work.
void ardenoacc_execute_tx(Connection& connection, std::string_view sql);

}  // namespace vontrel::accounting
