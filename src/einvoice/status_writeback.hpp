#pragma once
// The write-back entry of the MyInvois routes: one status row written into
// the accounting product by the road the row chooses (the cloud API when it
// carries an enabled "ardenoapi" object, else the accounting database of the
// request's headers), its outcome added to the route's reply object. Never
// fails: every failure becomes the reply's ardenoaccUpdateError. The local
// bill is never touched; values the accounting side keeps come back as
// localUpdate (cloud road only). Blocking.
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/cloud_api/ardeno_api.hpp"
#include "einvoice/status_db_write.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// What the write-back reaches the accounting product with; both belong to
// the program and outlive every call.
struct StatusWritebackServices {
  const accounting::cloud_api::ArdenoApi& api;
  const accounting::AccountingLoginDefaults& login;
};

// Adds ardenoaccUpdate, ardenoaccUpdateMethod, ardenoaccUpdateTable,
// ardenoaccUpdateMissing and localUpdate as the road answered, or
// ardenoaccUpdateError. `scope` counts on the accounting database road (the
// cancellation's row carries no "ardenoapi" object, so it always goes there).
void einvoice_status_writeback(const StatusWritebackServices& services, const accounting::HeaderList& headers,
                               const Json& row, Json& reply, StatusWriteScope scope = StatusWriteScope::all_fields);

// Every row in order, one after another; adds ardenoaccUpdate (a non-empty
// list with no message), ardenoaccUpdateCount (rows confirmed) and, when any
// row gave one, ardenoaccUpdateError (the messages joined with " | ").
void einvoice_status_check(const StatusWritebackServices& services, const accounting::HeaderList& headers,
                           const std::vector<Json>& rows, Json& reply);

}  // namespace vontrel::einvoice
