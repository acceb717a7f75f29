#pragma once
// The three operations of the sync store. Each opens its own connection,
// prepares the table (sync_table.hpp) and closes the connection when it
// returns; a failure is the error text the route reports.
#include <functional>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::pos_sync {

// This counter's own secret settings rows (whole rows of its local settings
// table), put into every "settings" download in place of what the store
// holds.
using OwnSecretSettings = std::function<Result<std::vector<Json>>()>;

// Stores the body's "tables" into a slot: the named one, else the counter's
// own, else "main". The slot's payload and marker change in one statement,
// so a reader sees the old data set or the new one, never a mix; a refused
// or failed upload leaves the previous payload in place.
// Answer: {"status":"OK","count":n,"slot":slot}.
Result<Json> sync_data_upload(const AccountingDbSettings& settings, const Json& body);

// The latest upload of each slot of the body's type.
// Answer: {"status":"OK","slots":[...]}.
Result<Json> sync_uploads_list(const AccountingDbSettings& settings, const Json& body);

// One slot's payload with "lastModified", "productid" and "status" set; the
// "unchanged" answer when the body's "lastModified" is the stored marker of a
// type that has one; the "No data found" answer for a slot without upload.
Result<Json> sync_data_download(const AccountingDbSettings& settings, const Json& body,
                                const OwnSecretSettings& own_secrets);

// The unchanged answer, or null when the body's marker does not settle it.
Json sync_slot_snapshot(std::string_view dataset, const Json& body, std::int64_t stored_marker,
                        std::string_view product_id, std::string_view slot);

}  // namespace vontrel::accounting::pos_sync
