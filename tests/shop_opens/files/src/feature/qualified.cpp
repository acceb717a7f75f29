#include "localdb/sqlite.hpp"

void qualified(const std::string& path) {
  auto db = vontrel::localdb::Connection::open(path);  // reported
  auto other =
      vontrel::localdb::Connection::open(path + "-copy");  // reported
  (void)db;
  (void)other;
}
