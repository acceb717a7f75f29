#pragma once
// The Firebird client library, loaded at run time by file name and never
// linked. Entry points are looked up by name when they are needed, so a
// library that lacks one fails only the operation that needs it.
#include <ibase.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/core/dynamic_library.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

// The file name to load: VONTREL_FIREBIRD_CLIENT trimmed (and without one
// pair of enclosing square brackets), else the platform's client library.
std::string firebird_client_file();

class FbLibrary {
 public:
  // Loads the library by file name. The failure text is the client failure
  // "error: LoadLibraryExW failed", the same on every platform.
  static Result<FbLibrary> load(const std::string& file);

  // The named entry point with the type of its declaration in ibase.h, or
  // the failure "error: Firebird client entry point {} is missing".
  template <class Fn>
  Result<Fn*> entry(const char* name) const {
    void* address = lookup(name);
    if (address == nullptr) return fail(missing_entry_text(name));
    return reinterpret_cast<Fn*>(address);
  }

 private:
  explicit FbLibrary(platform::DynamicLibrary library) : library_(library) {}
  void* lookup(const char* name) const;
  static std::string missing_entry_text(const char* name);
  platform::DynamicLibrary library_;
};

#define VONTREL_FB_ENTRY(library, function) (library).entry<decltype(function)>(#function)

// Appends to a database parameter block the configuration item that limits
// the attach to the client's remote provider: a name without a host then
// fails at once instead of being opened as a file by an engine inside this
// process, whose lock table would be another than the server's.
void fb_remote_provider_only(std::string& dpb);

// The SQL code of a failed call's status vector (0 when the library lacks
// the entry point that reads it).
long fb_sql_code(const FbLibrary& library, const ISC_STATUS* status);

// The client's text of a failed call: "sql error {}: {}" with the SQL code
// and the interpreted messages, one per line.
std::string fb_status_text(const FbLibrary& library, const ISC_STATUS* status);

// Whether a failed call's status vector says the network failed under it
// (the link broke, or the peer stopped acknowledging): isc_network_error,
// isc_net_read_err, isc_net_write_err or isc_lost_db_connection.
bool fb_status_network_lost(const ISC_STATUS* status);

// What a failed call's status vector says of a lock: `conflict` when the
// database ended the statement on another transaction's row
// (isc_deadlock with isc_update_conflict or isc_read_conflict),
// `wait_ended` when the wait for it reached its time-out or the
// transaction does not wait (isc_lock_timeout, isc_lock_conflict), which
// wins over the conflict its status names beside it.
enum class FbLockFailure { none, conflict, wait_ended };
FbLockFailure fb_status_lock_failure(const ISC_STATUS* status);

// The right a failed call's status vector says the login lacks
// (isc_no_priv): the right ("SELECT", "CREATE"...), the kind of object
// ("TABLE") and its name, as the server names them.
struct FbMissingRight {
  std::string right;
  std::string object_kind;
  std::string object;
};
std::optional<FbMissingRight> fb_status_missing_right(const ISC_STATUS* status);

// The table a failed call's status vector says the database does not hold:
// a statement's prepare that named it (isc_dsql_relation_err) or a
// transaction that asked to reserve it (isc_tpb_reserv_relnotfound), or a
// statement whose table another attachment dropped after it was looked up
// (isc_relnotdef, which may name it by its number alone, "id 158"), each
// followed by the table's name. None for any other failure.
std::optional<std::string> fb_status_unknown_table(const ISC_STATUS* status);

}  // namespace vontrel::accounting
