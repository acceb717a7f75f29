#pragma once
// The sales history search: bill lines of cash sales or invoices, found by
// customer, item, promoter, attention, cheque, mobile, identity number,
// reference and document date. The request is validated in full before any
// connection is opened.
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/column_value.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::customers {

// A text argument: trimmed, absent or null as "", at most 200 characters.
Result<std::string> text_filter_check(const Json& request, std::string_view key);

// The SELECT of a valid search with its parameters, or the first refusal.
// The search texts travel only as parameters, never inside the SQL text.
struct SalesHistoryStatement {
  std::string sql;
  std::vector<SqlParam> params;
};
Result<SalesHistoryStatement> sales_history_statement(const Json& request);

// {"status":0,"rows":[...]} for one statement, under the connection fallback.
Result<Json> sales_history_query(const AccountingDbSettings& settings, const std::string& sql,
                                 const std::vector<SqlParam>& params = {});

Result<Json> sales_history_search(const AccountingDbSettings& settings, const Json& request);

}  // namespace vontrel::accounting::customers
