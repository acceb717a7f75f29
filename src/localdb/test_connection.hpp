#pragma once
// The connection a test opens on a database file of its own: it waits for
// another connection's lock as long as the program's own connections do, so
// that a test on a busy machine does not fail with "database is locked"
// while the code under test (or a second program) briefly writes the file.
#include <string>

#include "localdb/pos_db_connection.hpp"
#include "localdb/sqlite.hpp"
#include "shared/error.hpp"

namespace vontrel::localdb {

// Connection::open with the program's busy timeout set.
inline Result<Connection> open_test_connection(const std::string& path, int flags = 0) {
  auto opened = Connection::open(path, flags);
  if (!opened) return opened;
  if (auto waited = opened->set_busy_timeout(pos_db_busy_timeout_ms); !waited) return std::unexpected(waited.error());
  return opened;
}

}  // namespace vontrel::localdb
