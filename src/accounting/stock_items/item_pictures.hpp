#pragma once
// Item pictures from ST_ITEM.PICTURE, handed out as data URL texts: one
// item's picture, and the pictures of many items, optionally only those
// changed since a moment and in pages ordered by code. Reads only.
#include <cstdint>
#include <functional>
#include <string_view>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::stock_items {

// {"ok": true, "picture", "lastmodified"}; an unknown code (matched
// exactly) answers an empty picture and 0.
Result<Json> item_picture_get(const AccountingDbSettings& settings, std::string_view code);
Result<Json> item_picture_get_with_fallback(const AccountingDbSettings& settings, std::string_view code);

// Seconds since 1970 (UTC); tests hand in their own.
using EpochClock = std::function<std::int64_t()>;
std::int64_t system_epoch_seconds();

// {"ok": true, "items", "nextAfterCode", "serverEpoch"} for the request
// keys lastSync, syncAll, batchSize (pages of 1 to 20 by code) and
// afterCode (the page's lower bound, bound as a parameter).
Result<Json> item_pictures_sync(const AccountingDbSettings& settings, const Json& request,
                                const EpochClock& clock = system_epoch_seconds);
Result<Json> item_pictures_sync_with_fallback(const AccountingDbSettings& settings, const Json& request,
                                              const EpochClock& clock = system_epoch_seconds);

}  // namespace vontrel::accounting::stock_items
