// reports: sqlite3_load_extension,sqlite3_enable_load_extension
// A library loaded into the process through SQLite, a room whose row names SQLite.
#include <sqlite3.h>
int f(sqlite3* db, const char* path) {
  sqlite3_enable_load_extension(db, 1);
  return sqlite3_load_extension(db, path, nullptr, nullptr);
}
