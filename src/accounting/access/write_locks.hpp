#pragma once
// Writes that decide on what the database holds, kept apart across counters
// (processes and machines) by the database itself.
//
// A write lock is one row of the program's own table VONTREL_WRITE_LOCK,
// named by the caller ("ST_ITEM_BARCODE", "SL_PT voucher numbers"...). The
// transaction that takes it changes the row and so holds it until it
// commits or rolls back; a second taker waits there, and reads after its
// lock see what the first committed. Take the lock before the reads the
// decision rests on, in a read-committed transaction. A transaction that
// takes two locks takes them in one fixed order, or two counters deadlock.
//
// The wait is that of the transaction (its lock time-out, when it has one).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

// Creates the lock table when it is missing. DDL commits on its own, so
// this runs before the transaction that takes a lock begins; a table
// another counter created meanwhile is taken as it is. Outside a
// transaction it leaves none open, so a begin() after it gets its options.
Result<void> ardenoacc_write_lock_table_ensure(Connection& connection);

// Takes the lock `name` (at most 60 bytes) in the connection's open
// transaction, creating its row the first time. Failure: the client's text
// of the last statement, or the wait's time-out.
Result<void> ardenoacc_write_lock_take(Connection& connection, std::string_view name);

// Whether a statement failed on a row that a concurrent transaction
// changed and committed while this one waited for it (not a time-out of
// the wait): the statement did nothing, and run again in a read-committed
// transaction it sees that change.
bool concurrent_update_conflict(const Error& error);

// An UPDATE (or DELETE) of rows that other counters update at the same
// time: run again while it fails with a concurrent update conflict, so the
// later of two writers lands on the earlier one's committed row instead of
// failing. The number of rows changed.
Result<std::uint64_t> ardenoacc_execute_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                 std::span<const SqlParam> params = {});

// The same for a SELECT ... WITH LOCK of such rows. Its rows.
Result<std::vector<Row>> ardenoacc_query_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                  std::span<const SqlParam> params = {});

}  // namespace vontrel::accounting
