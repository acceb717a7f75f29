/*
 * Opens, configures and hands out the shared main database connection. A ConnectionSlot owns the
 * mutex, the connection and the poisoned flag; a ConnectionGuard is the proof of holding that
 * mutex and the way to reach the connection. hold_shared_connection first has pos_db_lock fill the
 * slot, then takes the guard its caller works under. The mutex is not recursive, so a thread must
 * let its guard go before it calls a function here that locks the slot again.
 */
#include "localdb/pos_db_connection.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "localdb/database_project.hpp"
#include "localdb/local_db.hpp"
#include "localdb/pos_db_paths.hpp"
#include "localdb/product_images.hpp"

namespace vontrel::localdb {

// ---- guard and slot -------------------------------------------------------

ConnectionGuard::ConnectionGuard(ConnectionSlot& slot, std::unique_lock<std::mutex> lock)
    : slot_(&slot), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

// The mutex goes to the new guard and the old one no longer owns it, so the old destructor cannot
// poison the slot. The exception count stays that of the first construction.
ConnectionGuard::ConnectionGuard(ConnectionGuard&& other) noexcept
    : slot_(other.slot_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

ConnectionGuard::~ConnectionGuard() {
  // Counts are compared, not tested for zero: a guard taken in a destructor during unwinding
  // starts at 1, and if it still ends at 1 nothing failed under it. The flag is set before lock_
  // is destroyed, so the next holder of the mutex sees it.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
}

bool ConnectionGuard::is_open() const { return slot_->connection_.has_value() && slot_->connection_->is_open(); }

Connection& ConnectionGuard::connection() { return *slot_->connection_; }

void ConnectionGuard::store(Connection connection) { slot_->connection_ = std::move(connection); }

void ConnectionGuard::close() { slot_->connection_.reset(); }

Result<ConnectionGuard> ConnectionSlot::lock() {
  std::unique_lock lock(mutex_);
  // Checked once the mutex is held, so a thread that was waiting while the holder failed is
  // refused as well. Returning here unlocks again.
  if (poisoned_) return fail(lock_poisoned_text);
  return ConnectionGuard(*this, std::move(lock));
}

Result<ConnectionGuard> ConnectionSlot::acquire() {
  auto guard = lock();
  if (!guard) return guard;
  // True for an empty slot and for one whose connection is no longer open. The guard is dropped
  // with the return, so a refusal leaves the mutex free.
  if (!guard->is_open()) return fail(not_open_text);
  return guard;
}

// ---- opening --------------------------------------------------------------

Result<void> pos_db_pragmas(Connection& db) {
  if (auto done = db.set_busy_timeout(pos_db_busy_timeout_ms); !done)
    return fail(fmt::format("Failed to set SQLite busy timeout: {}", done.error().message));
  {
    // The journal mode stays whatever the file has; reading it proves the
    // file is a database.
    auto stmt = db.prepare("PRAGMA journal_mode");
    if (!stmt) return fail(fmt::format("Failed to read SQLite journal mode: {}", stmt.error().message));
    auto row = stmt->step();
    if (!row) return fail(fmt::format("Failed to read SQLite journal mode: {}", row.error().message));
    if (!*row) return fail("Failed to read SQLite journal mode: Query returned no rows");
  }
  if (auto done = db.exec("PRAGMA synchronous = FULL"); !done)
    return fail(fmt::format("Failed to set SQLite synchronous mode: {}", done.error().message));
  if (auto done = db.exec("PRAGMA foreign_keys = OFF"); !done)
    return fail(fmt::format("Failed to set SQLite foreign_keys: {}", done.error().message));
  return {};
}

Result<Connection> pos_db_open(const LocalDb& local_db, CompanionReport* companions, std::optional<Connection> opened) {
  if (auto ensured = pos_db_folder_ensure(local_db); !ensured) return std::unexpected(ensured.error());
  const std::filesystem::path path = pos_db_path(local_db);
  const std::string text = path_text(path);
  // With `opened` given, shop_database_open is not called and `companions` is left as it was.
  auto db = opened ? ShopOpening(std::move(*opened))
                   : shop_database_open(local_db.first_opens, path, pos_db_open_flags, companions);
  // A refusal already carries its full wording and goes out unchanged; other failures get the path
  // in front.
  if (!db && db.error().refused) return fail(db.error().text);
  if (!db) return fail(fmt::format("Failed to open SQLite database {}: {}", text, db.error().text));
  // Returning early drops (and so closes) the new connection.
  if (auto done = db->set_busy_timeout(pos_db_busy_timeout_ms); !done)
    return fail(fmt::format("Failed to set SQLite busy timeout: {}", done.error().message));
  if (auto checked = database_project_check(*db); !checked)
    return fail(fmt::format("{}\n\nDatabase: {}", checked.error().message, text));
  if (auto done = pos_db_pragmas(*db); !done) return std::unexpected(done.error());
  // Missing product images do not stop the main database from opening; the reason goes to stderr
  // and the connection is still returned.
  if (auto attached = product_images_attach(*db, path); !attached) {
    std::fputs(fmt::format("Product images unavailable for {}: {}\n", text, attached.error().message).c_str(), stderr);
  }
  return std::move(*db);
}

// Despite the name, no lock is held on return. The mutex is kept through the whole opening, so two
// threads arriving at an empty slot open one connection: the second finds it open and returns.
Result<void> pos_db_lock(LocalDb& local_db) {
  auto guard = local_db.connection.lock();
  if (!guard) return std::unexpected(guard.error());
  if (guard->is_open()) {
    Connection& held = guard->connection();
    if (!held.ended_by_a_move()) return {};
    // Nothing is opened or made at the path while it leads elsewhere; once
    // the folder is back, a connection of its own.
    if (auto moved = shop_file_moved_text(held, pos_db_path(local_db))) return fail(*moved);
    guard->close();
  }
  auto db = pos_db_open(local_db);
  if (!db) return std::unexpected(db.error());
  // Stored only after every step of opening succeeded, so a failure leaves the slot empty and the
  // next call tries afresh.
  guard->store(std::move(*db));
  return {};
}

Result<ConnectionGuard> hold_shared_connection(LocalDb& local_db) {
  if (auto opened = pos_db_lock(local_db); !opened) return std::unexpected(opened.error());
  // The mutex was free for a moment after pos_db_lock, and another thread may have closed the
  // connection; acquire() looks again and then answers with the not-open text.
  return local_db.connection.acquire();
}

Result<ConnectionGuard> lock_sqlite_connection(LocalDb& local_db) {
  auto guard = local_db.connection.lock();
  if (!guard) return guard;
  guard->close();
  // The slot is now empty but still locked, so no one can reopen the database through it until the
  // caller drops the guard. connection() must not be used before a store().
  return guard;
}

Result<ConnectionGuard> lock_sqlite_connection_at_its_file(LocalDb& local_db, bool close) {
  auto guard = local_db.connection.lock();
  if (!guard) return guard;
  // The comparison needs the live connection, so it comes before the close. An empty slot has
  // nothing to compare and passes.
  if (guard->is_open())
    if (auto moved = shop_file_moved_text(guard->connection(), pos_db_path(local_db))) return fail(*moved);
  if (close) guard->close();
  return guard;
}

// Closing an empty slot succeeds too; only a poisoned one gives an error.
Result<void> pos_db_close(LocalDb& local_db) {
  auto guard = local_db.connection.lock();
  if (!guard) return std::unexpected(guard.error());
  guard->close();
  return {};
}

Result<void> require_autocommit(const Connection& db) {
  // Autocommit is off from BEGIN until COMMIT or ROLLBACK, which makes it the sign of an open
  // transaction.
  if (!db.autocommit()) return fail(pos_transaction_open_text);
  return {};
}

}  // namespace vontrel::localdb
