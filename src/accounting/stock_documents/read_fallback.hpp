#pragma once
// The connection fallback of operations that only read
// (`ardenoacc_read_with_fallback` of the access layer) and one SELECT under
// it.
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/access/fallback.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_documents {

// The read fallback of the access layer, by the name these routes use.
using accounting::ardenoacc_read_with_fallback;

// One SELECT on a connection of its own under the read fallback: the row
// array, or "{label}: {attempts}".
Result<Json> select_with_read_fallback(const AccountingDbSettings& settings, std::string_view label,
                                       std::string_view sql);

}  // namespace vontrel::accounting::stock_documents
