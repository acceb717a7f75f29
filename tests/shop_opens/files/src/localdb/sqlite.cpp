// The connection layer, which defines the opening: left out.
#include "localdb/sqlite.hpp"

#include <sqlite3.h>

namespace vontrel::localdb {
Connection Connection::open(const std::string& path, int flags) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  Connection made;
  made.db = handle;
  return made;
}
}  // namespace vontrel::localdb
