/*
 * Opens a database through a type alias, so Connection is not written at the call.
 */
#include "localdb/sqlite.hpp"

using Db = vontrel::localdb::Connection;

void alias(const std::string& path) {
  auto db = Db::open(path);
  (void)db;
}
