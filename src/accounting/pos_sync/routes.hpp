#pragma once
// The sync store's routes of the local HTTP API, all POST with a JSON body:
// /upload_data (bodies up to 16 MiB), /list_uploads and /download_data. Each
// takes the counter's identity from the "productid" and "counterid" headers
// and its accounting settings from the x-ardenoacc-* headers.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/pos_sync/sync_store.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::pos_sync {

// `login` must outlive the router; `own_secrets` reads this counter's own
// secret settings for "settings" downloads.
Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login, OwnSecretSettings own_secrets);

}  // namespace vontrel::accounting::pos_sync
