// A stand-in for the Firebird client library, loaded by the access and
// posting tests through VONTREL_FIREBIRD_CLIENT: an attach succeeds at
// once, and then the client waits, until the call cancels it or the longest
// wait below has passed, where a server that stopped reading leaves it:
//   - built plain: in the attachment's first request (its information
//     request), as on a server that hung just after it answered the attach;
//   - built with VONTREL_WAITS_IN_ROLLBACK: in the rollback, as on a server
//     that ended the attachment under a statement. The attachment's number
//     is answered, a transaction starts, every statement fails with the
//     server's "connection shutdown", and the rollback that follows takes
//     the request and never answers.
#include <ibase.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Far past any limit a test gives a call, so that a wait nothing cancels
// shows as a call that took this long.
constexpr std::chrono::seconds longest_wait{60};

std::mutex waits_mutex;
std::condition_variable cancelled_changed;
bool cancelled = false;

void status_fails(ISC_STATUS* status, ISC_STATUS code) {
  status[0] = isc_arg_gds;
  status[1] = code;
  status[2] = isc_arg_end;
}

void status_succeeds(ISC_STATUS* status) {
  status[0] = isc_arg_gds;
  status[1] = 0;
  status[2] = isc_arg_end;
}

// Waits until the call cancels the connection (or the longest wait), then
// fails as the client does once its abort closed the connection.
ISC_STATUS wait_for_cancel(ISC_STATUS* status) {
  std::unique_lock lock(waits_mutex);
  cancelled_changed.wait_for(lock, longest_wait, [] { return cancelled; });
  status_fails(status, isc_net_read_err);
  return status[1];
}

}  // namespace

extern "C" {

ISC_STATUS ISC_EXPORT isc_attach_database(ISC_STATUS* status, short, const ISC_SCHAR*, isc_db_handle* db, short,
                                          const ISC_SCHAR*) {
  {
    const std::lock_guard lock(waits_mutex);
    cancelled = false;
  }
  *db = 1;
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT fb_cancel_operation(ISC_STATUS* status, isc_db_handle*, ISC_USHORT) {
  {
    const std::lock_guard lock(waits_mutex);
    cancelled = true;
  }
  cancelled_changed.notify_all();
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT isc_detach_database(ISC_STATUS* status, isc_db_handle* db) {
  *db = 0;
  status_succeeds(status);
  return 0;
}

#ifndef VONTREL_WAITS_IN_ROLLBACK

ISC_STATUS ISC_EXPORT isc_database_info(ISC_STATUS* status, isc_db_handle*, short, const ISC_SCHAR*, short,
                                        ISC_SCHAR*) {
  return wait_for_cancel(status);
}

#else

// The attachment's number, 7, as the server's information answer has it.
ISC_STATUS ISC_EXPORT isc_database_info(ISC_STATUS* status, isc_db_handle*, short, const ISC_SCHAR*, short length,
                                        ISC_SCHAR* answer) {
  const char number[] = {isc_info_attachment_id, 4, 0, 7, 0, 0, 0, isc_info_end};
  if (length < static_cast<short>(sizeof number)) {
    status_fails(status, isc_bad_db_handle);
    return status[1];
  }
  std::memcpy(answer, number, sizeof number);
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT isc_start_multiple(ISC_STATUS* status, isc_tr_handle* transaction, short, void*) {
  *transaction = 1;
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT isc_dsql_allocate_statement(ISC_STATUS* status, isc_db_handle*, isc_stmt_handle* statement) {
  *statement = 1;
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short) {
  *statement = 0;
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                       const ISC_SCHAR*, unsigned short, XSQLDA*) {
  status_fails(status, isc_att_shutdown);
  return status[1];
}

// Looked up before every statement; never reached, the prepare failing.
ISC_STATUS ISC_EXPORT isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle*, unsigned short, XSQLDA*) {
  status_fails(status, isc_att_shutdown);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle*, unsigned short, XSQLDA*) {
  status_fails(status, isc_att_shutdown);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle*, short, const ISC_SCHAR*, short,
                                        ISC_SCHAR*) {
  status_fails(status, isc_att_shutdown);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_dsql_execute_immediate(ISC_STATUS* status, isc_db_handle*, isc_tr_handle*, unsigned short,
                                                 const ISC_SCHAR*, unsigned short, const XSQLDA*) {
  status_fails(status, isc_att_shutdown);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle*) { return wait_for_cancel(status); }

ISC_STATUS ISC_EXPORT isc_rollback_retaining(ISC_STATUS* status, isc_tr_handle*) { return wait_for_cancel(status); }

ISC_STATUS ISC_EXPORT isc_commit_transaction(ISC_STATUS* status, isc_tr_handle*) {
  status_fails(status, isc_att_shutdown);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_commit_retaining(ISC_STATUS* status, isc_tr_handle*) {
  status_fails(status, isc_att_shutdown);
  return status[1];
}

ISC_LONG ISC_EXPORT isc_sqlcode(const ISC_STATUS* status) {
  return status[1] == isc_att_shutdown ? -902 : status[1] == isc_net_read_err ? -902 : 0;
}

ISC_LONG ISC_EXPORT fb_interpret(ISC_SCHAR* buffer, unsigned int length, const ISC_STATUS** cursor) {
  const ISC_STATUS* status = *cursor;
  if (status[0] != isc_arg_gds || status[1] == 0) return 0;
  const char* text = status[1] == isc_att_shutdown ? "connection shutdown" : "Error reading data from the connection.";
  *cursor = status + 2;
  return std::snprintf(buffer, length, "%s", text);
}

#endif

}  // extern "C"
