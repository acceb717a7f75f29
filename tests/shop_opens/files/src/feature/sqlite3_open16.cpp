/*
 * Opens a database through SQLite's UTF-16 entry point and returns its result code.
 */
#include <sqlite3.h>

int wide(const char16_t* path) {
  sqlite3* db = nullptr;
  return sqlite3_open16(path, &db);  // reported
}
