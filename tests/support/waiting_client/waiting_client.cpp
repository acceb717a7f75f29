// A stand-in for the Firebird client library, loaded by the access tests
// through VONTREL_FIREBIRD_CLIENT: an attach succeeds at once, and the
// next request on the attachment (its information request) waits, as on a
// server that hung just after it answered the attach, until the call
// cancels it or the longest wait below has passed.
#include <ibase.h>

#include <chrono>
#include <condition_variable>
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

ISC_STATUS ISC_EXPORT isc_database_info(ISC_STATUS* status, isc_db_handle*, short, const ISC_SCHAR*, short,
                                        ISC_SCHAR*) {
  std::unique_lock lock(waits_mutex);
  cancelled_changed.wait_for(lock, longest_wait, [] { return cancelled; });
  status_fails(status, isc_net_read_err);
  return status[1];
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

}  // extern "C"
