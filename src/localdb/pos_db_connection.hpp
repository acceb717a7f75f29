#pragma once
// The one shared connection to the main database of a run (held in the
// run's LocalDb, local_db.hpp). Every native operation takes its lock for
// the whole of its run, so the connection is used by one thread at a time.
//
// Lock order: this lock may be held while the active path lock is taken,
// never the other way round; it is never held together with the start-up
// migration session lock.
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "localdb/shop_database_open.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

struct LocalDb;

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
// SQLITE_OPEN_NOMUTEX: our own lock serialises every use.
inline constexpr int pos_db_open_flags = 0x8046;

inline constexpr const char* lock_poisoned_text = "SQLite database lock poisoned";
inline constexpr const char* not_open_text = "SQLite database is not open";

class ConnectionSlot;

// The held lock of a connection slot. When it is destroyed while an
// exception unwinds through its holder, the slot is poisoned for the rest of
// the run: the holder may have left the connection half-way through work.
class ConnectionGuard {
 public:
  ConnectionGuard(ConnectionGuard&& other) noexcept;
  ConnectionGuard& operator=(ConnectionGuard&&) = delete;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ~ConnectionGuard();

  bool is_open() const;
  // The open connection; only valid when is_open().
  Connection& connection();
  // Replaces whatever the slot held.
  void store(Connection connection);
  // Closes the connection, if any, and leaves the slot empty.
  void close();

 private:
  friend class ConnectionSlot;
  ConnectionGuard(ConnectionSlot& slot, std::unique_lock<std::mutex> lock);
  ConnectionSlot* slot_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

class ConnectionSlot {
 public:
  // The held lock, or "SQLite database lock poisoned".
  Result<ConnectionGuard> lock();
  // The held lock of an open connection, or the poisoned / not-open text.
  Result<ConnectionGuard> acquire();
  bool poisoned() const { return poisoned_.load(); }

 private:
  friend class ConnectionGuard;
  std::mutex mutex_;
  std::optional<Connection> connection_;
  std::atomic<bool> poisoned_{false};
};

// Opens (through shop_database_open) and configures a new connection to the
// active main database path; `companions`, when given, receives what
// happened to the file's companion files. `opened`, when given, is a
// connection shop_database_open made to that path with pos_db_open_flags,
// configured in place of a new one. Does not touch the slot.
Result<Connection> pos_db_open(const LocalDb& local_db, CompanionReport* companions = nullptr,
                               std::optional<Connection> opened = std::nullopt);
// Busy time-out, journal mode read, synchronous FULL, foreign keys off.
Result<void> pos_db_pragmas(Connection& db);
// Makes sure the shared connection is open (opens it when the slot is
// empty). One that ended because the shop's folder moved or was replaced
// is refused in those words while the path leads elsewhere, and opened
// afresh once it leads to its file again.
Result<void> pos_db_lock(LocalDb& local_db);
// The way every native operation reaches the main database: the shared
// connection opened when needed, then its lock taken and held by the guard
// (or why there is none).
Result<ConnectionGuard> hold_shared_connection(LocalDb& local_db);
// Runs `work` on the shared connection, opened when needed, holding its lock
// for the whole of the work; a failure to reach the connection is the answer.
template <class Work>
auto with_shared_connection(LocalDb& local_db, Work work) -> decltype(work(std::declval<Connection&>())) {
  auto guard = hold_shared_connection(local_db);
  if (!guard) return std::unexpected(guard.error());
  return work(guard->connection());
}
// Takes the lock, closes the shared connection and hands over the held lock.
Result<ConnectionGuard> lock_sqlite_connection(LocalDb& local_db);
// As lock_sqlite_connection, for a step about to make or open a file at the
// active path: while the shared connection is open, the path must still
// lead to its file. When it does not (the shop's folder moved or replaced
// while the program ran), the answer says so in words and the connection
// stays open, so that nothing is made at the path and nothing saved is lost.
// With `close` false the connection stays open either way (a look ahead).
Result<ConnectionGuard> lock_sqlite_connection_at_its_file(LocalDb& local_db, bool close = true);
// Closes the shared connection and leaves the slot empty.
Result<void> pos_db_close(LocalDb& local_db);

// Native writers that run several statements refuse to start inside a
// transaction the front end left open on the connection: their statements
// would silently join it and be lost by the front end's ROLLBACK.
inline constexpr const char* pos_transaction_open_text = "A POS transaction is in progress. Retry when it finishes.";
Result<void> require_autocommit(const Connection& db);

}  // namespace vontrel::localdb
