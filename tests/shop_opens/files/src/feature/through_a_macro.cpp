/*
 * Opens databases through macros: one holds the whole call, the other pastes sqlite3_ and open
 * into a single name.
 */
#include <sqlite3.h>

#include "localdb/sqlite.hpp"

#define OPEN_LOG(p) vontrel::localdb::Connection::open(p)
#define JOINED(a, b) a##b

void through_a_macro(const std::string& path) {
  auto db = OPEN_LOG(path);  // reported
  (void)db;
}

int joined(const char* path) {
  sqlite3* db = nullptr;
  return JOINED(sqlite3_, open)(path, &db);  // reported
}
