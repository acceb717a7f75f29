#pragma once
// The posting snapshot: one bill (with every bill of its close-counter
// session) or one closed session with its bills, their lines, payments,
// serial numbers, units, the users and the posting settings. The same
// selection over unchanged rows gives the same compact text, because the
// request compares the fingerprints of a stored and a rebuilt snapshot.
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// {"selection":<as received>,"tables":{sl_cs, cb_hd, sl_csdtl,
// payment_received, st_tr_sn, st_item_uom, users, setting_preference}};
// only SELECTs are run.
Result<Json> build_posting_snapshot(localdb::Connection& db, const Json& selection);

}  // namespace vontrel::roraru_agent
