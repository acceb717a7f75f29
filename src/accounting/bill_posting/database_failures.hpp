#pragma once
// Kinds of database failure the posting treats apart from the rest.
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// "Table unknown" or "Column unknown": an older layout without that table
// or column.
bool missing_table_or_column(const Error& error);

// Another transaction holds or has just changed the row: a deadlock or an
// update conflict (concurrent_deadlock), or a wait for it that ended at
// its time-out, each by the server's status. The statement did nothing.
bool lock_conflict(const Error& error);

// The server ended the attachment, or the link to it was lost (its
// keep-alives went unanswered): nothing of an uncommitted transaction on it
// survives.
bool connection_lost(const Error& error);

}  // namespace vontrel::accounting::bill_posting
