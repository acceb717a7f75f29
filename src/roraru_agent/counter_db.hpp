#pragma once
// The counter database: the desktop program's main database file at its
// fixed path, opened read-only or read-write and never created. Every
// connection sets a busy time-out right after it opens and lives only as
// long as the operation that opened it; none is shared between threads.
#include <chrono>
#include <string>
#include <string_view>

#include "localdb/pos_db_sql.hpp"
#include "localdb/shop_database_open.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

enum class CounterDbMode { read_only, read_write };

// The configuration read, the data set reads and the applies.
inline constexpr std::chrono::milliseconds counter_db_busy_timeout{15'000};

struct CounterDbFailure {
  // true: the file could not be opened (each caller words that itself, but
  // a refusal of the guard, `refused`, is shown as it is);
  // false: the busy time-out could not be set, which every caller reports as
  // "SQLite busy timeout: {}".
  bool at_open = true;
  std::string text;  // SQLite's own text, or the guard's
  bool refused = false;
};

// What this process has already judged of the counter database: a damaged
// file is refused (and copied once) rather than read or written.
localdb::FirstOpenRecord& counter_db_first_opens();

std::expected<localdb::Connection, CounterDbFailure> open_counter_db(
    CounterDbMode mode, std::chrono::milliseconds busy_timeout = counter_db_busy_timeout);

// open_counter_db with the failure worded as the data sets word it: "open
// {word} database: {}" or "SQLite busy timeout: {}".
Result<localdb::Connection> open_counter_db_for(std::string_view word, CounterDbMode mode);

// BEGIN IMMEDIATE for an apply: takes the counter database's write lock,
// waiting up to `limit` while another connection holds it. SQLite's own
// wait looks again only every 100 ms once it has waited a moment, and the
// program, saving bill after bill, commits and takes the lock again between
// two looks time after time, so an apply behind it would fail although the
// lock was free again and again. This wait looks every millisecond and
// takes the lock in the first pause the program leaves. The failure after
// `limit` is SQLite's own ("database is locked"); the connection keeps its
// busy time-out for every other statement.
Result<void> write_transaction_begin(localdb::Connection& db,
                                     std::chrono::milliseconds limit = counter_db_busy_timeout);

// The SQL value bound for a JSON value of a center payload: null -> NULL,
// booleans -> 1/0, integers in the signed 64-bit range -> integer, larger
// ones and other numbers -> real, strings -> text, arrays and objects ->
// their compact JSON text.
inline localdb::ParamValue json_to_sql_value(const Json& value) { return localdb::json_to_param_value(value); }

}  // namespace vontrel::roraru_agent
