#include "localdb/sqlite.hpp"

void qualified(const std::string& path) {
  auto db = vontrel::localdb::Connection::open(path);      // reported
  auto other =                                             // a statement over two lines, reported where the name is
      vontrel::localdb::Connection::open(path + "-copy");  // reported
  (void)db;
  (void)other;
}
