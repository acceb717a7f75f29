#pragma once
// One accounting operation of the program, as a call makes it: its connect,
// one read and its close. False, with the reason on the error output, when
// the connect or the read fails.
#include <cstdio>

#include "accounting/access/connection.hpp"

namespace vontrel::bench {

inline bool accounting_operation(const accounting::AccountingDbSettings& settings) {
  auto connection = accounting::ardenoacc_connect(settings);
  if (!connection) {
    std::fprintf(stderr, "%s\n", connection.error().message.c_str());
    return false;
  }
  return connection->query_one("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").has_value();
}

}  // namespace vontrel::bench
