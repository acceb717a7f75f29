#include "accounting/bill_posting/database_failures.hpp"

#include <string>

#include "accounting/access/own_locks.hpp"
#include "shared/ascii.hpp"

namespace vontrel::accounting::bill_posting {

bool missing_table_or_column(const Error& error) {
  const std::string text = shared::ascii_lower(error.message);
  return text.find("table unknown") != std::string::npos || text.find("column unknown") != std::string::npos;
}

bool lock_conflict(const Error& error) {
  return concurrent_deadlock(error) || error.kind == ErrorKind::lock_wait_ended;
}

bool connection_lost(const Error& error) {
  return error.kind == ErrorKind::peer_lost || error.message.find("sql error -902:") != std::string::npos ||
         error.message.find("connection shutdown") != std::string::npos;
}

}  // namespace vontrel::accounting::bill_posting
