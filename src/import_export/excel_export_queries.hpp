#pragma once
// The data sets of the workbook export, read from the accounting database
// in one read-only snapshot transaction: items with their units, price
// rules, balances by location, locations, customers and suppliers. Columns
// come from fixed (output name, table column) lists; a column the connected
// database lacks is exported as null under its output name. Nothing is
// written.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/rows.hpp"
#include "import_export/qoh_jobs.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::import_export {

// Opens the export's connection: accounting::ardenoacc_connect in the
// program; tests may wrap what it opens.
using ExportConnect = std::function<Result<accounting::Connection>(const accounting::AccountingDbSettings&)>;
ExportConnect default_export_connect();

inline constexpr std::size_t export_row_limit = 100000;
inline constexpr const char* export_row_limit_text = "Export exceeds 100,000 rows. Reduce the data before exporting.";

// (output name, table column)
using ExportColumnPairs = std::vector<std::pair<std::string, std::string>>;

// {"rows": [...]} of the body's mode, or one failure text. `job` is the
// tracked balance export's job, or null.
Result<Json> excel_export_query(const accounting::AccountingDbSettings& settings, const Json& body, QohJob* job,
                                const ExportConnect& connect);

// The select items of one table: "{alias}.{column} AS \"{output}\"", or
// "NULL AS \"{output}\"" for a column the table lacks. Failure:
// "Ardeno Account table {} is unavailable" when the table is missing or has
// no CODE column.
Result<std::vector<std::string>> export_select_columns(accounting::Connection& connection, std::string_view table,
                                                       std::string_view alias, const ExportColumnPairs& pairs);
// " AND {alias}.ISACTIVE=TRUE" where the table has ISACTIVE, else "".
Result<std::string> export_active_filter(accounting::Connection& connection, std::string_view table,
                                         std::string_view alias);
// The body's single location and location selection as conditions on the
// SQL expression `column`.
Result<std::string> export_location_filter(const Json& body, std::string_view column);
// The body's stock group selection as a condition on i.STOCKGROUP.
Result<std::string> export_stock_group_filter(const Json& body);
// The rows of one SELECT as export objects. Failure: the client's text, or
// the row-limit message when more than 100,000 rows come back.
Result<accounting::JsonRows> export_query_rows(accounting::Connection& connection, std::string_view sql);

}  // namespace vontrel::import_export
