#pragma once
// Locks of the program's own in the accounting database, for decisions that
// two counters (on one machine or on several) must not take at the same
// time: whether a document number is still free, whether an item code or a
// barcode is taken, which voucher numbers a batch may use. They are the
// rows of one table of the program's own, VONTREL_WRITE_LOCK (LOCK_NAME,
// TAKEN_ON), created on demand beside the accounting product's tables, which
// stay as they are.
//
// A lock is one named row. Taking it changes or locks the row inside the
// caller's transaction, which holds it until it commits or rolls back; any
// other transaction that takes the same name waits there. Several names are
// taken in one fixed order (sorted), so two transactions that take
// overlapping sets never wait on each other in a circle; a caller that takes
// locks in two calls keeps one order itself.
//
// Locks named by the caller ("ST_ITEM_BARCODE", "VOUCHER_HD"...) get their
// row from own_locks_prepare_named, before the caller's transaction. Locks on open-ended keys such as
// document numbers belong to a family instead: a key belongs to one of the
// family's own_lock_slots rows, named "<family>:<slot>", which
// own_locks_prepare puts in place beforehand so the table stays small. Two
// keys may share a slot: they then take turns, which costs a short wait and
// nothing else.
//
// A take waits as the caller's transaction waits: without limit, or up to
// its lock time-out, whose failure is then the answer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/column_value.hpp"
#include "accounting/access/connection.hpp"
#include "accounting/access/own_tables.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

inline constexpr std::uint32_t own_lock_slots = 1024;

// The slot of a key: FNV-1a (64 bits) of the key without trailing blanks,
// which the database ignores when it compares texts, modulo the slots.
std::uint32_t own_lock_slot(std::string_view key);

// The names of the slot rows of the keys in a family, "<family>:<slot>".
std::vector<std::string> own_lock_slot_names(std::string_view family, std::span<const std::string> keys);

// Creates the table when it is missing and, for a family (when not empty),
// the family's slot rows that are missing. Runs on a connection without an
// explicit transaction, in transactions of its own that end completely
// (the connection's default transaction too, when one is open), so the
// connection's next transaction starts afresh with its own options. Safe
// while other counters do the same.
Result<void> own_locks_prepare(Connection& connection, std::string_view family = {});
// The same for several families at once, their rows counted by one
// statement.
Result<void> own_locks_prepare(Connection& connection, std::span<const std::string_view> families);

// Puts the named rows `names` (each 1 to 60 bytes) in place, inserting
// those missing, in a transaction of its own that ends completely, as
// own_locks_prepare does (the table too). Callers that take named rows with
// update_or_insert call it before their transaction: counters that took a
// new name for the first time at once would each insert its row inside
// their own transactions, and the database ends such a crowd in a circle of
// waits. Safe while other counters do the same.
Result<void> own_locks_prepare_named(Connection& connection, std::span<const std::string> names);

// How the rows are taken; each form keeps the semantics its callers'
// transactions rely on.
enum class OwnLockStatement {
  // A locking SELECT of a row that must exist (a slot row): waits for the
  // holder. For read-committed transactions such as a normal posting.
  select_with_lock,
  // An UPDATE of a row that must exist. A table-stability transaction takes
  // it this way, which reserves the table for writing at once: a locking
  // SELECT would reserve it for reading first, and two transactions that
  // both did so would each wait for the other until their lock time-out.
  // Once the holder has committed, the UPDATE fails as an update conflict,
  // since the row changed after the transaction's snapshot; the caller
  // tries again in a new transaction.
  update,
  // An UPDATE of the row, in a read-committed record-version transaction,
  // inserting it when it is still missing (own_locks_prepare_named puts it
  // in place beforehand). Reads that wait for other counters' open changes
  // instead would let the database end a crowd of takers in a circle of
  // waits: a statement that loses to a holder that committed
  // meanwhile is run again (up to 100 rounds), and the reads after the lock
  // then see what the holder committed. That holds for the first name
  // alone, whose transaction holds no lock yet (the caller's holds none
  // before the take): once one is held, the database gives a lost round
  // and the victim of a circle of waits the same failure, and only the
  // whole transaction, rolled back and run again, gets past a circle, so
  // the failure is the answer.
  update_or_insert,
};

// Takes the locks `names` (each 1 to 60 bytes) in the connection's open
// transaction. A row that must exist and is missing is refused as
// ErrorKind::set_up_missing. Failure: the client's text of the last
// statement, or the wait's time-out.
Result<void> own_locks_take(Connection& connection, std::span<const std::string> names, OwnLockStatement statement);

// Whether the database ended a statement because another transaction
// changed or holds the row it waited for, by the server's status
// (ErrorKind::lock_conflict), not a time-out of the wait: the statement
// did nothing. The database gives a change committed meanwhile and the
// victim of a circle of waits the same status: a statement whose
// transaction holds no lock yet may run again and sees that change;
// otherwise only the whole transaction, rolled back and run again, gets
// past it, since the statement alone would wait in the same circle. The
// one judgement of a lock conflict for every caller.
bool concurrent_deadlock(const Error& error);

// An UPDATE (or DELETE) of rows that other counters update at the same
// time: run again while it fails with a concurrent update conflict, so the
// later of two writers lands on the earlier one's committed row instead of
// failing. Only for a statement whose transaction holds no lock yet (in a
// transaction of its own, or its first lock): the database gives the
// victim of a circle of waits the same failure, and a statement run again
// while its transaction holds the locks the circle waits on would wait in
// it again. The number of rows changed.
Result<std::uint64_t> ardenoacc_execute_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                 std::span<const SqlParam> params = {});

// The same for a SELECT ... WITH LOCK of such rows, under the same
// condition. Its rows.
Result<std::vector<Row>> ardenoacc_query_after_concurrent_updates(Connection& connection, std::string_view sql,
                                                                  std::span<const SqlParam> params = {});

}  // namespace vontrel::accounting
