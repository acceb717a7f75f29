#pragma once
// Locks of the program's own in the accounting database, for decisions that
// two counters (on one machine or on several) must not take at the same
// time, such as whether a document number is still free. They live in one
// table of the program's own, VONTREL_LOCKS, created on demand beside the
// accounting product's tables, which stay as they are.
//
// Each lock family has a fixed set of rows, its slots. A key belongs to one
// slot; taking the key locks that row with a locking SELECT inside the
// caller's transaction, and the row stays locked until that transaction
// ends. Any other transaction that takes a key of the same slot waits until
// then. Two keys may share a slot: they then take turns too, which costs a
// short wait and nothing else. Several keys are taken in slot order, so two
// transactions that take overlapping sets never wait on each other in a
// circle.
//
// The locking SELECT waits as the caller's transaction waits: without limit,
// or up to its lock time-out, whose failure is then the answer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting {

inline constexpr std::uint32_t own_lock_slots = 1024;

// The slot of a key: FNV-1a (64 bits) of the key without trailing blanks,
// which the database ignores when it compares texts, modulo the slots.
std::uint32_t own_lock_slot(std::string_view key);

// Creates the table when it is missing and the family's slot rows that are
// missing. Runs on a connection without an open transaction, in
// transactions of its own that end completely, so the connection's next
// transaction starts afresh with its own options. Safe while other counters
// do the same.
Result<void> own_locks_prepare(Connection& connection, std::string_view family);

// How the slot rows are taken. A read-committed transaction takes them with
// a locking SELECT, which waits for the holder and then goes on. A
// table-stability transaction takes them with an UPDATE of the row, which
// reserves the table for writing at once: a locking SELECT would reserve it
// for reading first, and two transactions that both did so would each wait
// for the other until their lock time-out. Once the holder has committed,
// that UPDATE fails as an update conflict, since the row changed after the
// transaction's snapshot; the caller tries again in a new transaction.
enum class OwnLockStatement { select_with_lock, update };

// Locks the slots of the keys for the rest of the transaction. A slot row
// that is missing (the family was never prepared) is refused.
Result<void> own_locks_take(Transaction& transaction, std::string_view family, std::span<const std::string> keys,
                            OwnLockStatement statement = OwnLockStatement::select_with_lock);

}  // namespace vontrel::accounting
