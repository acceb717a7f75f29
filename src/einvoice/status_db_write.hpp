#pragma once
// The e-invoice status of one document written straight into the accounting
// database: the document is looked up by its number in SL_CS, then SL_CN,
// on whichever e-invoice columns the table has (TA_STATUS/TA_UUID in place
// of IRBM_STATUS/IRBM_UUID where present, and any of them absent on older
// layouts).
//
// The read and the write share one transaction: the SELECT locks the row it
// reads (and its DOCKEY), and the UPDATE names that DOCKEY, so a second
// write-back of the same document waits for the first and judges what it
// left, and a number shared by two rows never changes the row not read.
// Blocking: runs on the caller's thread (the routes run on the blocking
// pool).
#include "accounting/access/ardenoacc_settings.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

// Which fields a write-back sets.
enum class StatusWriteScope {
  // All five fields, unless the accounting document is ahead
  // (einvoice_target_ahead) or already holds them.
  all_fields,
  // A cancellation: the status and UUID columns only, with no ahead test;
  // the long id, internal id and submission type stay as the document has
  // them (a cancelled consolidated document stays consolidated).
  cancellation,
};

// One attempt with these settings. Answers, members in this order:
//   {"ok": true, "missing": true}                         in neither table
//   {"ok": true, "source": "ardenoacc", "table", "localUpdate": fields}
//                                                         kept (ahead, or queryOnly)
//   {"ok": true, "table", "ardenoaccUpdate": true}        written
//   {"ok": true, "table"}                                 nothing to write
// Failures: "Missing docno", the connection's text, "{} | SQL: {}" of a
// failed statement, the column-length refusal.
Result<Json> einvoice_status_ardenoacc_update(const accounting::AccountingDbSettings& settings, const Json& row,
                                              StatusWriteScope scope = StatusWriteScope::all_fields);

// The same with the alternate connection strings tried while connecting
// fails; each attempt's text masked, joined with " | ".
Result<Json> einvoice_status_db_write(const accounting::AccountingDbSettings& settings, const Json& row,
                                      StatusWriteScope scope = StatusWriteScope::all_fields);

}  // namespace vontrel::einvoice
