/*
 * Takes the address of both openings without calling them, then opens through a pointer whose call
 * names neither.
 */
#include <sqlite3.h>

#include "localdb/sqlite.hpp"

int (*const opener)(const char*, sqlite3**, int, const char*) = &sqlite3_open_v2;  // reported
auto member_opener = vontrel::localdb::Connection::open;                           // reported

int through_pointer(const char* path) {
  sqlite3* db = nullptr;
  return opener(path, &db, SQLITE_OPEN_READONLY, nullptr);
}
