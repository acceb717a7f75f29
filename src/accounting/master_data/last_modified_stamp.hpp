#pragma once
// The LASTMODIFIED stamp that master-data writes add where the table has
// that column: the UTC time itself in a TIMESTAMP column, else the whole
// seconds since 1970-01-01 00:00:00 UTC.
#include <optional>

#include "accounting/access/column_cache.hpp"
#include "accounting/access/row_writers.hpp"

namespace vontrel::accounting::master_data {

// None when the table has no LASTMODIFIED column.
std::optional<ParamColumn> last_modified_stamp(const ColumnTypeMap& columns);

}  // namespace vontrel::accounting::master_data
