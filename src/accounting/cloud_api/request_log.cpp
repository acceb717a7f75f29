/*
 * Appends sent write requests to a SQLite file and lets callers look at that file. Each write or
 * query opens a connection of its own, so the calls share nothing but the path built by
 * ardeno_api_log_path. A write goes through method filter, folder, open, busy timeout, table and
 * insert in that order; the first step to fail prints one line and ends it without telling the
 * caller. A query checks the statement's first word and the file's existence before it opens
 * anything.
 */
#include "accounting/cloud_api/request_log.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "localdb/pos_db_paths.hpp"
#include "localdb/sqlite.hpp"
#include "platform/core/files.hpp"
#include "shared/ascii.hpp"
#include "shared/utc_time_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::cloud_api {
namespace {

namespace fs = std::filesystem;

// Run on every write, which IF NOT EXISTS makes repeatable. It also means that a table already on
// disk keeps its columns: adding one here does not change existing files, and inserts naming it
// would fail there.
constexpr const char* log_schema_sql =
    "CREATE TABLE IF NOT EXISTS ardeno_api_log ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "created_at TEXT NOT NULL, "
    "method TEXT NOT NULL, "
    "path TEXT NOT NULL, "
    "url TEXT NOT NULL, "
    "region TEXT NOT NULL, "
    "service TEXT NOT NULL, "
    "request_json TEXT NOT NULL, "
    "http_status INTEGER, "
    "success INTEGER NOT NULL, "
    "response_text TEXT, "
    "error_text TEXT, "
    "duration_ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_ardeno_api_log_created_at ON ardeno_api_log(created_at);"
    "CREATE INDEX IF NOT EXISTS idx_ardeno_api_log_method_path ON ardeno_api_log(method, path);";

// The twelve placeholders follow the column order, and log_row_insert binds by these positions, so
// the two must change together. SQLite assigns the id.
constexpr const char* log_insert_sql =
    "INSERT INTO ardeno_api_log (created_at, method, path, url, region, service, request_json, http_status, "
    "success, response_text, error_text, duration_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void log_failure_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The entry's texts outlive the statement and are bound where they are: an
// answer may be as large as the client takes one, and is never copied.
Result<void> bind_optional_text(localdb::Statement& statement, int index, const std::optional<std::string_view>& text) {
  // An absent text is stored as NULL, which keeps it apart from an answer that was empty.
  return text ? statement.bind_text_in_place(index, *text) : statement.bind_null(index);
}

Result<void> log_row_insert(localdb::Connection& db, const ArdenoApiLogEntry& entry, const std::string& method) {
  auto statement = db.prepare(log_insert_sql);
  if (!statement) return std::unexpected(statement.error());
  localdb::Statement& s = *statement;
  // SQLite integers are signed 64-bit, so a longer duration is stored as the largest such value
  // instead of turning negative.
  const std::int64_t duration = entry.duration_ms > static_cast<std::uint64_t>(INT64_MAX)
                                    ? INT64_MAX
                                    : static_cast<std::int64_t>(entry.duration_ms);
  // The braced list runs all twelve binds, left to right, before the loop looks at the first
  // result. The first failure is returned and the row is not inserted.
  for (auto bound : {s.bind_text(1, shared::utc_time_text(std::chrono::system_clock::now())), s.bind_text(2, method),
                     s.bind_text(3, entry.path), s.bind_text(4, entry.url), s.bind_text(5, entry.region),
                     s.bind_text(6, entry.service), s.bind_text(7, entry.request_json),
                     entry.http_status ? s.bind_int64(8, *entry.http_status) : s.bind_null(8),
                     s.bind_int64(9, entry.success ? 1 : 0), bind_optional_text(s, 10, entry.response_text),
                     bind_optional_text(s, 11, entry.error_text), s.bind_int64(12, duration)}) {
    if (!bound) return bound;
  }
  return s.run();
}

}  // namespace

