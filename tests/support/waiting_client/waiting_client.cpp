// A stand-in for the Firebird client library, loaded by the access and
// posting tests through VONTREL_FIREBIRD_CLIENT: an attach succeeds at
// once, and then the client waits, until the call aborts the connection or
// the longest wait below has passed, where a server that stopped reading
// leaves it:
//   - built plain: in the attachment's first request (its information
//     request), as on a server that hung just after it answered the attach;
//   - built with VONTREL_WAITS_IN_ROLLBACK: in the rollback, as on a server
//     that ended the attachment under a statement. The attachment's number
//     is answered, a transaction starts, every statement fails with the
//     server's "connection shutdown", and the rollback that follows takes
//     the request and never answers;
//   - built with VONTREL_WAITS_IN_DETACH: in the detach, as on a server that
//     takes the detach and never answers it. As the rollback's, but every
//     statement fails with a refusal of the server's own (the link stays
//     up), the rollback answers, and the detach lets its handle go (writes
//     0 to it) before it waits, as a library may.
// Only an abort of the attachment's own handle ends a wait: a cancel that
// is raised waits for the server to act on it, which one that stopped
// reading never does, and a handle of no attachment cancels nothing.
// With VONTREL_WAITING_CLIENT_RECORD naming a file, the detach and every
// cancel write a line there, in the order they came.
#include <ibase.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Far past any limit a test gives a call, so that a wait nothing cancels
// shows as a call that took this long.
constexpr std::chrono::seconds longest_wait{60};

// The handle an attach gives.
constexpr isc_db_handle attachment_handle = 1;

std::mutex waits_mutex;
std::condition_variable cancelled_changed;
bool cancelled = false;
bool detach_returned = false;

void record(const char* line) {
  const char* file = std::getenv("VONTREL_WAITING_CLIENT_RECORD");
  if (file == nullptr) return;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s\n", line);
    std::fclose(out);
  }
}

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

// Waits until the call aborts the connection (or the longest wait), then
// fails as the client does once its abort closed the connection; whether
// the abort ended it.
bool wait_for_cancel(ISC_STATUS* status) {
  std::unique_lock lock(waits_mutex);
  const bool aborted = cancelled_changed.wait_for(lock, longest_wait, [] { return cancelled; });
  status_fails(status, isc_net_read_err);
  return aborted;
}

[[maybe_unused]] ISC_STATUS waited(ISC_STATUS* status) {
  (void)wait_for_cancel(status);
  return status[1];
}

}  // namespace

extern "C" {

ISC_STATUS ISC_EXPORT isc_attach_database(ISC_STATUS* status, short, const ISC_SCHAR*, isc_db_handle* db, short,
                                          const ISC_SCHAR*) {
  {
    const std::lock_guard lock(waits_mutex);
    cancelled = false;
    detach_returned = false;
  }
  *db = attachment_handle;
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT fb_cancel_operation(ISC_STATUS* status, isc_db_handle* db, ISC_USHORT option) {
  const bool of_the_attachment = db != nullptr && *db == attachment_handle;
  {
    const std::lock_guard lock(waits_mutex);
    const bool after_detach = detach_returned;
    record(option != fb_cancel_abort ? "cancel raised"
           : after_detach            ? "abort after the detach returned"
           : of_the_attachment       ? "abort of the attachment"
                                     : "abort of no attachment");
    if (option == fb_cancel_abort && of_the_attachment) cancelled = true;
  }
  cancelled_changed.notify_all();
  if (!of_the_attachment) {
    status_fails(status, isc_bad_db_handle);
    return status[1];
  }
  status_succeeds(status);
  return 0;
}

#ifndef VONTREL_WAITS_IN_DETACH

ISC_STATUS ISC_EXPORT isc_detach_database(ISC_STATUS* status, isc_db_handle* db) {
  *db = 0;
  status_succeeds(status);
  return 0;
}

#else

ISC_STATUS ISC_EXPORT isc_detach_database(ISC_STATUS* status, isc_db_handle* db) {
  record("detach waits");
  *db = 0;
  const bool aborted = wait_for_cancel(status);
  {
    const std::lock_guard lock(waits_mutex);
    detach_returned = true;
    record(aborted ? "detach ended by the abort" : "detach waited its longest");
  }
  return status[1];
}

#endif

#if !defined(VONTREL_WAITS_IN_ROLLBACK) && !defined(VONTREL_WAITS_IN_DETACH)

ISC_STATUS ISC_EXPORT isc_database_info(ISC_STATUS* status, isc_db_handle*, short, const ISC_SCHAR*, short,
                                        ISC_SCHAR*) {
  return waited(status);
}

#else

#ifdef VONTREL_WAITS_IN_DETACH
// A refusal of the server's own: the link stays up.
constexpr ISC_STATUS statement_refusal = isc_dsql_error;
#else
constexpr ISC_STATUS statement_refusal = isc_att_shutdown;
#endif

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
  status_fails(status, statement_refusal);
  return status[1];
}

// Looked up before every statement; never reached, the prepare failing.
ISC_STATUS ISC_EXPORT isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle*, unsigned short, XSQLDA*) {
  status_fails(status, statement_refusal);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle*, unsigned short, XSQLDA*) {
  status_fails(status, statement_refusal);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle*, short, const ISC_SCHAR*, short,
                                        ISC_SCHAR*) {
  status_fails(status, statement_refusal);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_dsql_execute_immediate(ISC_STATUS* status, isc_db_handle*, isc_tr_handle*, unsigned short,
                                                 const ISC_SCHAR*, unsigned short, const XSQLDA*) {
  status_fails(status, statement_refusal);
  return status[1];
}

#ifdef VONTREL_WAITS_IN_DETACH

ISC_STATUS ISC_EXPORT isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* transaction) {
  *transaction = 0;
  status_succeeds(status);
  return 0;
}

ISC_STATUS ISC_EXPORT isc_rollback_retaining(ISC_STATUS* status, isc_tr_handle*) {
  status_succeeds(status);
  return 0;
}

#else

ISC_STATUS ISC_EXPORT isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle*) { return waited(status); }

ISC_STATUS ISC_EXPORT isc_rollback_retaining(ISC_STATUS* status, isc_tr_handle*) { return waited(status); }

#endif

ISC_STATUS ISC_EXPORT isc_commit_transaction(ISC_STATUS* status, isc_tr_handle*) {
  status_fails(status, statement_refusal);
  return status[1];
}

ISC_STATUS ISC_EXPORT isc_commit_retaining(ISC_STATUS* status, isc_tr_handle*) {
  status_fails(status, statement_refusal);
  return status[1];
}

ISC_LONG ISC_EXPORT isc_sqlcode(const ISC_STATUS* status) {
  return status[1] == isc_att_shutdown   ? -902
         : status[1] == isc_net_read_err ? -902
         : status[1] == isc_dsql_error   ? -104
                                         : 0;
}

ISC_LONG ISC_EXPORT fb_interpret(ISC_SCHAR* buffer, unsigned int length, const ISC_STATUS** cursor) {
  const ISC_STATUS* status = *cursor;
  if (status[0] != isc_arg_gds || status[1] == 0) return 0;
  const char* text = status[1] == isc_att_shutdown ? "connection shutdown"
                     : status[1] == isc_dsql_error ? "Dynamic SQL Error"
                                                   : "Error reading data from the connection.";
  *cursor = status + 2;
  return std::snprintf(buffer, length, "%s", text);
}

#endif

}  // extern "C"
