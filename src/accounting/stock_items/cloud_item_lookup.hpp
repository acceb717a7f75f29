#pragma once
// The full record of one stock item from the cloud API's detail paths, for
// an item whose list record lacks its units or its more description: by its
// dockey, then by its code, until a path answers a record of the same item
// with a usable unit of measure. Sends GETs only (no request log rows).
#include <optional>

#include "accounting/cloud_api/ardeno_api.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// A copy of the accepted record, or none. Never fails: a failed request, an
// answer without a record, another item's record or one without a unit
// only moves on to the next path. No dockey and no code: no request at all.
std::optional<Json> stock_item_detail_lookup(const cloud_api::ArdenoApi& api, const Json& item,
                                             const cloud_api::ArdenoApiCredentials& credentials);

}  // namespace vontrel::accounting::stock_items