fs::path ardeno_api_log_path(const fs::path& database_folder) { return database_folder / "log" / "ardeno-api.sqlite"; }

void ardeno_api_log_write(const fs::path& database_folder, const ArdenoApiLogEntry& entry) {
  // The upper-case form is also what gets stored, so "post" is logged as "POST".
  const std::string method = shared::ascii_upper(entry.method);
  if (method != "PUT" && method != "POST") return;

  const fs::path folder = database_folder / "log";
  std::error_code error;
  // The folder must exist before the open: SQLite creates a missing database file but not the
  // folder around it.
  error = platform::create_folders(folder);
  if (error) {
    return log_failure_line(
        fmt::format("Failed to create Ardeno API log folder {}: {}", localdb::path_text(folder), error.message()));
  }
  const fs::path path = ardeno_api_log_path(database_folder);
  // Plain open: the Ardeno API log database, a database of its own beside
  // the shop's file, which only this log writes.
  auto db = localdb::Connection::open(path.string());
  if (!db) {
    return log_failure_line(
        fmt::format("Failed to open Ardeno API log database {}: {}", localdb::path_text(path), db.error().message));
  }
  // Set before the first statement that can meet a lock. If another connection is writing, SQLite
  // retries for up to 5000 ms before it reports the database as busy.
  if (auto timeout = db->set_busy_timeout(5000); !timeout) {
    return log_failure_line(fmt::format("Failed to open Ardeno API log database {}: {}", localdb::path_text(path),
                                        timeout.error().message));
  }
  if (auto schema = db->exec(log_schema_sql); !schema) {
    return log_failure_line(fmt::format("Failed to initialize Ardeno API log database: {}", schema.error().message));
  }
  if (auto inserted = log_row_insert(*db, entry, method); !inserted) {
    log_failure_line(fmt::format("Failed to insert Ardeno API log row: {}", inserted.error().message));
  }
}

records::FileExistsReply ardeno_api_log_exists(const fs::path& database_folder) {
  const fs::path path = ardeno_api_log_path(database_folder);
  std::error_code error;
  // On failure file_size gives the largest uintmax_t value, not 0. The size is read before the
  // existence test, so a file created between the two calls can exist with that failed size; it is
  // reported as 0.
  const auto size = fs::file_size(path, error);
  const bool exists = fs::exists(path, error);
  return records::FileExistsReply{
      exists, localdb::path_text(path),
      exists && size != static_cast<std::uintmax_t>(-1) ? static_cast<std::uint64_t>(size) : 0};
}

Result<localdb::QueryRows> ardeno_api_log_query(const fs::path& database_folder, std::string_view sql,
                                                const std::vector<localdb::ParamValue>& values) {
  const std::string upper = shared::ascii_upper(shared::trim_start(sql));
  // The word ends at white space only: "  select 1" gives "SELECT" and passes, while "SELECT*" is
  // refused, as is a query starting with WITH or a comment. The upper-case copy serves this test;
  // the statement runs as it was given.
  const std::string first_word = upper.substr(0, upper.find_first_of(" \t\r\n\f\v"));
  if (first_word != "SELECT" && first_word != "PRAGMA") {
    return fail("Ardeno API log database is read-only. Only SELECT and PRAGMA are allowed.");
  }
  const fs::path path = ardeno_api_log_path(database_folder);
  std::error_code error;
  // A read-only open does not create the file, so without this test a log not yet written would
  // show up as an open error.
  if (!fs::exists(path, error)) {
    return fail(
        "Ardeno API log database has not been created yet. It will be created after the first Ardeno API POST or "
        "PUT.");
  }
  // Plain open: the Ardeno API log database, read only.
  auto db = localdb::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!db) {
    return fail(
        fmt::format("Failed to open Ardeno API log database {}: {}", localdb::path_text(path), db.error().message));
  }
  return localdb::pos_db_query_rows(*db, sql, values);
}

}  // namespace vontrel::accounting::cloud_api
