#pragma once
// This counter's own secret settings, read from its local database.
#include "accounting/pos_sync/sync_store.hpp"
#include "localdb/local_db.hpp"

namespace vontrel::accounting::pos_sync {

// The rows of the local settings table whose code holds a credential; none
// when the program has no main database open or it has no settings table.
// The local database must outlive the returned reader.
OwnSecretSettings local_secret_settings(localdb::LocalDb& local_db);

}  // namespace vontrel::accounting::pos_sync
