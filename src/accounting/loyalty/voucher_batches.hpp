#pragma once
// Voucher batches in SL_PT and VOUCHER_HD: creation with its points debit,
// the guarded edit of unused vouchers, and single and whole-batch delete.
//
// Every operation does its writes in one transaction on a connection of its
// own. The alternate connection strings are tried only when connecting
// failed: once a statement ran, a second attempt elsewhere could write twice.
#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/loyalty/keyed_locks.hpp"
#include "accounting/loyalty/voucher_batch_request.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::loyalty {

// The body of /save_vouchers: a new batch or a change of one, checked first.
Result<Json> vouchers_save(const AccountingDbSettings& settings, const Json& body, KeyedLocks& batch_locks);

// {"status":0,"batchId":"HD-{key}","saved":n}. Two saves of one batch id
// in this program follow each other (`batch_locks`); across counters every
// batch save holds one write lock in the database (own_locks.hpp) while
// it looks for the batch id and its numbers and writes them, so a number
// another batch stored meanwhile is refused.
Result<Json> voucher_batch_create(const AccountingDbSettings& settings, const NewVoucherBatch& batch,
                                  KeyedLocks& batch_locks);

// {"status":0,"updated":n,"skipped":m,"batchId":...}: only vouchers that are
// still unused change; the header follows when at least one did.
Result<Json> voucher_batch_update(const AccountingDbSettings& settings, const VoucherBatchEdit& edit);

// The body of /delete_voucher_batch.
Result<Json> voucher_batch_delete_request(const AccountingDbSettings& settings, const Json& body);
// {"status":0,"deleted":n}. One unused voucher, or a whole batch whose
// vouchers are all unused and not yet at their expiry date.
Result<Json> voucher_batch_delete(const AccountingDbSettings& settings, const VoucherBatchDelete& request);

}  // namespace vontrel::accounting::loyalty
