#pragma once
// INSERT and UPDATE statements for the connected database. The JSON-driven
// writers type each parameter from its column; the cache-driven builder
// renders typed values as literals. Both leave out what the table lacks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/column_value.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/sql_literals.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

struct ParamColumn {
  std::string column;
  SqlParam param;
};
// A column whose SQL text goes into the statement unchanged (e.g.
// "CURRENT_TIMESTAMP"); the caller quotes texts.
struct LiteralColumn {
  std::string column;
  std::string sql;
};

// The parameter for a JSON value written to `column` (any case), typed by
// the column: DESCRIPTION3 as an RTF note, PICTURE as picture bytes, flag
// columns as booleans. None for a column the table lacks and for other
// BLOB columns, which are then left out of the statement.
std::optional<SqlParam> column_param_value(const ColumnTypeMap& types, std::string_view column, const Json& value);
// Appends the column upper-cased with column_param_value's parameter, or
// nothing when that gives none.
void column_param_push(const ColumnTypeMap& types, std::vector<ParamColumn>& params, std::string_view column,
                       Json value);

// Text parameters are checked against their columns first: against
// `columns` when the caller read them earlier in its transaction, else
// read here. Nothing to write gives 0 rows without a statement. Failure:
// "{} | SQL: {}".
Result<std::uint64_t> ardenoacc_insert_row(Connection& connection, std::string_view table,
                                           const std::vector<LiteralColumn>& leading,
                                           const std::vector<ParamColumn>& params,
                                           const std::vector<LiteralColumn>& trailing,
                                           const ColumnCache* columns = nullptr);
// Table and column names must be plain SQL identifiers, else refused before
// any statement. The row goes in the connection's open transaction when
// there is one, else it is committed at once. `columns`, when given, are the
// table's columns as the caller read them in that transaction; else they are
// read afresh.
Result<std::uint64_t> acc_insert_build(Connection& connection, std::string_view table,
                                       const std::vector<ParamColumn>& params);
// `where` carries a "?" for each WHERE parameter.
Result<std::uint64_t> ardenoacc_update_row(Connection& connection, std::string_view table,
                                           const std::vector<ParamColumn>& set, std::string_view where,
                                           const std::vector<SqlParam>& where_params,
                                           const ColumnCache* columns = nullptr);

struct InsertStatement {
  std::string sql;
  std::vector<SqlParam> params;
};
// Builds, without running it, the INSERT of the row's columns that the
// cached table has (the others are dropped silently). "Missing column cache
// for {}" when the cache lacks the table, "No insertable columns for {}"
// when nothing is left; texts that miss their column fail as
// ardenoacc_column_text_fit does.
Result<InsertStatement> acc_insert_row(const ColumnCache& cache, std::string_view table, const AccRow& row);

}  // namespace vontrel::accounting
