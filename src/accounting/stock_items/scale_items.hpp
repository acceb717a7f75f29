#pragma once
// Marking stock items as weighing-scale items through the program's own
// ST_ITEM columns: the fill marks every item whose code is a run of 6 or 7
// digits beginning with a department code; the import sets both flags for
// items named by code. Each run writes all its items in one transaction.
#include <cstdint>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/stock_items/item_pictures.hpp"
#include "accounting/stock_items/udf_fields.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// {"ok": true, "count", "codes"}. Failure: the column check's text, "Ardeno
// Accounting scale-item DIY fields are unavailable.", the connection's
// text, the query's text, or "{code}: {text}" of the UPDATE that failed,
// after which nothing of the run stays written.
Result<Json> scale_items_fill(const AccountingDbSettings& settings, std::string_view department,
                              std::int64_t code_length, bool price_revert_qty, UdfFieldsOnce& udf_fields,
                              const EpochClock& clock = system_epoch_seconds);

// {"ok": true, "count": rows changed, "processed": entries run}. Entries
// with a blank "product" are skipped. Failure as the fill, with the
// entry's trimmed product before the text of a failed UPDATE.
Result<Json> scale_items_import(const AccountingDbSettings& settings, const std::vector<Json>& items,
                                UdfFieldsOnce& udf_fields, const EpochClock& clock = system_epoch_seconds);

}  // namespace vontrel::accounting::stock_items
