/*
 * Declares a connection that keeps its SQLite handle as void*, so includers need no sqlite3.h.
 */
#pragma once
#include <string>

namespace vontrel::localdb {
class Connection {
 public:
  static Connection open(const std::string& path, int flags = 0);
  void* db = nullptr;
};
}  // namespace vontrel::localdb
