/*
 * Opens one path through two SQLite entry points; the added result codes are zero when both
 * succeed.
 */
#include <sqlite3.h>

int plain(const char* path) {
  sqlite3* db = nullptr;
  int opened = sqlite3_open(path, &db);                                       // reported
  return opened + sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr);  // reported
}
